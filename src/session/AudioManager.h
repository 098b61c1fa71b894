#pragma once

#include <QObject>

class PlaybackDevice;

// Front of the playback on the audio thread: creates the playback device with the first packet and
// passes packets, volume and play state on to it by direct signal connections.
class AudioManager : public QObject
{
    Q_OBJECT
public:
    explicit AudioManager(QObject* parent = nullptr);
    ~AudioManager() override;

    void start();
    void stop();
    void play();
    void pause();
    void release();
    void writeAudio(const char* data, int length);
    void setVolume(int value);

    PlaybackDevice* device() const { return mDevice; }

signals:
    void playThreadAudio();
    void pauseThreadAudio();
    void transferAudioData(const char* data, int length);
    void setVolumeThreadAudio(int value);

private:
    PlaybackDevice* mDevice = nullptr;
};
