#pragma once

#include <QHostAddress>
#include <QThread>
#include <atomic>

// The audio channel's thread: reads PCM packets and plays them.
class AudioService : public QThread
{
    Q_OBJECT
public:
    AudioService();
    ~AudioService() override;

    void init(QHostAddress address, int port);
    void enableAudio(bool enable);
    void setVolume(int volume);
    int volume() const { return mVolume.load(); }

protected:
    void run() override;

private:
    QHostAddress mAddress;
    int mPort = 0;
    std::atomic<int> mVolume { 100 };
};
