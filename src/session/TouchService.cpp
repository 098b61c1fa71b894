#include "session/TouchService.h"

#include "core/Global.h"
#include "proto/VXProto.pb.h"
#include "session/RecorderHook.h"

#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <exception>
#include <limits>

namespace {

// While a reconnection is under way the frames wait; a drag can add many, so keep a bound.
constexpr int kMaxPendingFrames = 512;

int scaled(int value, int target, int source)
{
    const qint64 result = qint64(value) * target / source;
    return int(
        qBound<qint64>(std::numeric_limits<int>::min(), result, std::numeric_limits<int>::max()));
}

// A fraction of a size back to pixels, truncated toward zero. A product that rounding left just
// short of a whole pixel (39 / 1080 * 1080 gives 38.99999...) counts as that pixel, so a point
// sent as a fraction lands where it was taken; a script's absurd fraction is held to int.
int pixelOf(double ratio, int size)
{
    constexpr double kSlack = 1e-6;
    const double value = ratio * size;
    const double nudged = value + (value < 0 ? -kSlack : kSlack);
    return int(qBound<double>(std::numeric_limits<int>::min(), nudged,
        std::numeric_limits<int>::max()));
}

double ratioOf(int value, int size)
{
    if (value < 0)
        return -1.0;
    return size > 0 ? double(value) / size : 0.0;
}

} // namespace

TouchService::TouchService()
{
    for (int& pointer : mPointers)
        pointer = -1;
    QTcpSocket* tcp = mSocket.getSocket();
    connect(tcp, &QTcpSocket::connected, this, &TouchService::flushPending);
    connect(tcp, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            dropPending();
    });
}

TouchService::~TouchService()
{
    qInfo("Receive TouchService destructor");
    mSocket.getSocket()->disconnect(this);
}

void TouchService::init(QHostAddress address, int port)
{
    // Also a connection still being made is dropped: a second attempt on it is refused by Qt.
    if (mSocket.getSocket()->state() != QAbstractSocket::UnconnectedState)
        mSocket.release();
    mAddress = address;
    // A port outside 0 to 65535 (from the box) leaves the channel without a peer.
    mPort = port > 0 && port <= 0xffff ? static_cast<quint16>(port) : 0;
    mPending.clear();
    qInfo("Init Touch service on %s:%d", qPrintable(address.toString()), port);
    mSocket.init("TouchService", mAddress, mPort);
}

void TouchService::setMonitorGeometry(const QRect& geometry)
{
    mOriginX = geometry.left();
    mOriginY = geometry.top();
    mSrcWidth = geometry.width();
    mSrcHeight = geometry.height();
    qInfo("setMonitorGeometry [%d, %d: %d x %d]", geometry.left(), geometry.top(), geometry.width(),
        geometry.height());
}

QRect TouchService::monitorGeometry() const
{
    return QRect(mOriginX, mOriginY, mSrcWidth, mSrcHeight);
}

void TouchService::setPhoneSize(int width, int height)
{
    mSrcWidth = width;
    mSrcHeight = height;
}

void TouchService::setTouchSize(int width, int height)
{
    mDstWidth = width;
    mDstHeight = height;
    if (gIsEmulator)
        return;
    QByteArray payload(10, Qt::Uninitialized);
    qToBigEndian<quint16>(quint16(TouchMsgType::Size), payload.data());
    qDebug("Fill type");
    qToBigEndian<quint32>(quint32(width), payload.data() + 2);
    qDebug("Fill width");
    qToBigEndian<quint32>(quint32(height), payload.data() + 6);
    qDebug("Fill height");
    post(payload, false);
}

void TouchService::setRotation(int landscape, int rotation)
{
    mLandscape = landscape;
    mRotation = rotation;
}

void TouchService::setRecorderHook(RecorderHook* hook)
{
    mRecorderHook = hook;
}

void TouchService::clampToDisplay(int* x, int* y) const
{
    const int width = mSrcWidth;
    const int height = mSrcHeight;
    *x = qBound(0, *x - mOriginX, qMax(0, width));
    *y = qBound(0, *y - mOriginY, qMax(0, height));
}

void TouchService::rematchCord(int* x, int* y) const
{
    if (*x < 0 && *y < 0)
        return;
    const int landscape = mLandscape;
    const int rotation = mRotation;
    const int dstWidth = mDstWidth;
    const int dstHeight = mDstHeight;
    const int srcWidth = mSrcWidth;
    const int srcHeight = mSrcHeight;
    qDebug("rematchCord +++ %d, %d (%d) degree %d", *x, *y, landscape, rotation);
    qDebug("rematchCord rotate %d, mDstWidth (%d), mSrcWidth (%d)", rotation, dstWidth, srcWidth);
    const int targetWidth = landscape ? dstHeight : dstWidth;
    const int targetHeight = landscape ? dstWidth : dstHeight;
    qDebug(
        "rematchCord rotate %d, tmpWidth (%d), tmpHeigh (%d)", rotation, targetWidth, targetHeight);
    // Callers drop touches while the source size is unknown; never divide by it.
    if (srcWidth <= 0 || srcHeight <= 0)
        return;
    int px = scaled(*x, targetWidth, srcWidth);
    int py = scaled(*y, targetHeight, srcHeight);
    // On the ADB road the phone-side server applies the rotation itself.
    if (!gIsEmulator) {
        const int tx = px;
        const int ty = py;
        switch (rotation) {
        case 1:
            px = dstWidth - ty;
            py = tx;
            break;
        case 2:
            px = dstWidth - tx;
            py = dstHeight - ty;
            break;
        case 3:
            px = ty;
            py = dstHeight - tx;
            break;
        default:
            break;
        }
    }
    *x = px;
    *y = py;
    qDebug("rematchCord --- %d, %d", *x, *y);
}

int TouchService::assignPointer(int action, int code)
{
    QMutexLocker lock(&mMutex);
    int id = -1;
    if (action == TOUCH_ACTION_DOWN) {
        if (mTouchCurrentIndex < 0) {
            qInfo("mTouchCurrentIndex 1 is %d", mTouchCurrentIndex);
            mTouchCurrentIndex = 0;
        }
        id = mTouchCurrentIndex++;
        mPointers[code] = id;
    } else if (action == TOUCH_ACTION_UP) {
        id = mPointers[code];
        mPointers[code] = -1;
        if (--mTouchCurrentIndex < 0) {
            qInfo("mTouchCurrentIndex 2 is %d", mTouchCurrentIndex);
            mTouchCurrentIndex = 0;
        }
    } else {
        id = mPointers[code];
    }
    return id;
}

int TouchService::touchCount() const
{
    QMutexLocker lock(&mMutex);
    return mTouchCurrentIndex;
}

void TouchService::sendTouchAction(int action, int x, int y, int code, QString text)
{
    // 1. The recorder sees every action first, also one dropped below.
    RecorderHook* recorder = mRecorderHook.load();
    if (recorder && recorder->isRecording())
        recorder->recordEvent(action, ratioOf(x, mSrcWidth), ratioOf(y, mSrcHeight), code, text);

    // 2. Keys and texts (both coordinates negative) need no size; a touch does.
    if ((x >= 0 || y >= 0) && (mSrcWidth <= 0 || mSrcHeight <= 0)) {
        qInfo("TouchService: display size unknown, action %d dropped", action);
        return;
    }
    rematchCord(&x, &y);

    // 3. Pointer id.
    if (x >= 0 && y >= 0 && action < kTouchActionFirstSpecial) {
        if (code < 0 || code >= TouchCode::PointerSlots) {
            qWarning("TouchService: touch code %d out of range, action %d dropped", code, action);
            return;
        }
        const int id = assignPointer(action, code);
        if (id < 0)
            return;
        code = id;
    }

    // 4. The message; the text only travels with code 5 on a text-like action.
    bean::TouchAction message;
    message.set_action(action);
    message.set_x(x);
    message.set_y(y);
    message.set_code(code);
    if (code == TouchCode::Text && (action >= kTouchActionFirstSpecial || x < 0 || y < 0))
        message.set_text(text.toUtf8().toStdString());

    // 5. Payload: the type, then the encoded message.
    QByteArray payload;
    try {
        const size_t size = message.ByteSizeLong();
        payload.resize(2 + int(size));
        qToBigEndian<quint16>(quint16(TouchMsgType::Action), payload.data());
        if (!message.SerializePartialToArray(payload.data() + 2, int(size))) {
            qWarning("TouchService: cannot encode action %d", action);
            return;
        }
    } catch (const std::exception& error) {
        qWarning("TouchService: cannot encode action %d: %s", action, error.what());
        return;
    }

    // 6. and 7. Reconnect when needed, then send.
    post(payload, true);
}

void TouchService::sendTouch(int action, int x, int y, int code)
{
    sendTouchAction(action, x, y, code, QString());
}

void TouchService::sendTouchByRatio(int action, double xRatio, double yRatio, int code)
{
    sendTouch(action, pixelOf(xRatio, mSrcWidth), pixelOf(yRatio, mSrcHeight), code);
}

void TouchService::sendTouchByRatioText(
    int action, double xRatio, double yRatio, int code, QString text)
{
    sendTouchAction(action, pixelOf(xRatio, mSrcWidth), pixelOf(yRatio, mSrcHeight), code, text);
}

void TouchService::sendInputText(QString text)
{
    sendTouchAction(TOUCH_ACTION_TEXT, -1, -1, TouchCode::Text, text);
}

void TouchService::sendWheel(int x, int y, int delta)
{
    sendTouchAction(delta > 0 ? TOUCH_ACTION_WHEEL_UP : TOUCH_ACTION_WHEEL_DOWN, x, y,
        TouchCode::Wheel, QString());
}

int TouchService::scrollAction(int delta) const
{
    const bool up = delta > 0;
    if (gIsEmulator)
        return up ? TOUCH_ACTION_SCROLL_UP : TOUCH_ACTION_SCROLL_DOWN;
    switch (mRotation) {
    case 1:
        return up ? TOUCH_ACTION_SCROLL_LEFT : TOUCH_ACTION_SCROLL_RIGHT;
    case 2:
        return up ? TOUCH_ACTION_SCROLL_DOWN : TOUCH_ACTION_SCROLL_UP;
    case 3:
        return up ? TOUCH_ACTION_SCROLL_RIGHT : TOUCH_ACTION_SCROLL_LEFT;
    default:
        return up ? TOUCH_ACTION_SCROLL_UP : TOUCH_ACTION_SCROLL_DOWN;
    }
}

void TouchService::sendScroll(int x, int y, int delta)
{
    sendTouchAction(scrollAction(delta), x, y, TouchCode::Wheel, QString());
}

void TouchService::post(const QByteArray& payload, bool reconnect)
{
    QTcpSocket* tcp = mSocket.getSocket();
    if (tcp->thread() == QThread::currentThread()) {
        deliver(payload, reconnect);
        return;
    }
    // Queued to the socket's thread: events from one sender keep their order.
    QMetaObject::invokeMethod(
        tcp, [this, payload, reconnect] { deliver(payload, reconnect); }, Qt::QueuedConnection);
}

bool TouchService::hasPeer() const
{
    return !mAddress.isNull() && mPort != 0;
}

void TouchService::deliver(const QByteArray& payload, bool reconnect)
{
    QTcpSocket* tcp = mSocket.getSocket();
    if (!reconnect) {
        // The touch size goes out only on a live channel and is not repeated later.
        if (mSocket.isConnected())
            mSocket.send(payload);
        return;
    }
    if (tcp->state() == QAbstractSocket::ConnectedState) {
        flushPending();
        mSocket.send(payload);
        return;
    }
    if (!hasPeer()) {
        qDebug("TouchService: no phone yet, action dropped");
        return;
    }
    const QAbstractSocket::SocketState state = tcp->state();
    if (state != QAbstractSocket::HostLookupState && state != QAbstractSocket::ConnectingState) {
        // Connect again without waiting here: the frame follows once the connection is up,
        // so a drag on a dead channel never freezes the window.
        mSocket.isConnected(); // logs the state the channel was found in
        qInfo("TouchService reconnecting when writing..");
        mSocket.release();
        mPending.clear();
        mPendingOverflow = false;
        mSocket.init("TouchService", mAddress, mPort);
    }
    // A connection attempt can end at once, made or refused, before any event.
    if (tcp->state() == QAbstractSocket::ConnectedState) {
        flushPending();
        mSocket.send(payload);
        return;
    }
    if (mPending.size() >= kMaxPendingFrames) {
        if (!mPendingOverflow)
            qInfo("TouchService: %d actions wait for the connection, later ones dropped",
                kMaxPendingFrames);
        mPendingOverflow = true;
        return;
    }
    mPending.append(payload);
    if (tcp->state() == QAbstractSocket::UnconnectedState)
        dropPending();
}

void TouchService::flushPending()
{
    const QList<QByteArray> frames = mPending;
    mPending.clear();
    mPendingOverflow = false;
    for (const QByteArray& frame : frames)
        mSocket.send(frame);
}

void TouchService::dropPending()
{
    if (mPending.isEmpty())
        return;
    qInfo("TouchService: connection failed, %d actions dropped", int(mPending.size()));
    mPending.clear();
    mPendingOverflow = false;
}
