#include "session/AudioService.h"

#include "core/FrameReader.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "session/AudioManager.h"
#include "session/AudioSocket.h"
#include "session/PlaybackDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QSettings>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

namespace {

constexpr int kConnectStepMs = 3000;
constexpr int kReadWaitMs = 200;
constexpr int kStopPollMs = 50;
constexpr int kStopWaitMs = 1000;
constexpr int kBytesPerMs = 48000 * 2 * 2 / 1000;
// More unread sound than this means the phone runs ahead of the output (clock drift or a burst
// after a network stall): whole packets are skipped until the delay is back in bounds.
constexpr int kMaxBacklogMs = 100;

} // namespace

AudioService::AudioService() = default;

AudioService::~AudioService()
{
    qInfo("~AudioService +++");
    stopThread();
    qInfo("~AudioService ---");
    qInfo("Receive AudioService destructor");
}

void AudioService::init(const QHostAddress& address, int port)
{
    if (gIsEmulator)
        return;
    if (port <= 0 || port > 0xFFFF) {
        qInfo("AudioService Service init, bad port %d, audio stays off", port);
        return;
    }
    mAddress = address;
    mPort = static_cast<quint16>(port);
    qInfo("AudioService Service init, addr %s, port %d", qPrintable(address.toString()), port);
}

void AudioService::enableAudio(bool enable)
{
    if (!enable) {
        stopThread();
        return;
    }
    if (isRunning()) {
        qInfo("AudioService already running");
        return;
    }
    if (mPort == 0) {
        qInfo("AudioService has no peer, audio stays off");
        return;
    }
    const int stored
        = QSettings().value(Settings::Key::AudioVolume, Settings::Default::AudioVolume).toInt();
    mVolume = qBound(0, stored, 100);
    start(QThread::HighPriority);
}

void AudioService::setVolume(int volume)
{
    qInfo("setVolume %d", volume);
    mVolume = qBound(0, volume, 100);
}

AudioService::Stats AudioService::stats() const
{
    Stats s;
    s.packets = mPackets;
    s.bytesReceived = mBytesReceived;
    s.bytesPlayed = mBytesPlayed;
    s.bytesDropped = mBytesDropped;
    s.connections = mConnections;
    s.handOvers = mHandOvers;
    s.handOverUsTotal = mHandOverUsTotal;
    s.handOverUsMax = mHandOverUsMax;
    s.queuedBytesTotal = mQueuedBytesTotal;
    s.queuedBytesMax = mQueuedBytesMax;
    return s;
}

void AudioService::stopThread()
{
    if (!isRunning())
        return;
    requestInterruption();
    // Every wait of the loop is short and checks for the request, so the thread ends by itself;
    // killing it could leave the sound library's lock held.
    if (!wait(kStopWaitMs)) {
        qInfo("AudioService still stopping after %d ms", kStopWaitMs);
        wait();
    }
}

void AudioService::run()
{
    qInfo("AudioService run+++");
    // A new loop starts a new playback, whatever an earlier one left behind.
    mPlaybackState = 0;
    mAppliedVolume = -1;
    auto* socket = new AudioSocket;
    socket->init("AudioService", mAddress, mPort);
    if (waitForConnection(socket)) {
        mManager = new AudioManager;
        receiveLoop(socket);
    }
    delete socket;
    if (mManager) {
        if (mPlaybackState == 2)
            mManager->stop();
        mManager->release();
        delete mManager;
        mManager = nullptr;
    }
    qInfo("AudioService run---");
}

bool AudioService::waitForConnection(AudioSocket* socket)
{
    // A small event loop drives the attempt, so a stop request is seen within kStopPollMs and a
    // slow handshake is not cut off. A refused attempt is retried once per step, not at once.
    QEventLoop loop;
    QTimer poll;
    QTimer step;
    step.setSingleShot(true);
    connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (isInterruptionRequested())
            loop.quit();
    });
    connect(&step, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(socket->socket(), &QTcpSocket::connected, &loop, &QEventLoop::quit);
    poll.start(kStopPollMs);
    bool firstStep = true;
    while (!isInterruptionRequested()) {
        if (socket->state() == QAbstractSocket::UnconnectedState && !firstStep)
            socket->reconnect();
        firstStep = false;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            step.start(kConnectStepMs);
            loop.exec();
            step.stop();
        }
        if (socket->state() == QAbstractSocket::ConnectedState) {
            qInfo("audioSocket is connected");
            ++mConnections;
            return true;
        }
        if (isInterruptionRequested())
            break;
        qInfo("Error: %s", qPrintable(socket->errorString()));
        qInfo("audioSocket is waiting for connection");
    }
    return false;
}

void AudioService::receiveLoop(AudioSocket* socket)
{
    FrameReader reader(FrameFormat::kMaxAudioPayload, socket->peerPort());
    FrameReader::Logs logs;
    logs.grow = [](int largest, int length) { qInfo("new size %d -> %d", largest, length); };
    reader.setLogs(std::move(logs));
    // Waits for more bytes; a closed channel is connected again instead (waits on a closed socket
    // end at once and would spin). False when the thread is asked to stop meanwhile.
    const auto waitForBytes = [this, socket, &reader]() -> bool {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            qInfo("audioSocket is closed: %s", qPrintable(socket->errorString()));
            reader.reset();
            socket->reconnect();
            return waitForConnection(socket);
        }
        socket->waitForReadyRead(kReadWaitMs);
        // Queued notices from the sound library's own thread are handled here; this thread has no
        // event loop to do it.
        QCoreApplication::sendPostedEvents();
        return true;
    };

    while (!isInterruptionRequested()) {
        if (socket->bytesAvailable() <= 0) {
            if (!waitForBytes())
                return;
            continue;
        }
        if (!reader.inFrame()) {
            const qint64 available = socket->bytesAvailable();
            if (available < FrameFormat::kHeaderSize) {
                qInfo("Wait for enough buffer, current: %d", static_cast<int>(available));
                if (!waitForBytes())
                    return;
                continue;
            }
        }
        const FrameReader::Status status = socket->readFrame(reader);
        if (status == FrameReader::Status::Empty || status == FrameReader::Status::Broken) {
            // An empty frame or a broken header (already drained): wait only when nothing else
            // is buffered.
            if (socket->bytesAvailable() <= 0) {
                qInfo("waitForReadyRead+++");
                const bool open = waitForBytes();
                qInfo("waitForReadyRead---");
                if (!open)
                    return;
            }
            continue;
        }
        if (status == FrameReader::Status::Failed) {
            qCritical("socket read error");
            continue;
        }
        if (status == FrameReader::Status::NeedMore) {
            if (!waitForBytes())
                return;
            continue;
        }
        if (status != FrameReader::Status::Frame)
            continue;
        const int length = reader.length();

        ++mPackets;
        mBytesReceived += length;
        const qint64 backlog = socket->bytesAvailable();
        if (backlog > kMaxBacklogMs * kBytesPerMs) {
            qInfo("audio backlog %lld bytes, packet of %d skipped", static_cast<long long>(backlog),
                length);
            mBytesDropped += length;
            continue;
        }
        QMutexLocker lock(&mMutex);
        const int volume = mVolume.load();
        if (mPlaybackState == 2 && volume != mAppliedVolume) {
            mManager->setVolume(volume);
            mAppliedVolume = volume;
        }
        writeAudio(reader.payload(), length);
        // Buffered bytes go straight to the next pass; only an empty socket is waited on.
    }
}

void AudioService::writeAudio(const char* data, int length)
{
    if (mPlaybackState == 0) {
        mManager->start();
        mManager->play();
        mPlaybackState = 2;
        // The first packet already plays at the chosen volume: at 0 not a sample is heard.
        mAppliedVolume = mVolume.load();
        mManager->setVolume(mAppliedVolume);
    }
    if (mPlaybackState != 2)
        return;
    PlaybackDevice* device = mManager->device();
    const qint64 writtenBefore = device ? device->bytesWritten() : 0;
    const qint64 droppedBefore = device ? device->bytesDropped() : 0;
    QElapsedTimer clock;
    clock.start();
    mManager->writeAudio(data, length);
    if (!device)
        return;
    const qint64 us = clock.nsecsElapsed() / 1000;
    const int queued = device->bytesInFlight();
    mBytesPlayed += device->bytesWritten() - writtenBefore;
    mBytesDropped += device->bytesDropped() - droppedBefore;
    ++mHandOvers;
    mHandOverUsTotal += us;
    mHandOverUsMax = qMax(mHandOverUsMax.load(), us);
    mQueuedBytesTotal += queued;
    mQueuedBytesMax = qMax(mQueuedBytesMax.load(), queued);
}
