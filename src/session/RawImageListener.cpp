#include "session/RawImageListener.h"

#include "session/DispatchService.h"

RawImageListener::RawImageListener() = default;

RawImageListener::~RawImageListener()
{
    stopListening();
}

void RawImageListener::listenTo(DispatchService* dispatch)
{
    stopListening();
    if (!dispatch)
        return;
    dispatcher.store(dispatch);
    dispatch->addListener(this);
    listening = true;
}

void RawImageListener::stopListening()
{
    // Cleared before the list is locked: a pass that holds the lock skips the listener from now
    // on, and the removal below waits for that pass to end.
    if (!listening.exchange(false))
        return;
    // Null when the dispatcher went first: there is nothing left to unregister from.
    if (DispatchService* dispatch = dispatcher.exchange(nullptr)) {
        while (dispatch->removeListener(this)) { }
    }
}

void RawImageListener::requestFrame()
{
    wantFrame.store(true);
    if (DispatchService* dispatch = dispatcher.load())
        dispatch->requestFrame();
}
