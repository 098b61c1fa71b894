#include "DispatchService.h"

DispatchService::DispatchService() = default;

DispatchService::~DispatchService()
{
    QMutexLocker lock(&listenerMutex);
    listeners.clear();
    qInfo("Receive DispatchService destructor");
}

void DispatchService::addListener(RawImageListener* listener)
{
    QMutexLocker lock(&listenerMutex);
    listeners.append(listener);
}

void DispatchService::removeListener(RawImageListener* listener)
{
    QMutexLocker lock(&listenerMutex);
    listeners.removeOne(listener);
}

int DispatchService::listenerCount() const
{
    QMutexLocker lock(&listenerMutex);
    return listeners.size();
}

void DispatchService::start()
{
    started = true;
}
