#include "session/VideoService.h"

#include "core/FrameFormat.h"
#include "core/FrameReader.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "session/DispatchService.h"
#include "session/H264Decoder.h"
#include "session/VideoSocket.h"

#include <QAtomicInt>
#include <QImage>
#include <QMutex>
#include <QSettings>
#include <QWaitCondition>
#include <QtEndian>
#include <limits>
#include <new>

namespace {

QAtomicInt gDestroyed;
// Guards the window pointer against a post racing with release(): once release() has set the
// abort flag under this lock, nothing more is posted to the window.
QMutex gHandOverMutex;

constexpr int kConnectWaitMs = 3000;
constexpr int kReadWaitMs = 200;
// A refused attempt fails at once; the next one follows after this pause instead of a spin.
constexpr int kConnectRetryPauseMs = 1000;
// The longest single wait of the video thread is the connection attempt.
constexpr int kStopWaitMs = kConnectWaitMs + 500;
constexpr int kHandOverPollMs = 20;
constexpr int kTimestampSize = 8;
constexpr qint64 kMaxLagMs = 10000;

// One picture hand-over to the GUI thread, shared by the waiting video thread and the posted
// call, either of which may outlive the other.
struct HandOver
{
    enum Stage { Pending, Running, Finished, Cancelled };
    QMutex mutex;
    QWaitCondition changed;
    Stage stage = Pending;
};

} // namespace

// The label picture waiting for the GUI thread. A newer picture replaces one not yet taken, so a
// slow window neither queues pictures without bound nor misses the newest one.
struct VideoService::ImageMailbox
{
    QMutex mutex;
    QImage image;
    bool posted = false;
};

namespace {

QMetaMethod findSlot(QObject* receiver, const char* signature)
{
    const int index = receiver->metaObject()->indexOfSlot(signature);
    if (index < 0) {
        qWarning("VideoService: %s has no slot %s", receiver->metaObject()->className(), signature);
        return QMetaMethod();
    }
    return receiver->metaObject()->method(index);
}

} // namespace

// The receive state of the video thread: one buffer, reused and grown only for longer packets.
VideoService::VideoService()
    : mDecoder(new H264Decoder)
    , mImageMailbox(std::make_shared<ImageMailbox>())
{ }

VideoService::~VideoService()
{
    qInfo("~VideoService +++");
    {
        QMutexLocker lock(&gHandOverMutex);
        mAbort = true;
    }
    requestInterruption();
    if (!wait(kStopWaitMs)) {
        qCritical("VideoService thread did not stop, terminating it");
        terminate();
        wait();
    }
    delete mDecoder;
    mDecoder = nullptr;
    gDestroyed.fetchAndAddRelaxed(1);
    qInfo("Receive VideoService destructor");
    qInfo("~VideoService ---");
}

int VideoService::destroyedCount()
{
    return gDestroyed.loadRelaxed();
}

void VideoService::init(QObject* window, const QHostAddress& address, quint16 port)
{
    if (isRunning() || isFinished()) {
        qWarning("VideoService init: already started");
        return;
    }
    mAddress = address;
    mPort = port;
    if (window) {
        mImageSlot = findSlot(window, "updateImageSlot(QImage)");
        if (gUseOpenGL)
            mYuvSlot = findSlot(window, "updateYuvSlot(YuvFrame)");
    }
    {
        QMutexLocker lock(&gHandOverMutex);
        mWindow = window;
    }
    // Both signals come from the video thread and are carried to the window by the hand-over
    // below, which, unlike a blocking queued connection, can be abandoned on release.
    connect(
        mDecoder, &H264Decoder::sendImage, this, &VideoService::deliverImage, Qt::DirectConnection);
    if (gUseOpenGL)
        connect(
            mDecoder, &H264Decoder::sendYuv, this, &VideoService::deliverYuv, Qt::DirectConnection);
    mDecoder->setDestinationSize(mDisplayWidth, mDisplayHeight);
    start(QThread::HighPriority);
    qInfo("Vodeo Service init ---");
}

void VideoService::setDisplaySize(int width, int height)
{
    mDisplayWidth = width;
    mDisplayHeight = height;
    qInfo("decoder is at %p", static_cast<void*>(mDecoder));
    mDecoder->setDestinationSize(width, height);
}

void VideoService::setSourceSize(int w, int h)
{
    mSourceWidth = w;
    mSourceHeight = h;
    mDecoder->setSourceSize(w, h);
}

void VideoService::getSourceSize(int* w, int* h)
{
    *w = mSourceWidth;
    *h = mSourceHeight;
}

void VideoService::setRotation(int rotation, int videoRotation)
{
    if (rotation != mRotation)
        setDisplaySize(mDisplayHeight, mDisplayWidth);
    mRotation = rotation;
    mVideoRotation = videoRotation;
    mDecoder->setRotation(rotation);
}

int VideoService::getVideoRotation() const
{
    return mVideoRotation;
}

void VideoService::getVideoSize(int* w, int* h)
{
    *w = 0;
    *h = 0;
    if (mDecoderActive)
        mDecoder->getVideoSize(w, h);
}

QSize VideoService::getOutputSize()
{
    if (!mDecoderActive)
        return QSize(0, 0);
    const QPair<int, int> size = mDecoder->getOutputSize();
    return QSize(size.first, size.second);
}

void VideoService::pauseOutput()
{
    int expected = VIDEO_STATE_RUNNING;
    mState.compare_exchange_strong(expected, VIDEO_STATE_PAUSED);
}

void VideoService::resumeOutput()
{
    int expected = VIDEO_STATE_PAUSED;
    mState.compare_exchange_strong(expected, VIDEO_STATE_RUNNING);
}

bool VideoService::resetDecoder()
{
    mState = VIDEO_STATE_INIT;
    return true;
}

bool VideoService::isResetting() const
{
    return mState == VIDEO_STATE_RESET;
}

void VideoService::stopDecoder()
{
    qInfo("stopDecoder +++");
    mState = VIDEO_STATE_RESET;
    qInfo("stopDecoder %d ---", int(VIDEO_STATE_RESET));
}

void VideoService::release()
{
    qInfo("release +++");
    stopDecoder();
    {
        QMutexLocker lock(&gHandOverMutex);
        mAbort = true;
    }
    requestInterruption();
    qInfo("release ---");
}

void VideoService::setPhoneSupportHevc(bool support)
{
    mPhoneSupportHevc = support;
}

bool VideoService::useHevc() const
{
    return mPhoneSupportHevc && mDecoder->isSupportHevc();
}

void VideoService::enableCopy()
{
    if (mCopyCount.fetch_add(1) == 0) {
        qInfo("enable Copy");
        mDecoder->setCopyEnabled(true);
    }
}

void VideoService::disableCopy()
{
    // Never below 0: an unmatched disable leaves the copy off and the next enable counts from 0.
    int current = mCopyCount.load();
    do {
        if (current <= 0)
            return;
    } while (!mCopyCount.compare_exchange_weak(current, current - 1));
    if (current == 1) {
        qInfo("disable Copy");
        mDecoder->setCopyEnabled(false);
    }
}

QVector<int> VideoService::takeDecodeTimes()
{
    return mDecoder->takeDecodeTimes();
}

void VideoService::requestRawImage()
{
    mDecoder->emitRawImage();
}

void VideoService::connectRawImage(DispatchService* dispatch)
{
    if (!dispatch)
        return;
    // By name: the conversion runs in the requesting thread and the delivery with it.
    const char* slot = "updateRawImageSlot(QImage,uint,uint)";
    if (dispatch->metaObject()->indexOfSlot(slot) < 0) {
        qWarning("connectRawImage: %s has no slot %s", dispatch->metaObject()->className(), slot);
        return;
    }
    connect(mDecoder, SIGNAL(sendRawImage(QImage, uint, uint)), dispatch,
        SLOT(updateRawImageSlot(QImage, uint, uint)),
        Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

// ---- Video thread ----

void VideoService::run()
{
    qInfo("VideoService run +++");
    auto* socket = new VideoSocket(nullptr);
    socket->init("VideoService", mAddress, mPort);
    if (waitForConnection(socket))
        receiveLoop(socket);
    delete socket;
    mDecoderActive = false;
    mDecoder->reset();
    mDecoder->releaseCodec();
    qInfo("VideoService run ---");
}

void VideoService::pauseInterruptibly(int msecs)
{
    QElapsedTimer timer;
    timer.start();
    while (!isInterruptionRequested() && !timer.hasExpired(msecs))
        QThread::msleep(20);
}

bool VideoService::waitForConnection(VideoSocket* socket)
{
    while (!isInterruptionRequested()) {
        if (socket->waitForConnected(kConnectWaitMs)) {
            qInfo("VideoSocket is connected");
            return true;
        }
        if (isInterruptionRequested())
            break;
        qInfo("Error: %s", qPrintable(socket->errorString()));
        qInfo("VideoSocket is waiting for connection");
        // A refused or failed attempt leaves nothing to wait for: pause, then try again.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            pauseInterruptibly(kConnectRetryPauseMs);
            socket->reconnect();
        }
    }
    return false;
}

void VideoService::actOnState(VideoSocket* socket, FrameReader& reader)
{
    switch (mState.load()) {
    case VIDEO_STATE_DISCARD:
        socket->discardInput();
        reader.reset();
        break;
    case VIDEO_STATE_RESET: {
        int expected = VIDEO_STATE_RESET;
        mState.compare_exchange_strong(expected, VIDEO_STATE_DISCARD);
        mDecoder->reset();
        socket->discardInput();
        reader.reset();
        break;
    }
    case VIDEO_STATE_INIT: {
        mDecoder->init();
        initDecoder();
        mBaseTimestamp = -1;
        mAwaitParameterSets = true;
        mDroppedBeforeParameterSets = 0;
        // A stop that came meanwhile wins over the start.
        int expected = VIDEO_STATE_INIT;
        mState.compare_exchange_strong(expected, VIDEO_STATE_RUNNING);
        break;
    }
    default:
        break;
    }
}

void VideoService::receiveLoop(VideoSocket* socket)
{
    FrameReader reader(FrameFormat::kMaxVideoPayload, socket->peerPort());
    FrameReader::Logs logs;
    logs.accept = [](int length) {
        if (length >= kTimestampSize)
            return true;
        qWarning("video packet of %d bytes dropped: shorter than its timestamp", length);
        return false;
    };
    logs.grow = [](int largest, int length) { qInfo("new size %d -> %d", largest, length); };
    logs.noMemory
        = [](int length) { qWarning("no memory for a video packet of %d bytes, dropped", length); };
    reader.setLogs(std::move(logs));
    bool closedLogged = false;
    while (!isInterruptionRequested()) {
        bool readFailed = false;
        // Every complete packet already buffered is handled before the next wait: a wait only
        // returns for new bytes, so a packet left in the buffer would be held back.
        while (!isInterruptionRequested()) {
            actOnState(socket, reader);
            const qint64 available = socket->bytesAvailable();
            if (available <= 0)
                break;
            if (!reader.inFrame() && available < FrameFormat::kHeaderSize) {
                qInfo("Wait for enough buffer, current: %d", int(available));
                break;
            }
            const FrameReader::Status status = socket->readFrame(reader);
            if (status == FrameReader::Status::NeedMore)
                break; // the rest of the packet has not come yet
            if (status == FrameReader::Status::Failed) {
                qCritical("socket read error");
                readFailed = true;
                break;
            }
            if (status != FrameReader::Status::Frame)
                continue; // an empty frame, a broken header or a dropped packet
            const int state = mState.load();
            const auto* packet = reinterpret_cast<const uint8_t*>(reader.payload());
            if ((state == VIDEO_STATE_PAUSED || state == VIDEO_STATE_RUNNING)
                && startsOrContinuesStream(packet, reader.length()))
                decodeFrame(packet, reader.length());
        }
        if (readFailed)
            continue;
        if (socket->waitForReadyRead(kReadWaitMs))
            continue;
        // A closed channel makes every wait return at once: pause instead of spinning.
        if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() <= 0) {
            if (!closedLogged) {
                qInfo("VideoSocket is closed");
                closedLogged = true;
            }
            pauseInterruptibly(kReadWaitMs);
        }
    }
}

bool VideoService::startsOrContinuesStream(const uint8_t* data, int length)
{
    if (!mAwaitParameterSets)
        return true;
    // The phone starts every stream with its parameter sets. Whatever comes before them is the
    // end of an earlier stream (the last session's, or the one before an encoder restart) that
    // was still on its way: a new decoder cannot decode it, and a failure here is no reason to
    // restart the encoder, nor is its time a measure of lag.
    if (H264Decoder::hasSequenceParameterSet(data + kTimestampSize, length - kTimestampSize)) {
        if (mDroppedBeforeParameterSets > 0)
            qInfo("%d video packets before the stream's parameter sets dropped",
                mDroppedBeforeParameterSets);
        mAwaitParameterSets = false;
        return true;
    }
    if (mDroppedBeforeParameterSets++ == 0)
        qInfo("video packet before the stream's parameter sets dropped");
    return false;
}

int VideoService::decodeFrame(const uint8_t* data, int length)
{
    const qint64 timestamp = qFromBigEndian<qint64>(data);
    if (mBaseTimestamp < 0) {
        mBaseTimestamp = timestamp;
        mClock.restart();
    }
    // Peer timestamps may be anything: saturate instead of overflowing.
    qint64 expected;
    if (__builtin_add_overflow(mBaseTimestamp, mClock.elapsed(), &expected))
        expected = std::numeric_limits<qint64>::max();
    qint64 limit;
    if (__builtin_add_overflow(timestamp, kMaxLagMs, &limit))
        limit = std::numeric_limits<qint64>::max();
    if (expected > limit) {
        qInfo("%lld > %lld  over 10s, reset it", static_cast<long long>(expected),
            static_cast<long long>(timestamp));
        int running = VIDEO_STATE_RUNNING;
        int paused = VIDEO_STATE_PAUSED;
        if (!mState.compare_exchange_strong(running, VIDEO_STATE_RESET))
            mState.compare_exchange_strong(paused, VIDEO_STATE_RESET);
        emit emitResetCodec();
        return -1;
    }

    if (mFpsCount == 0) {
        mFpsCount = 1;
        mFpsWindowStart = timestamp;
    } else if (mFpsCount > 99) {
        const double span = double(timestamp) - double(mFpsWindowStart);
        if (span > 0)
            qDebug("FPS: %02f", 100000.0 / span);
        mFpsCount = 0;
    } else {
        ++mFpsCount;
    }

    const int state = mState.load();
    if (state != VIDEO_STATE_PAUSED && state != VIDEO_STATE_RUNNING)
        return 0;
    const bool noOutput = state == VIDEO_STATE_PAUSED;
    if (mDecoder->updateDecodeDataSlot(data + kTimestampSize, length - kTimestampSize, noOutput)
        != 0) {
        // The state moves before the signal, so a restart that the GUI thread completes at
        // once is not overwritten afterwards.
        int expectedState = state;
        mState.compare_exchange_strong(expectedState, VIDEO_STATE_RESET);
        emit emitResetCodec();
        return -1;
    }
    return 0;
}

void VideoService::initDecoder()
{
    mDecoder->releaseCodec();
    const bool useHw
        = QSettings().value(Settings::Key::HwDecode, Settings::Default::HwDecode).toBool();
    mDecoder->createDecoder(mPhoneSupportHevc && mDecoder->isSupportHevc(), useHw);
}

bool VideoService::handOverAborted() const
{
    return mAbort || isInterruptionRequested();
}

void VideoService::deliverYuv(const YuvFrame& frame)
{
    auto ticket = std::make_shared<HandOver>();
    {
        QMutexLocker lock(&gHandOverMutex);
        if (mAbort || !mWindow || !mYuvSlot.isValid())
            return;
        QObject* window = mWindow;
        const QMetaMethod slot = mYuvSlot;
        QMetaObject::invokeMethod(
            window,
            [ticket, window, slot, frame] {
                {
                    QMutexLocker ticketLock(&ticket->mutex);
                    if (ticket->stage == HandOver::Cancelled)
                        return;
                    ticket->stage = HandOver::Running;
                }
                slot.invoke(window, Qt::DirectConnection, Q_ARG(YuvFrame, frame));
                QMutexLocker ticketLock(&ticket->mutex);
                ticket->stage = HandOver::Finished;
                ticket->changed.wakeAll();
            },
            Qt::QueuedConnection);
    }
    // The window takes the picture before the next packet is decoded, so a slow window holds
    // the stream back instead of queueing pictures. A hand-over the GUI thread has not begun is
    // cancelled on release.
    mHandingOver = true;
    QMutexLocker ticketLock(&ticket->mutex);
    while (ticket->stage != HandOver::Finished) {
        if (ticket->stage == HandOver::Pending && handOverAborted()) {
            ticket->stage = HandOver::Cancelled;
            break;
        }
        ticket->changed.wait(&ticket->mutex, kHandOverPollMs);
    }
    mHandingOver = false;
}

void VideoService::deliverImage(const QImage& image)
{
    QMutexLocker lock(&gHandOverMutex);
    if (mAbort || !mWindow || !mImageSlot.isValid())
        return;
    const std::shared_ptr<ImageMailbox> mailbox = mImageMailbox;
    QMutexLocker mailboxLock(&mailbox->mutex);
    mailbox->image = image;
    if (mailbox->posted)
        return;
    mailbox->posted = true;
    QObject* window = mWindow;
    const QMetaMethod slot = mImageSlot;
    QMetaObject::invokeMethod(
        window,
        [window, slot, mailbox] {
            QImage newest;
            {
                QMutexLocker takeLock(&mailbox->mutex);
                newest.swap(mailbox->image);
                mailbox->posted = false;
            }
            slot.invoke(window, Qt::DirectConnection, Q_ARG(QImage, newest));
        },
        Qt::QueuedConnection);
}
