#include "TouchService.h"

TouchService::TouchService() = default;

TouchService::~TouchService()
{
    qInfo("Receive TouchService destructor");
}
