#include "AudioService.h"

AudioService::AudioService() = default;

AudioService::~AudioService()
{
    if (isRunning()) {
        requestInterruption();
        quit();
        wait();
    }
    qInfo("Receive AudioService destructor");
}

void AudioService::run()
{
    exec();
}
