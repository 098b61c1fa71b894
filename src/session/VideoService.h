#pragma once

#include <QThread>

// The video channel's thread: reads framed packets, decodes and hands pictures out.
class VideoService : public QThread
{
    Q_OBJECT
public:
    VideoService();
    ~VideoService() override;

    // Stops the decode thread; the registry calls it before handing the service to deferred
    // deletion.
    void release();

    // Counts of services destroyed in this process (watched by the restart tests).
    static int destroyedCount();

protected:
    void run() override;
};
