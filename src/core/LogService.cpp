#include "LogService.h"

LogService::LogService() = default;

LogService::~LogService()
{
    qInfo("Receive LogService destructor");
}
