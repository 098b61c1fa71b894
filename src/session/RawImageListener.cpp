#include "session/RawImageListener.h"

#include "core/ServiceManager.h"
#include "session/DispatchService.h"

RawImageListener::RawImageListener()
{
    ServiceManager::getInstance()->getDispatchService()->addListener(this);
    listening = true;
}

RawImageListener::~RawImageListener()
{
    stopListening();
}

void RawImageListener::stopListening()
{
    // Cleared before the list is locked: a pass that holds the lock skips the listener from now
    // on, and the removal below waits for that pass to end.
    if (!listening.exchange(false))
        return;
    // Never rebuild the registry from a destructor: a listener that outlives it has nothing to
    // unregister from.
    if (ServiceManager* registry = ServiceManager::existingInstance()) {
        DispatchService* dispatch = registry->getDispatchService();
        while (dispatch->removeListener(this)) { }
    }
}

void RawImageListener::requestFrame()
{
    wantFrame.store(true);
    if (ServiceManager* registry = ServiceManager::existingInstance())
        registry->getDispatchService()->requestFrame();
}
