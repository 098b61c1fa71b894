#pragma once

#include <QImage>
#include <atomic>

// A consumer of still frames. Registers with the dispatch service for its whole lifetime.
class RawImageListener
{
public:
    RawImageListener();
    virtual ~RawImageListener();

    RawImageListener(const RawImageListener&) = delete;
    RawImageListener& operator=(const RawImageListener&) = delete;

    // Receives a square RGBA image whose top-left width x height pixels hold the picture.
    // Called in the delivering thread; must clear the wants-frame flag.
    virtual void updateRawImage(QImage image, uint width, uint height) = 0;

    bool wantsFrame() const { return wantFrame.load(); }

protected:
    std::atomic<bool> wantFrame { false };
};
