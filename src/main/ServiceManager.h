#pragma once

#include <QAtomicPointer>

class CmdService;
class VideoService;
class TouchService;
class TextService;
class AdbService;
class ModuleService;
class ExportService;
class AudioService;
class LogService;
class DispatchService;
class BoardService;

// The one registry of the eleven long-lived services. Created on first use, destroyed by the main
// window's teardown; one registry lives per pass of the restart loop.
class ServiceManager
{
public:
    // Returns the registry, creating it (and every service) on the first call. Any thread.
    static ServiceManager* getInstance();
    // Returns the registry if it exists, never creating it; for code that runs during teardown.
    static ServiceManager* existingInstance();
    static void destroyInstance();
    // How many registries this process has built so far.
    static int generation();

    CmdService* getCmdService() const { return cmdService; }
    VideoService* getVideoService() const { return videoService; }
    TouchService* getTouchService() const { return touchService; }
    TextService* getTextService() const { return textService; }
    AdbService* getAdbService() const { return adbService; }
    ModuleService* getModuleService() const { return moduleService; }
    ExportService* getExportService() const { return exportService; }
    AudioService* getAudioService() const { return audioService; }
    LogService* getLogService() const { return logService; }
    DispatchService* getDispatchService() const { return dispatchService; }
    BoardService* getBoardService() const { return boardService; }

    void releaseAdb();

    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

private:
    ServiceManager();
    ~ServiceManager();

    CmdService* cmdService = nullptr;
    VideoService* videoService = nullptr;
    TouchService* touchService = nullptr;
    TextService* textService = nullptr;
    AdbService* adbService = nullptr;
    ModuleService* moduleService = nullptr;
    ExportService* exportService = nullptr;
    AudioService* audioService = nullptr;
    LogService* logService = nullptr;
    DispatchService* dispatchService = nullptr;
    BoardService* boardService = nullptr;
};
