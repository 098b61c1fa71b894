/*
 * Creates the command channel's TCP socket and logs when the channel is destroyed.
 */
#include "session/CmdSocket.h"

#include <QTcpSocket>

CmdSocket::CmdSocket(QObject* parent)
    : AbsSocket(FrameFormat::kMaxCommandPayload)
{
    tcpSocket = new QTcpSocket(parent);
}

CmdSocket::~CmdSocket()
{
    qInfo("Receive CmdSocket destructor");
}
