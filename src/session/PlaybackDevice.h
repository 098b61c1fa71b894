#pragma once

#include <QObject>

class QAudioOutput;
class QIODevice;

// Writes PCM to the default output device through a QAudioOutput in push mode. Lives on the audio
// thread; every call is a direct one from AudioManager.
class PlaybackDevice : public QObject
{
    Q_OBJECT
public:
    explicit PlaybackDevice(QObject* parent = nullptr);
    ~PlaybackDevice() override;

    int state() const { return mState; }
    // What went to the output and what was given up, in bytes, since construction.
    qint64 bytesWritten() const { return mBytesWritten; }
    qint64 bytesDropped() const { return mBytesDropped; }
    // Bytes handed to the output that it has not played yet (0 without an output).
    int bytesInFlight() const;
    QAudioOutput* output() const { return mAudioOutput; }

public slots:
    void start();
    void stop();
    void play();
    void pause();
    void writeData(const char* data, qlonglong maxSize);
    void setVolume(int volume);

private:
    bool initPlayback();
    // Writes whole frames, waiting while the output is full; returns the bytes written.
    qlonglong pushToOutput(const char* data, qlonglong size);

    int mState = 0;
    QAudioOutput* mAudioOutput = nullptr;
    QIODevice* mAudioOutputDevice = nullptr;
    qint64 mBytesWritten = 0;
    qint64 mBytesDropped = 0;
    // The start of a frame that the last packet ended inside.
    char mPartial[4] = {};
    int mPartialBytes = 0;
};
