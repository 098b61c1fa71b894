/*
 * Creates the channel's QTcpSocket, parented to the given object, not to the TextSocket.
 */
#include "session/TextSocket.h"

#include <QTcpSocket>

TextSocket::TextSocket(QObject* parent)
    : AbsSocket(FrameFormat::kMaxTextPayload)
{
    tcpSocket = new QTcpSocket(parent);
}

TextSocket::~TextSocket()
{
    qInfo("Receive TextSocket destructor");
}
