#include "core/AbsSocket.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <utility>

namespace {
constexpr int kRetryIntervalMs = 1000;
} // namespace

AbsSocket::AbsSocket(qint32 maxPayload)
    : QObject(nullptr)
    , retryTimer(new QTimer)
    , maxPayloadBytes(maxPayload)
{ }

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
    // A channel that reconnects calls init again: each handler stays connected once, or every
    // later connection would run it once per reconnection made so far.
    connect(retryTimer, &QTimer::timeout, this, &AbsSocket::tryConnect, Qt::UniqueConnection);
    if (tcpSocket) {
        connect(tcpSocket, &QTcpSocket::connected, this, &AbsSocket::socketConnected,
            Qt::UniqueConnection);
        connect(tcpSocket, &QTcpSocket::bytesWritten, this, &AbsSocket::socketBytesWritten,
            Qt::UniqueConnection);
        tcpSocket->connectToHost(address, port, QIODevice::ReadWrite);
    }
    qInfo("%s Socket init ---", name);
}

void AbsSocket::release()
{
    qInfo("AbsSocket::release()");
    retryTimer->stop();
    {
        QMutexLocker lock(&writeMutex);
        handedOver.clear();
    }
    if (tcpSocket)
        tcpSocket->abort();
}

int AbsSocket::send(const QByteArray& payload)
{
    if (!tcpSocket) {
        qInfo("write length %d fail", payload.size());
        return -1;
    }
    const QByteArray frame = FrameFormat::encode(payload);
    QThread* owner = tcpSocket->thread();
    if (owner == QThread::currentThread()) {
        QMutexLocker lock(&writeMutex);
        // Frames other threads handed over earlier go first.
        writeHandedOver();
        return writeFrame(frame);
    }
    if (!owner || !owner->isRunning()) {
        qInfo("write length %d fail", payload.size());
        return -1;
    }
    // A Qt socket is only used from its own thread: the frame waits there for its turn, and the
    // caller does not wait at all.
    QMutexLocker lock(&writeMutex);
    handedOver.append(frame);
    if (!handOverPosted) {
        handOverPosted = true;
        QMetaObject::invokeMethod(
            tcpSocket, [this] { writeQueued(); }, Qt::QueuedConnection);
    }
    return frame.size();
}

void AbsSocket::flush()
{
    if (!tcpSocket)
        return;
    {
        QMutexLocker lock(&writeMutex);
        writeHandedOver();
    }
    // Outside the lock: a flush may report written bytes or a failed connection at once.
    tcpSocket->flush();
}

int AbsSocket::writeFrame(const QByteArray& frame)
{
    // Writing to a closed device is a failed write, not a reason for Qt to complain. The write
    // only fills the socket's buffer; it emits nothing, so no handler runs inside it.
    const qint64 written = tcpSocket->isOpen() ? tcpSocket->write(frame) : -1;
    if (written < 0)
        qInfo("write length %d fail", frame.size() - FrameFormat::kHeaderSize);
    return static_cast<int>(written);
}

void AbsSocket::writeHandedOver()
{
    if (handedOver.isEmpty())
        return;
    const QList<QByteArray> frames = std::exchange(handedOver, {});
    for (const QByteArray& frame : frames)
        writeFrame(frame);
}

void AbsSocket::writeQueued()
{
    QMutexLocker lock(&writeMutex);
    handOverPosted = false;
    writeHandedOver();
}

void AbsSocket::socketBytesWritten()
{
    if (tcpSocket->bytesToWrite() > 0)
        return;
    {
        QMutexLocker lock(&writeMutex);
        // More frames are on their way from another thread; their write reports again.
        if (!handedOver.isEmpty())
            return;
    }
    emit emitAllWritten();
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

FrameReader::Status AbsSocket::readFrame(FrameReader& reader)
{
    QMutexLocker lock(&readMutex);
    if (!tcpSocket)
        return FrameReader::Status::NeedMore;
    return reader.read(tcpSocket);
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
