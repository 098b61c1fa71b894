#include "AbsSocket.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {
constexpr int kSendWaitMs = 30000;
constexpr int kRetryIntervalMs = 1000;
} // namespace

AbsSocket::AbsSocket(qint32 maxPayload)
    : QObject(nullptr)
    , retryTimer(new QTimer)
    , maxPayloadBytes(maxPayload)
{
}

AbsSocket::~AbsSocket()
{
    qInfo("Receive AbsSocket destructor");
    delete tcpSocket;
    delete retryTimer;
}

void AbsSocket::init(const char* name, const QHostAddress& peer, quint16 peerPort)
{
    qInfo("%s Socket init at %s:%d +++", name, qPrintable(peer.toString()), peerPort);
    address = peer;
    port = peerPort;
    connect(retryTimer, &QTimer::timeout, this, &AbsSocket::tryConnect);
    if (tcpSocket) {
        connect(tcpSocket, &QTcpSocket::connected, this, &AbsSocket::socketConnected);
        tcpSocket->connectToHost(address, port, QIODevice::ReadWrite);
    }
    qInfo("%s Socket init ---", name);
}

void AbsSocket::release()
{
    qInfo("AbsSocket::release()");
    retryTimer->stop();
    if (tcpSocket)
        tcpSocket->abort();
}

int AbsSocket::send(const QByteArray& payload)
{
    if (!tcpSocket) {
        qInfo("write length %d fail", payload.size());
        return -1;
    }
    QThread* owner = tcpSocket->thread();
    if (owner == QThread::currentThread() || !owner || !owner->isRunning())
        return sendInSocketThread(payload);
    // A Qt socket is only used from its own thread: hand the frame over and wait for the result.
    int result = -1;
    QMetaObject::invokeMethod(
        tcpSocket, [this, &payload, &result] { result = sendInSocketThread(payload); },
        Qt::BlockingQueuedConnection);
    return result;
}

int AbsSocket::sendInSocketThread(const QByteArray& payload)
{
    QMutexLocker lock(&writeMutex);
    const QByteArray frame = FrameFormat::encode(payload);
    // Writing to a closed device is a failed write, not a reason for Qt to complain.
    const qint64 written = tcpSocket->isOpen() ? tcpSocket->write(frame) : -1;
    if (written < 0)
        qInfo("write length %d fail", payload.size());
    if (tcpSocket->state() == QAbstractSocket::ConnectedState)
        tcpSocket->waitForBytesWritten(kSendWaitMs);
    tcpSocket->flush();
    return static_cast<int>(written);
}

int AbsSocket::getReceiveSize()
{
    if (!tcpSocket)
        return 0;
    return FrameFormat::readHeader(tcpSocket, port, maxPayloadBytes);
}

int AbsSocket::readFully(char* buffer, int count)
{
    QMutexLocker lock(&readMutex);
    if (!tcpSocket || count <= 0)
        return 0;
    return FrameFormat::readAvailable(tcpSocket, buffer, count);
}

bool AbsSocket::isConnected()
{
    const int state = tcpSocket ? static_cast<int>(tcpSocket->state()) : 0;
    if (state == QAbstractSocket::ConnectedState)
        return true;
    qInfo("tcpSocket state is %d", state);
    return false;
}

void AbsSocket::discardInput()
{
    if (tcpSocket)
        FrameFormat::drain(tcpSocket);
}

void AbsSocket::socketConnected()
{
    qInfo("Socket connected at port: %d", port);
}

void AbsSocket::tryConnect()
{
    qInfo("tryConnect: %s : %d", qPrintable(address.toString()), port);
    retryTimer->start(kRetryIntervalMs);
    if (!tcpSocket)
        return;
    tcpSocket->abort();
    tcpSocket->close();
    tcpSocket->connectToHost(address, port, QIODevice::ReadWrite);
}
