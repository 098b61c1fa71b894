#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <atomic>

class RawImageListener;
class VideoService;

// Keeps the still-frame consumers and serves their requests: a request converts the decoder's
// newest kept picture in the requesting thread, and that one conversion is delivered at once to
// every listener waiting at that moment.
//
// Threads: listeners register and unregister on any thread (in practice the GUI thread); a pass
// runs in the thread whose request started it and holds the listener lock while it delivers, so
// unregistering waits for a pass that is under way and a listener is never called once gone.
class DispatchService : public QObject
{
    Q_OBJECT
public:
    DispatchService();
    // Listeners still registered are let go: they unregister from nothing afterwards.
    ~DispatchService() override;

    // The video service whose decoder keeps the stills; handed in by whoever builds the
    // services, and taken back (null) before it goes.
    void setVideoService(VideoService* video);

    void addListener(RawImageListener* listener);
    // Removes the first entry of `listener`; false when there was none.
    bool removeListener(RawImageListener* listener);
    int listenerCount() const;

    // Hooks the decoder's still frames up to the listeners; called when the session starts.
    // Before that no request converts anything.
    void start();
    bool isStarted() const { return started.load(); }

    // Counts a request and, unless a pass is already under way, runs passes in this thread until
    // every request counted has had one (RawImageListener::requestFrame sets the flag first).
    void requestFrame();
    // Requests not yet answered by a pass; 0 whenever no request is being served.
    int pendingRequests() const { return requestCounter.load(); }

    // The decoder's frame copy, counted: on with the first enable, off with the last disable.
    void enableCopy();
    void disableCopy();

public slots:
    // One delivery pass, in the thread that converted the picture.
    void updateRawImageSlot(QImage srcImage, uint imgWidth, uint imgHeight);

private:
    std::atomic<VideoService*> video {nullptr};
    mutable QRecursiveMutex listenerMutex;
    QList<RawImageListener*> listeners;
    std::atomic<int> requestCounter {0};
    std::atomic<bool> started {false};
};
