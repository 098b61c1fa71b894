#include "session/DispatchService.h"

#include "session/RawImageListener.h"
#include "session/VideoService.h"

#include <QVarLengthArray>

DispatchService::DispatchService() = default;

DispatchService::~DispatchService()
{
    QMutexLocker lock(&listenerMutex);
    for (RawImageListener* listener : qAsConst(listeners)) {
        listener->listening.store(false);
        listener->dispatcher.store(nullptr);
    }
    listeners.clear();
    qInfo("Receive DispatchService destructor");
}

void DispatchService::addListener(RawImageListener* listener)
{
    QMutexLocker lock(&listenerMutex);
    listeners.append(listener);
}

bool DispatchService::removeListener(RawImageListener* listener)
{
    QMutexLocker lock(&listenerMutex);
    return listeners.removeOne(listener);
}

int DispatchService::listenerCount() const
{
    QMutexLocker lock(&listenerMutex);
    return listeners.size();
}

void DispatchService::setVideoService(VideoService* videoService)
{
    video.store(videoService);
}

void DispatchService::start()
{
    VideoService* videoService = video.load();
    if (!videoService) {
        qWarning("DispatchService start: no video service");
        return;
    }
    videoService->connectRawImage(this);
    started = true;
}

void DispatchService::requestFrame()
{
    // Someone else's pass is under way or due: it, or its repeat, serves this request.
    if (requestCounter.fetch_add(1) != 0)
        return;
    VideoService* videoService = started ? video.load() : nullptr;
    for (;;) {
        // Every request counted so far had its flag set before it was counted, so the pass of
        // this conversion sees it. A request without a picture to convert is answered by no
        // pass at all; subtracting exactly what was seen keeps the counter from sticking above
        // 0 (and from ever going below it), whatever became of the conversion.
        const int seen = requestCounter.load();
        if (videoService)
            videoService->requestRawImage();
        if (requestCounter.fetch_sub(seen) == seen)
            return;
    }
}

void DispatchService::updateRawImageSlot(QImage srcImage, uint imgWidth, uint imgHeight)
{
    qInfo("%s", "updateRawImageSlot");
    if (srcImage.isNull() || imgWidth > uint(srcImage.width())
        || imgHeight > uint(srcImage.height())) {
        qWarning("updateRawImageSlot: picture %ux%u does not fit its %dx%d image, dropped",
            imgWidth, imgHeight, srcImage.width(), srcImage.height());
        return;
    }
    QMutexLocker lock(&listenerMutex);
    // The listeners waiting now, an entry per registration. One that asks again while this pass
    // runs is served by the repeat.
    QVarLengthArray<RawImageListener*, 8> waiting;
    for (RawImageListener* listener : qAsConst(listeners)) {
        if (listener->wantsFrame())
            waiting.append(listener);
    }
    for (RawImageListener* listener : waiting) {
        // Another thread may be unregistering it, waiting for this pass to end; or an earlier
        // delivery of this pass, in this thread, destroyed it (the lock is recursive).
        if (!listeners.contains(listener) || !listener->isListening())
            continue;
        listener->wantFrame.store(false);
        listener->updateRawImage(srcImage, imgWidth, imgHeight);
    }
}

void DispatchService::enableCopy()
{
    if (VideoService* videoService = video.load())
        videoService->enableCopy();
}

void DispatchService::disableCopy()
{
    if (VideoService* videoService = video.load())
        videoService->disableCopy();
}
