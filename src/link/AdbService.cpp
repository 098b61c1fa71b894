#include "AdbService.h"

AdbService::AdbService() = default;

AdbService::~AdbService()
{
    qInfo("Receive AdbService destructor");
}

void AdbService::init()
{
    // The adb client arrives with the ADB road; until then the road stays at its detecting text.
    qInfo("AdbService::init: adb client not available yet");
}

int AdbService::getPort(int channel) const
{
    Q_UNUSED(channel)
    return 0;
}

void AdbService::preparePhoneApp()
{
    qInfo("AdbService::preparePhoneApp: adb client not available yet");
}

void AdbService::release() {}
