#include "CmdService.h"

CmdService::CmdService() = default;

CmdService::~CmdService()
{
    qInfo("Receive CmdService destructor");
}
