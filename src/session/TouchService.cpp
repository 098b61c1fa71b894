#include "TouchService.h"

TouchService::TouchService() = default;

TouchService::~TouchService()
{
    qInfo("Receive TouchService destructor");
}

void TouchService::init(QHostAddress address, int port)
{
    mAddress = address;
    mPort = port;
    qInfo("TouchService init at %s:%d", qPrintable(address.toString()), port);
}

void TouchService::setMonitorGeometry(const QRect& geometry)
{
    mMonitor = geometry;
}
