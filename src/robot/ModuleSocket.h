#pragma once

#include "AbsSocket.h"

class QTcpSocket;

// Socket of the plug-in module channel.
class ModuleSocket : public AbsSocket
{
    Q_OBJECT
public:
    explicit ModuleSocket(QObject* parent = nullptr);
    ~ModuleSocket() override;

    QTcpSocket* socket() const { return tcpSocket; }
    // Waits up to 1000 ms for the connection; returns whether it is connected.
    bool waitConnected();
};
