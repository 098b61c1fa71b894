#pragma once

#include "session/TouchProtocol.h"
#include "session/TouchSocket.h"

class RecorderHook;

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <atomic>

// The touch and key channel: every touch, key, wheel turn, scroll and input-method text sent
// to the phone. An action is handed to the script recorder while it records, remapped from
// display pixels to the phone's touch panel, given its pointer id and written as one
// bean.TouchAction frame. A write that finds the channel down connects again first.
//
// Threads: the GUI thread and the script runner's thread send at the same time. The remap and
// the pointer table run in the caller's thread; the frame itself is handed to the socket's
// thread (the GUI thread) in the caller's order, so the socket is only ever used from there and
// a reconnection never blocks the caller.
class TouchService : public QObject
{
    Q_OBJECT
public:
    TouchService();
    ~TouchService() override;

    void init(QHostAddress address, int port);
    void setMonitorGeometry(const QRect& geometry);
    QRect monitorGeometry() const;
    void setPhoneSize(int width, int height);
    void setTouchSize(int width, int height);
    void setRotation(int landscape, int rotation);
    // Who hears every action first while a script is recorded; null for nobody. The hook must
    // outlive the service or be taken back first.
    void setRecorderHook(RecorderHook* hook);

    // Makes a window point relative to the display rectangle and clamps it into it (the upper
    // bound is the size itself).
    void clampToDisplay(int* x, int* y) const;
    // Display pixels to touch-panel coordinates; keys and texts (both negative) stay as they are.
    void rematchCord(int* x, int* y) const;

    void sendTouchAction(int action, int x, int y, int code, QString text);
    void sendTouch(int action, int x, int y, int code);
    void sendTouchByRatio(int action, double xRatio, double yRatio, int code);
    void sendTouchByRatioText(int action, double xRatio, double yRatio, int code, QString text);
    void sendInputText(QString text);
    void sendWheel(int x, int y, int delta);
    void sendScroll(int x, int y, int delta);

    // The scroll action for a wheel delta on the current road and rotation.
    int scrollAction(int delta) const;
    // The number of touches currently down.
    int touchCount() const;
    TouchSocket* touchSocket() { return &mSocket; }

private:
    // Pointer id for one touch, or -1 when the action is dropped. Under the mutex.
    int assignPointer(int action, int code);
    // Hands a payload to the socket's thread; with `reconnect` a dead channel is connected again.
    void post(const QByteArray& payload, bool reconnect);
    // Socket's thread only.
    void deliver(const QByteArray& payload, bool reconnect);
    void flushPending();
    void dropPending();
    bool hasPeer() const;

    std::atomic<int> mSrcWidth {0};
    std::atomic<int> mSrcHeight {0};
    std::atomic<int> mOriginX {0};
    std::atomic<int> mOriginY {0};
    std::atomic<int> mDstWidth {0};
    std::atomic<int> mDstHeight {0};
    std::atomic<int> mLandscape {0};
    std::atomic<int> mRotation {0};
    std::atomic<RecorderHook*> mRecorderHook {nullptr};

    mutable QMutex mMutex;
    int mPointers[TouchCode::PointerSlots];
    int mTouchCurrentIndex = 0;

    QHostAddress mAddress;
    quint16 mPort = 0;
    TouchSocket mSocket;
    // Frames written while a reconnection is under way; sent in order once it is up.
    QList<QByteArray> mPending;
    bool mPendingOverflow = false;
};
