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

void AudioService::init(QHostAddress address, int port)
{
    mAddress = address;
    mPort = port;
    qInfo("AudioService init at %s:%d", qPrintable(address.toString()), port);
}

void AudioService::enableAudio(bool enable)
{
    qInfo("enableAudio %d", enable ? 1 : 0);
}

void AudioService::setVolume(int volume)
{
    mVolume = qBound(0, volume, 100);
}

void AudioService::run()
{
    exec();
}
