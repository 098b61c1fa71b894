#include "ModuleSocket.h"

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

bool ModuleSocket::waitConnected()
{
    if (!tcpSocket->waitForConnected(1000))
        qInfo("error is %d", static_cast<int>(tcpSocket->error()));
    qInfo("The TCP state is: %d", static_cast<int>(tcpSocket->state()));
    return tcpSocket->state() == QAbstractSocket::ConnectedState;
}
