/*
 * Forwards state, errors and blocking waits to the QTcpSocket made in the constructor, and can
 * dial the same peer again.
 */
#include "session/AudioSocket.h"

#include <QTcpSocket>

AudioSocket::AudioSocket(QObject* parent)
    : AbsSocket(FrameFormat::kMaxAudioPayload)
{
    tcpSocket = new QTcpSocket(parent);
}

AudioSocket::~AudioSocket()
{
    qInfo("Receive AudioSocket destructor");
}

QAbstractSocket::SocketState AudioSocket::state() const
{
    return tcpSocket->state();
}

QString AudioSocket::errorString() const
{
    return tcpSocket->errorString();
}

qint64 AudioSocket::bytesAvailable() const
{
    return tcpSocket->bytesAvailable();
}

bool AudioSocket::waitForReadyRead(int msecs)
{
    return tcpSocket->waitForReadyRead(msecs);
}

void AudioSocket::reconnect()
{
    // connectToHost() refuses a socket that is still connecting or connected; abort() makes it
    // unconnected at once.
    tcpSocket->abort();
    tcpSocket->connectToHost(address, port, QIODevice::ReadWrite);
}
