#pragma once

#include "core/AbsSocket.h"

class QTcpSocket;

// The command channel's socket: the frame layer of AbsSocket with the channel's length limit.
class CmdSocket : public AbsSocket
{
    Q_OBJECT
public:
    // `parent` becomes the Qt parent of the TCP socket (the socket object itself has none).
    explicit CmdSocket(QObject* parent);
    ~CmdSocket() override;

    QTcpSocket* getSocket() const { return tcpSocket; }
};
