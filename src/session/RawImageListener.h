#pragma once

#include <QImage>
#include <atomic>

class DispatchService;

// A consumer of still frames of the phone's screen. Whoever builds it hands it the dispatch
// service to listen to (listenTo); it asks for a frame with requestFrame() and receives it in
// updateRawImage().
class RawImageListener
{
public:
    RawImageListener();
    virtual ~RawImageListener();

    RawImageListener(const RawImageListener&) = delete;
    RawImageListener& operator=(const RawImageListener&) = delete;

    // Registers with `dispatch`, after leaving the dispatcher listened to before; null only
    // leaves. A dispatcher that goes away first lets its listeners go by itself.
    void listenTo(DispatchService* dispatch);

    // Asks for the next still. Any thread; the conversion and the delivery run in the calling
    // thread, or in the thread of a pass already under way. Without a dispatcher the request
    // stands until one delivers.
    void requestFrame();

    // Receives a square RGBA image whose top-left width x height pixels hold the picture. Called
    // in the delivering thread, which need not be the listener's: widgets get the image through a
    // queued hand-over, never a blocking one (the GUI thread may be waiting for this pass to end
    // before it can unregister a listener). Must clear the wants-frame flag.
    virtual void updateRawImage(QImage image, uint width, uint height) = 0;

    bool wantsFrame() const { return wantFrame.load(); }
    // False once the listener has started to unregister: no pass that has not yet reached it
    // calls it any more.
    bool isListening() const { return listening.load(); }

protected:
    // Unregisters now; idempotent, and also done by this base's destructor. A listener whose
    // updateRawImage reads its own members calls it first in its destructor: it returns once no
    // pass in any thread is delivering, and no later pass calls the listener.
    void stopListening();

    std::atomic<bool> wantFrame {false};

private:
    // A pass clears the flag before it delivers, so a request made during the delivery counts;
    // a dispatcher that goes forgets itself in its listeners.
    friend class DispatchService;

    std::atomic<DispatchService*> dispatcher {nullptr};
    std::atomic<bool> listening {false};
};
