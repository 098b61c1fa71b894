#pragma once

#include <QHostAddress>
#include <QPair>
#include <QThread>

// The video channel's thread: reads framed packets, decodes and hands pictures out.
class VideoService : public QThread
{
    Q_OBJECT
public:
    VideoService();
    ~VideoService() override;

    void init(QObject* window, const QHostAddress& address, quint16 port);
    void setDisplaySize(int width, int height);
    QPair<int, int> getDisplaySize() const { return qMakePair(mDisplayWidth, mDisplayHeight); }
    void pauseOutput();
    void resumeOutput();
    bool isHwDecodeAvailable() const { return false; }

    // Stops the decode thread; the registry calls it before handing the service to deferred
    // deletion.
    void release();

    // Count of video services destroyed in this process (watched by the restart tests).
    static int destroyedCount();

signals:
    void emitResetCodec();

protected:
    void run() override;

private:
    QHostAddress mAddress;
    quint16 mPort = 0;
    int mDisplayWidth = 0;
    int mDisplayHeight = 0;
    bool mPaused = false;
};
