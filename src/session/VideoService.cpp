#include "VideoService.h"

#include <QAtomicInt>

namespace {
QAtomicInt gDestroyed;
}

VideoService::VideoService() = default;

VideoService::~VideoService()
{
    release();
    gDestroyed.fetchAndAddRelaxed(1);
    qInfo("Receive VideoService destructor");
}

void VideoService::release()
{
    if (isRunning()) {
        requestInterruption();
        quit();
        wait();
    }
}

int VideoService::destroyedCount()
{
    return gDestroyed.loadRelaxed();
}

void VideoService::run()
{
    exec();
}
