/*
 * Forwards each blocking wait and query to a QTcpSocket created in the constructor; reconnect()
 * dials again with the address and port the object already holds.
 */
#include "session/VideoSocket.h"

#include <QTcpSocket>

VideoSocket::VideoSocket(QObject* parent)
    : AbsSocket(FrameFormat::kMaxVideoPayload)
{
    tcpSocket = new QTcpSocket(parent);
}

VideoSocket::~VideoSocket()
{
    qInfo("Receive VideoSocket destructor");
}

bool VideoSocket::waitForConnected(int msecs)
{
    return tcpSocket->waitForConnected(msecs);
}

bool VideoSocket::waitForReadyRead(int msecs)
{
    return tcpSocket->waitForReadyRead(msecs);
}

qint64 VideoSocket::bytesAvailable() const
{
    return tcpSocket->bytesAvailable();
}

QAbstractSocket::SocketState VideoSocket::state() const
{
    return tcpSocket->state();
}

QString VideoSocket::errorString() const
{
    return tcpSocket->errorString();
}

void VideoSocket::reconnect()
{
    // abort() drops pending data and leaves the socket unconnected at once, the state
    // connectToHost() needs.
    tcpSocket->abort();
    tcpSocket->connectToHost(address, port, QIODevice::ReadWrite);
}
