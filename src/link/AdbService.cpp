#include "AdbService.h"

AdbService::AdbService() = default;

AdbService::~AdbService()
{
    qInfo("Receive AdbService destructor");
}

void AdbService::release() {}
