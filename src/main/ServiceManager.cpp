#include "main/ServiceManager.h"

#include "core/LogService.h"
#include "link/AdbService.h"
#include "link/BoardService.h"
#include "robot/ExportService.h"
#include "robot/ModuleService.h"
#include "session/AudioService.h"
#include "session/CmdService.h"
#include "session/DispatchService.h"
#include "session/TextService.h"
#include "session/TouchService.h"
#include "session/VideoService.h"

#include <QAtomicInt>
#include <QMutex>

namespace {
QMutex gRegistryMutex;
QAtomicPointer<ServiceManager> gRegistry;
QAtomicInt gGeneration;
} // namespace

ServiceManager* ServiceManager::getInstance()
{
    if (ServiceManager* registry = gRegistry.loadAcquire())
        return registry;
    QMutexLocker lock(&gRegistryMutex);
    ServiceManager* registry = gRegistry.loadAcquire();
    if (!registry) {
        registry = new ServiceManager;
        gRegistry.storeRelease(registry);
    }
    return registry;
}

ServiceManager* ServiceManager::existingInstance()
{
    return gRegistry.loadAcquire();
}

void ServiceManager::destroyInstance()
{
    QMutexLocker lock(&gRegistryMutex);
    ServiceManager* registry = gRegistry.loadAcquire();
    // Cleared first, so code run by the services' destructors sees no registry and builds none.
    gRegistry.storeRelease(nullptr);
    delete registry;
}

int ServiceManager::generation()
{
    return gGeneration.loadAcquire();
}

ServiceManager::ServiceManager()
    : cmdService(new CmdService)
    , videoService(new VideoService)
    , touchService(new TouchService)
    , textService(new TextService)
    , adbService(new AdbService)
    , moduleService(new ModuleService)
    , exportService(new ExportService)
    , audioService(new AudioService)
    , logService(new LogService)
    , dispatchService(new DispatchService)
    , boardService(new BoardService)
{
    // Each service gets the others it works with here, never by looking the registry up.
    cmdService->setSessionServices(videoService, touchService);
    dispatchService->setVideoService(videoService);
    AdbService* adb = adbService;
    logService->setPhoneLogSource([adb]() {
        return LogService::PhoneLogSource {adb->getAdbPath(), adb->getSerial()};
    });
    gGeneration.fetchAndAddOrdered(1);
}

ServiceManager::~ServiceManager()
{
    qInfo("Servicemanager receive destructor");
    // Taken back first: while the registry goes, no service reaches another.
    cmdService->setSessionServices(nullptr, nullptr);
    dispatchService->setVideoService(nullptr);
    logService->setPhoneLogSource(nullptr);
    delete cmdService;
    cmdService = nullptr;
    // The decode thread is stopped now; the object itself goes when the event loop next
    // handles deferred deletions (the entry loop flushes them before the application goes).
    videoService->release();
    videoService->deleteLater();
    videoService = nullptr;
    delete audioService;
    audioService = nullptr;
    delete touchService;
    touchService = nullptr;
    delete textService;
    textService = nullptr;
    delete adbService;
    adbService = nullptr;
    delete moduleService;
    moduleService = nullptr;
    delete exportService;
    exportService = nullptr;
    delete logService;
    logService = nullptr;
    delete dispatchService;
    dispatchService = nullptr;
    delete boardService;
    boardService = nullptr;
}

void ServiceManager::releaseAdb()
{
    adbService->release();
}
