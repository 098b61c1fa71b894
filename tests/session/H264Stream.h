#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

// Test-side handling of recorded H.264 streams (Annex B, one slice per picture): cutting them
// into the packets a phone sends, and decoding them with bare libavcodec as the reference.
// Shared with the benchmark; nothing here comes from the program.
namespace h264stream {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The NAL units of an Annex B stream, without their start codes.
inline QList<QByteArray> nalUnits(const QByteArray& stream)
{
    QList<QByteArray> units;
    int start = -1;
    int i = 0;
    const int n = stream.size();
    while (i + 2 < n) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start >= 0) {
                int end = i;
                while (end > start && stream[end - 1] == 0) // zero bytes of the next start code
                    --end;
                units << stream.mid(start, end - start);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start >= 0 && start < n)
        units << stream.mid(start);
    return units;
}

// The packets of a phone: one per picture, each NAL unit behind a 4-byte start code. Parameter
// sets and SEI go with the picture that follows; with `separateParameterSets` SPS and PPS are a
// packet of their own instead.
inline QList<QByteArray> accessUnits(const QByteArray& stream, bool separateParameterSets = false)
{
    static const QByteArray startCode("\x00\x00\x00\x01", 4);
    QList<QByteArray> packets;
    QByteArray parameterSets;
    QByteArray pending;
    for (const QByteArray& nal : nalUnits(stream)) {
        if (nal.isEmpty())
            continue;
        const int type = nal[0] & 0x1f;
        if (separateParameterSets && (type == 7 || type == 8)) {
            parameterSets += startCode + nal;
            continue;
        }
        if (!parameterSets.isEmpty()) {
            packets << parameterSets;
            parameterSets.clear();
        }
        pending += startCode + nal;
        if (type == 1 || type == 5) {
            packets << pending;
            pending.clear();
        }
    }
    if (!parameterSets.isEmpty())
        packets << parameterSets;
    if (!pending.isEmpty())
        packets << pending;
    return packets;
}

// Every picture of the packets, decoded by libavcodec on its own and packed as YUV 4:2:0
// without row gaps (chroma ceil(w/2) x ceil(h/2)).
struct Picture
{
    int width = 0;
    int height = 0;
    QByteArray yuv;
};

inline QList<Picture> referenceDecode(const QList<QByteArray>& packets)
{
    QList<Picture> pictures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return pictures;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            Picture picture;
            picture.width = frame->width;
            picture.height = frame->height;
            const int size = av_image_get_buffer_size(
                AVPixelFormat(frame->format), frame->width, frame->height, 1);
            picture.yuv.resize(size);
            av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(picture.yuv.data()), size,
                frame->data, frame->linesize, AVPixelFormat(frame->format), frame->width,
                frame->height, 1);
            pictures << picture;
            av_frame_unref(frame);
        }
    };
    for (const QByteArray& packet : packets) {
        pkt->data = reinterpret_cast<uint8_t*>(const_cast<char*>(packet.constData()));
        pkt->size = packet.size();
        avcodec_send_packet(ctx, pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pictures;
}

} // namespace h264stream
