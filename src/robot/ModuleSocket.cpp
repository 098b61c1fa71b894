/*
 * Gives the channel socket base its payload limit and a TCP socket parented to the caller's
 * object.
 */
#include "robot/ModuleSocket.h"

#include <QTcpSocket>

ModuleSocket::ModuleSocket(QObject* parent)
    : AbsSocket(FrameFormat::kMaxModulePayload)
{
    tcpSocket = new QTcpSocket(parent);
}

ModuleSocket::~ModuleSocket()
{
    qInfo("Receive ModuleSocket destructor");
}
