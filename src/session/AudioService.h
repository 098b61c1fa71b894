#pragma once

#include <QHostAddress>
#include <QMutex>
#include <QThread>
#include <atomic>

class AudioManager;
class AudioSocket;

// The audio channel's thread: receives the phone's PCM packets and plays them on the default output
// device. The thread owns the socket and the playback objects and works with blocking waits (a
// short event loop runs only while it waits for the connection); the GUI thread only gives it the
// peer, starts and stops it and sets the volume.
class AudioService : public QThread
{
    Q_OBJECT
public:
    // What the audio thread has seen, for statistics and tests; read from any thread.
    struct Stats
    {
        qint64 packets = 0;
        qint64 bytesReceived = 0;
        qint64 bytesPlayed = 0;
        qint64 bytesDropped = 0;
        int connections = 0;
        // Per packet handed to the playback: the time until the output had taken all of it, and
        // the bytes the output then held that it had not played yet.
        qint64 handOvers = 0;
        qint64 handOverUsTotal = 0;
        qint64 handOverUsMax = 0;
        qint64 queuedBytesTotal = 0;
        int queuedBytesMax = 0;
    };

    AudioService();
    ~AudioService() override;

    void init(const QHostAddress& address, int port);
    void enableAudio(bool enable);
    void setVolume(int volume);
    int volume() const { return mVolume.load(); }
    Stats stats() const;

protected:
    void run() override;

private:
    bool waitForConnection(AudioSocket* socket);
    void receiveLoop(AudioSocket* socket);
    void writeAudio(const char* data, int length);
    void stopThread();

    int mPlaybackState = 0;
    AudioManager* mManager = nullptr;
    QHostAddress mAddress;
    quint16 mPort = 0;
    // Written by the GUI thread, read by the audio thread with each packet.
    std::atomic<int> mVolume {100};
    QMutex mMutex;
    int mAppliedVolume = -1;

    std::atomic<qint64> mPackets {0};
    std::atomic<qint64> mBytesReceived {0};
    std::atomic<qint64> mBytesPlayed {0};
    std::atomic<qint64> mBytesDropped {0};
    std::atomic<int> mConnections {0};
    std::atomic<qint64> mHandOvers {0};
    std::atomic<qint64> mHandOverUsTotal {0};
    std::atomic<qint64> mHandOverUsMax {0};
    std::atomic<qint64> mQueuedBytesTotal {0};
    std::atomic<int> mQueuedBytesMax {0};
};
