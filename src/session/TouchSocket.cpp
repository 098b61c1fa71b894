#include "session/TouchSocket.h"

#include <QTcpSocket>

TouchSocket::TouchSocket(QObject* parent)
    : AbsSocket(FrameFormat::kMaxTouchPayload)
{
    tcpSocket = new QTcpSocket(parent);
    // Qt applies socket options only to a socket that has a connection; every new connection
    // (the channel reconnects itself) gets the option again.
    QTcpSocket* tcp = tcpSocket;
    QObject::connect(tcp, &QTcpSocket::connected, tcp,
        [tcp] { tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
}

TouchSocket::~TouchSocket()
{
    qInfo("Receive touchSocket destructor");
}
