#include "ModuleService.h"

#include "ModuleSocket.h"

ModuleService::ModuleService() = default;

ModuleService::~ModuleService()
{
    delete moduleSocket;
    qInfo("Receive ModuleService destructor");
}

void ModuleService::connectToServer(QString name)
{
    // The module client comes with the plug-in module work; nothing calls it yet.
    qInfo("ModuleService::connectToServer(%s): module client not available", qPrintable(name));
}
