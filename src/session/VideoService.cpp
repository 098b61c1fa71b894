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

void VideoService::init(QObject* window, const QHostAddress& address, quint16 port)
{
    Q_UNUSED(window)
    mAddress = address;
    mPort = port;
    qInfo("Vodeo Service init ---");
}

void VideoService::setDisplaySize(int width, int height)
{
    mDisplayWidth = width;
    mDisplayHeight = height;
}

void VideoService::pauseOutput()
{
    mPaused = true;
}

void VideoService::resumeOutput()
{
    mPaused = false;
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
