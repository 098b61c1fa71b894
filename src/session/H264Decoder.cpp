#include "session/H264Decoder.h"

#include "core/Global.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <cmath>
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg's own lines (a damaged slice, a missing parameter set) go to the program's log rather
// than to stderr. Warnings and errors only: they describe what the phone sent, so they are
// information for the log, not faults of the program.
void ffmpegLogLine(void* context, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING)
        return;
    char line[512];
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, line, int(sizeof line), &printPrefix);
    va_end(copy);
    QByteArray text(line);
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    if (!text.isEmpty())
        qInfo("ffmpeg: %s", text.constData());
}

void routeFfmpegLog()
{
    static const bool done = [] {
        av_log_set_callback(ffmpegLogLine);
        return true;
    }();
    Q_UNUSED(done)
}

bool usableSize(const QSize& size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= H264Decoder::kMaxPictureSide
        && size.height() <= H264Decoder::kMaxPictureSide;
}

} // namespace

H264Decoder::H264Decoder()
    : QObject(nullptr)
    , packet(av_packet_alloc())
    , keptFrame(av_frame_alloc())
{
    routeFfmpegLog();
}

H264Decoder::~H264Decoder()
{
    reset();
    releaseCodec();
    av_packet_free(&packet);
    av_frame_free(&keptFrame);
}

int H264Decoder::init()
{
    qInfo("H264Decoder init");
    QThread::currentThread()->setPriority(QThread::HighPriority);
    QMutexLocker lock(&decodeMutex);
    // A second init without a reset in between starts from scratch rather than leaking.
    avformat_free_context(pFormatCtx);
    av_frame_free(&pFrame);
    pFormatCtx = avformat_alloc_context();
    if (!pFormatCtx) {
        qWarning("Cannot create pFormatCtx");
        return -1;
    }
    pFrame = av_frame_alloc();
    if (!pFrame || !packet) {
        qWarning("Cannot allocate pFrame");
        avformat_free_context(pFormatCtx);
        pFormatCtx = nullptr;
        return -2;
    }
    firstPictureCounter = 0;
    return 0;
}

void H264Decoder::reset()
{
    QMutexLocker lock(&decodeMutex);
    avformat_free_context(pFormatCtx);
    pFormatCtx = nullptr;
    av_frame_free(&pFrame);
    sws_freeContext(outputScaler);
    outputScaler = nullptr;
    labelConverter.reset();
}

void H264Decoder::releaseCodec()
{
    if (codecCtx)
        avcodec_free_context(&codecCtx);
}

int H264Decoder::createDecoder(bool useHEVC, bool useHw)
{
    const QSize source = sourceSize();
    qInfo("src %d x %d", source.width(), source.height());
    qInfo("H264Decoder createDecoder, useHEVC %d, mUseHwDecode %d", useHEVC ? 1 : 0, useHw ? 1 : 0);
    // Pictures are always decoded in software.
    mUseHwDecode = false;
    const AVCodec* codec = avcodec_find_decoder(useHEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) {
        qWarning("H264Decoder avcodec_find_decoder failed");
        return -1;
    }
    qInfo("Codec name: %s, Codex ID: %d", codec->name, int(codec->id));
    releaseCodec();
    codecCtx = avcodec_alloc_context3(codec);
    if (!codecCtx) {
        qWarning("H264Decoder avcodec_alloc_context3 failed");
        return -2;
    }
    codecCtx->codec_type = AVMEDIA_TYPE_VIDEO;
    codecCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    codecCtx->codec_id = codec->id;
    // One decoding thread: every frame thread would hold a picture back by one more frame.
    codecCtx->thread_count = 1;
    // Each packet is one whole picture; show it as soon as it is decoded.
    codecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(codecCtx, codec, nullptr) < 0) {
        qWarning("H264Decoder avcodec_open2 failed");
        avcodec_free_context(&codecCtx);
        return -3;
    }
    return 0;
}

void H264Decoder::setSourceSize(int width, int height)
{
    qInfo("Configure source size: [%dx%d]", width, height);
    QMutexLocker lock(&sizeMutex);
    srcWidth = width;
    srcHeight = height;
}

void H264Decoder::setDestinationSize(int width, int height)
{
    qInfo("Configure destination size: [%dx%d]", width, height);
    QMutexLocker lock(&sizeMutex);
    dstWidth = width;
    dstHeight = height;
}

void H264Decoder::getVideoSize(int* width, int* height)
{
    QMutexLocker lock(&sizeMutex);
    *width = dstWidth;
    *height = dstHeight;
}

QSize H264Decoder::sourceSize() const
{
    QMutexLocker lock(&sizeMutex);
    return QSize(srcWidth, srcHeight);
}

QSize H264Decoder::destinationSize() const
{
    QMutexLocker lock(&sizeMutex);
    return QSize(dstWidth, dstHeight);
}

QPair<int, int> H264Decoder::getOutputSize()
{
    QMutexLocker lock(&sizeMutex);
    if (srcWidth == -1 || srcHeight == -1)
        return qMakePair(1, 1);
    // No stream size announced yet: nothing to fit, and nothing to divide by.
    if (srcWidth <= 0 || srcHeight <= 0)
        return qMakePair(dstWidth, dstHeight);

    const float xRatio = float(dstWidth) / float(srcWidth);
    const float yRatio = float(dstHeight) / float(srcHeight);
    qInfo("mRotation %d", mRotation.load());
    qInfo("dstWidth %d, dstHeight %d", dstWidth, dstHeight);
    qInfo("tmpWidth %d, tmpHeight %d", srcWidth, srcHeight);
    qInfo("xRatio %f, yRatio %f, absDiff = %f", double(xRatio), double(yRatio),
        double(std::fabs(xRatio - yRatio)));
    if (xRatio - yRatio > 0.01f || yRatio - xRatio > 0.01f) {
        if (yRatio > xRatio)
            dstHeight = int(xRatio * float(srcHeight));
        else
            dstWidth = int(yRatio * float(srcWidth));
    }
    // Multiples of 4 keep the scaler's rows and the surface's chroma rows aligned.
    const auto align = [](int value) {
        const int aligned = qMax(0, value) & ~3;
        return aligned == 0 ? 8 : aligned;
    };
    dstWidth = align(dstWidth);
    dstHeight = align(dstHeight);
    qInfo("Result: [%dx%d]", dstWidth, dstHeight);
    return qMakePair(dstWidth, dstHeight);
}

void H264Decoder::setRotation(int rotation)
{
    qInfo("setRotation: %d", rotation);
    mRotation = rotation;
}

void H264Decoder::setCopyEnabled(bool enabled)
{
    copyEnabled = enabled;
}

int H264Decoder::updateDecodeDataSlot(const uint8_t* data, int length, bool noOutput)
{
    QMutexLocker lock(&decodeMutex);
    if (!pFormatCtx) {
        qInfo("updateDecodeDataSlot pFormatCtx is not initialize");
        return 0;
    }
    return decode(data, length, noOutput);
}

bool H264Decoder::hasSequenceParameterSet(const uint8_t* data, int length)
{
    constexpr int kNalSps = 7;
    // Every NAL unit follows a start code 00 00 01 (a four-byte one ends the same way).
    for (int i = 0; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if ((data[i + 3] & 0x1f) == kNalSps)
                return true;
            i += 2;
        }
    }
    return false;
}

int H264Decoder::decode(const uint8_t* data, int length, bool noOutput)
{
    bool parameterSet = false;
    if (data && length > 4) {
        const int nalType = data[4] & 0x1f;
        if (nalType == 5)
            qInfo("seq: %d got I-Frame", -1);
        parameterSet = nalType == 7 || nalType == 8;
    }
    if (!data || length <= 0) {
        std::fputs("no data to decode\n", stdout);
        return 0;
    }

    // A decoder that failed to open fails every packet, so that the encoder gets restarted.
    int ret = AVERROR(EINVAL);
    QElapsedTimer codecTime;
    codecTime.start();
    if (codecCtx) {
        packet->data = const_cast<uint8_t*>(data);
        packet->size = length;
        ret = avcodec_send_packet(codecCtx, packet);
        packet->data = nullptr;
        packet->size = 0;
    }
    while (ret >= 0) {
        ret = avcodec_receive_frame(codecCtx, pFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0)
            break;
        recordDecodeTime(int(codecTime.nsecsElapsed() / 1000));
        // The first picture after each init is always kept, later ones only while copies are on.
        if (copyEnabled || firstPictureCounter == 0) {
            keepFrameCopy(pFrame);
            --firstPictureCounter;
        } else if (firstPictureCounter > 0) {
            --firstPictureCounter;
        }
        const int result = noOutput ? 0 : handOut(pFrame);
        av_frame_unref(pFrame);
        if (result != 0)
            return result;
        codecTime.restart();
    }
    if (parameterSet) {
        qInfo("got video SPS/PPS");
        return 0;
    }
    qWarning("Decode video error!\n");
    return ret;
}

void H264Decoder::recordDecodeTime(int micros)
{
    QMutexLocker lock(&timingMutex);
    if (decodeTimes.size() >= kKeptDecodeTimes)
        decodeTimes.removeFirst();
    decodeTimes.append(micros);
}

QVector<int> H264Decoder::takeDecodeTimes()
{
    QMutexLocker lock(&timingMutex);
    QVector<int> taken;
    taken.swap(decodeTimes);
    return taken;
}

int H264Decoder::handOut(const AVFrame* frame)
{
    if (frame->width <= 0 || frame->height <= 0 || frame->width > kMaxPictureSide
        || frame->height > kMaxPictureSide) {
        qWarning("picture %d x %d not shown", frame->width, frame->height);
        return 0;
    }
    return gUseOpenGL ? handOutYuv(frame) : handOutImage(frame);
}

namespace {

// A frame's planes as the hand-over carries them, owned by a reference to the frame's buffers.
YuvFrame shareFrame(AVFrame* frame)
{
    const std::shared_ptr<AVFrame> owner(frame, [](AVFrame* f) { av_frame_free(&f); });
    const uchar* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
    return YuvFrame::wrap(owner, uint(frame->width), uint(frame->height), planes, frame->linesize);
}

} // namespace

int H264Decoder::handOutYuv(const AVFrame* frame)
{
    // Read once: the size handed out is the size the picture has.
    QSize out = sourceSize();
    if (!usableSize(out))
        out = QSize(frame->width, frame->height);
    const int width = out.width();
    const int height = out.height();

    YuvFrame picture;
    if (frame->format == AV_PIX_FMT_YUV420P && frame->width == width && frame->height == height
        && frame->buf[0] && frame->linesize[0] >= width && frame->linesize[1] >= (width + 1) / 2
        && frame->linesize[2] >= (width + 1) / 2) {
        // The usual case: the decoder's picture itself, by reference. Its buffers go back to the
        // decoder's pool once the surface lets go of them.
        AVFrame* shared = av_frame_clone(frame);
        if (!shared) {
            qWarning("no memory for a %d x %d picture", width, height);
            return 0;
        }
        picture = shareFrame(shared);
    } else {
        AVFrame* scaled = av_frame_alloc();
        if (!scaled) {
            qWarning("no memory for a %d x %d picture", width, height);
            return 0;
        }
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = width;
        scaled->height = height;
        if (av_frame_get_buffer(scaled, 0) < 0) {
            av_frame_free(&scaled);
            qWarning("no memory for a %d x %d picture", width, height);
            return 0;
        }
        picture = shareFrame(scaled);
        outputScaler = sws_getCachedContext(outputScaler, frame->width, frame->height,
            AVPixelFormat(frame->format), width, height, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR,
            nullptr, nullptr, nullptr);
        if (!outputScaler)
            return -1;
        sws_scale(outputScaler, frame->data, frame->linesize, 0, frame->height, scaled->data,
            scaled->linesize);
    }
    if (picture.isNull()) {
        qWarning("picture %d x %d not shown", width, height);
        return 0;
    }
    // Blocks until the window has taken the picture.
    emit sendYuv(picture);
    return 0;
}

int H264Decoder::handOutImage(const AVFrame* frame)
{
    QSize out = destinationSize();
    if (!usableSize(out))
        out = QSize(frame->width, frame->height);
    QImage image;
    if (labelConverter.convert(frame, out, image) != 0)
        return -1;
    if (image.isNull()) {
        qWarning("no memory for a %d x %d picture", out.width(), out.height());
        return 0;
    }
    // The image owns its pixels, so it may wait in the GUI thread's queue.
    emit sendImage(image);
    return 0;
}

void H264Decoder::keepFrameCopy(const AVFrame* frame)
{
    QMutexLocker lock(&copyMutex);
    // The kept picture's buffers are referenced by nothing else, so they are reused while the
    // stream keeps its size.
    if (!keptFrame->buf[0] || keptFrame->format != frame->format || keptFrame->width != frame->width
        || keptFrame->height != frame->height) {
        av_frame_unref(keptFrame);
        keptFrame->format = frame->format;
        keptFrame->width = frame->width;
        keptFrame->height = frame->height;
        const int ret = av_frame_get_buffer(keptFrame, 32);
        if (ret < 0) {
            qWarning("Cannot keep a copy of the picture, ret %d", ret);
            av_frame_unref(keptFrame);
            return;
        }
    }
    if (av_frame_copy(keptFrame, frame) < 0 || av_frame_copy_props(keptFrame, frame) < 0) {
        qWarning("Cannot copy the picture");
        av_frame_unref(keptFrame);
    }
}

void H264Decoder::emitRawImage()
{
    QImage image;
    int width = 0;
    int height = 0;
    {
        QMutexLocker lock(&copyMutex);
        if (!keptFrame->data[0])
            return;
        width = keptFrame->width;
        height = keptFrame->height;
        const int side = (qMax(width, height) + 15) / 16 * 16;
        SwsContext* scaler = sws_getContext(width, height, AVPixelFormat(keptFrame->format), width,
            height, AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) {
            qWarning("Cannot convert the kept picture");
            return;
        }
        image = QImage(side, side, QImage::Format_RGBA8888);
        if (image.isNull()) {
            qCritical("Cannot allocate buffer for rgbPicutre, ret %d", AVERROR(ENOMEM));
            sws_freeContext(scaler);
            return;
        }
        // Receivers read only the picture's rectangle; the rest is cleared rather than left
        // holding stale heap bytes.
        image.fill(Qt::transparent);
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scaler, keptFrame->data, keptFrame->linesize, 0, height, planes, strides);
        sws_freeContext(scaler);
    }
    // After the lock: a receiver may ask for the next conversion from inside its delivery.
    emit sendRawImage(image, uint(width), uint(height));
}
