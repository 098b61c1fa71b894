#include "RawImageListener.h"

#include "DispatchService.h"
#include "ServiceManager.h"

RawImageListener::RawImageListener()
{
    ServiceManager::getInstance()->getDispatchService()->addListener(this);
}

RawImageListener::~RawImageListener()
{
    // Never rebuild the registry from a destructor: a listener that outlives it has nothing to
    // unregister from.
    if (ServiceManager* registry = ServiceManager::existingInstance())
        registry->getDispatchService()->removeListener(this);
}
