#include "session/PlaybackDevice.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QThread>

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kSampleBits = 16;
constexpr int kFrameBytes = kChannels * (kSampleBits / 8);
constexpr int kBytesPerMs = kSampleRate * kFrameBytes / 1000;

// What the output may hold before it plays: small enough that the sound keeps up with the picture,
// large enough to ride out the scheduling jitter of the audio thread.
constexpr int kOutputBufferMs = 40;

// A full output frees a period every few milliseconds while it plays; waiting this long with no
// room at all means it has stopped playing, and the rest of the packet is given up.
constexpr int kStallLimitMs = 250;
constexpr unsigned long kFullWaitUs = 2000;

} // namespace

PlaybackDevice::PlaybackDevice(QObject* parent)
    : QObject(parent)
{ }

PlaybackDevice::~PlaybackDevice()
{
    stop();
    delete mAudioOutput;
    mAudioOutput = nullptr;
}

int PlaybackDevice::bytesInFlight() const
{
    if (!mAudioOutput)
        return 0;
    return qMax(0, mAudioOutput->bufferSize() - mAudioOutput->bytesFree());
}

void PlaybackDevice::start()
{
    if (!initPlayback()) {
        mState = -1;
        qWarning("initPlayback fail");
        return;
    }
    mState = 1;
}

bool PlaybackDevice::initPlayback()
{
    qInfo("initPlayback");
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleSize(kSampleBits);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);

    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull() || !device.isFormatSupported(format)) {
        qInfo("raw audio format not supported by backend, cannot play audio.");
        return false;
    }
    mAudioOutput = new QAudioOutput(device, format, this);
    mAudioOutput->setBufferSize(kOutputBufferMs * kBytesPerMs);
    mAudioOutputDevice = mAudioOutput->start();
    if (!mAudioOutputDevice) {
        qInfo("initPlayback: the output did not open, error %d",
            static_cast<int>(mAudioOutput->error()));
        delete mAudioOutput;
        mAudioOutput = nullptr;
        return false;
    }
    const int bytesFree = mAudioOutput->bytesFree();
    const int periodSize = mAudioOutput->periodSize();
    qInfo("initPlayback: bytesFree: %d, periodSize: %d, chunks: %d", bytesFree, periodSize,
        periodSize > 0 ? bytesFree / periodSize : 0);
    return true;
}

void PlaybackDevice::play()
{
    if (mState == -1)
        return;
    mState = 2;
    if (!mAudioOutput)
        return;
    // One period of silence lets the output start without an underrun. Filling all of its free
    // space instead would leave no room for the first packets and delay every later one.
    const int period
        = mAudioOutput->periodSize() > 0 ? mAudioOutput->periodSize() : kBytesPerMs * 10;
    const int silence = qMin(mAudioOutput->bytesFree(), period) / kFrameBytes * kFrameBytes;
    if (silence > 0) {
        const QByteArray zeros(silence, '\0');
        writeData(zeros.constData(), zeros.size());
    }
}

void PlaybackDevice::pause()
{
    if (mState == -1)
        return;
    mState = 3;
}

void PlaybackDevice::writeData(const char* data, qlonglong maxSize)
{
    if (mState != 2) {
        qWarning("writeData while state at %d, skip it.", mState);
        mBytesDropped += qMax<qlonglong>(0, maxSize);
        return;
    }
    if (maxSize <= 0)
        return;
    if (!mAudioOutputDevice) {
        mBytesDropped += maxSize;
        return;
    }
    // The output takes whole frames only; a frame that a packet ends inside is completed by the
    // next packet.
    qlonglong done = 0;
    if (mPartialBytes > 0) {
        const int take = int(qMin<qlonglong>(kFrameBytes - mPartialBytes, maxSize));
        memcpy(mPartial + mPartialBytes, data, size_t(take));
        mPartialBytes += take;
        done = take;
        if (mPartialBytes < kFrameBytes) {
            mBytesWritten += done;
            return;
        }
        mPartialBytes = 0;
        if (pushToOutput(mPartial, kFrameBytes) < kFrameBytes) {
            mBytesDropped += maxSize;
            return;
        }
    }
    const qlonglong whole = (maxSize - done) / kFrameBytes * kFrameBytes;
    const qlonglong pushed = pushToOutput(data + done, whole);
    if (pushed < whole) {
        mBytesWritten += done + pushed;
        mBytesDropped += maxSize - done - pushed;
        return;
    }
    done += whole;
    mPartialBytes = int(maxSize - done);
    memcpy(mPartial, data + done, size_t(mPartialBytes));
    mBytesWritten += maxSize;
}

qlonglong PlaybackDevice::pushToOutput(const char* data, qlonglong size)
{
    qlonglong done = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (done < size) {
        // The thread is being stopped: the rest of the packet is not needed any more.
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        // Qt's PulseAudio output must not be asked to take data while it has no room (below full
        // volume that fails and leaves the server locked), so the room is looked at first.
        const qlonglong room = mAudioOutput->bytesFree() / kFrameBytes * kFrameBytes;
        if (room > 0) {
            const qint64 written = mAudioOutputDevice->write(data + done, qMin(room, size - done));
            if (written > 0) {
                done += written;
                sinceProgress.restart();
                continue;
            }
            if (written < 0) {
                qWarning("mAudioOutputDevice write fail!!");
                break;
            }
        }
        // An output that is full only for the moment makes room as it plays: wait for it rather
        // than lose the rest of the packet. One that stays full has stopped playing.
        if (sinceProgress.elapsed() > kStallLimitMs) {
            qWarning("mAudioOutputDevice write fail!!");
            break;
        }
        QThread::usleep(kFullWaitUs);
    }
    return done;
}

void PlaybackDevice::setVolume(int volume)
{
    qInfo("setVolume: %d", volume);
    if (!mAudioOutput)
        return;
    qreal linear = volume / 100.0;
    if (volume <= 0)
        linear = 0.0;
    else if (volume >= 100)
        linear = 1.0;
    mAudioOutput->setVolume(linear);
}

void PlaybackDevice::stop()
{
    qInfo("PlaybackDevice: stop 1");
    if (mState == 2) {
        mState = 3;
        qWarning("PlaybackThread stop in mState %d", mState);
    } else {
        qWarning("PlaybackThread stop in mState %d", mState);
    }
    qWarning("PlaybackThread stop 2");
    if (mAudioOutput) {
        qWarning("mAudioOutput->stop() +++");
        mAudioOutput->stop();
        qWarning("mAudioOutput->stop() ---");
        qWarning("delete mAudioOutput +++");
        mAudioOutput->deleteLater();
        mAudioOutput = nullptr;
        mAudioOutputDevice = nullptr;
        qWarning("delete mAudioOutput ---");
    }
    for (int step = 3; step <= 7; ++step)
        qWarning("PlaybackThread stop %d", step);
    qWarning("PlaybackThread stop ---");
}
