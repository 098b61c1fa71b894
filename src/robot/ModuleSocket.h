#pragma once

#include "core/AbsSocket.h"

class QTcpSocket;

// Socket of the module client: the channel socket base with its own TCP socket, owned by the
// module service.
class ModuleSocket : public AbsSocket
{
    Q_OBJECT
public:
    explicit ModuleSocket(QObject* parent = nullptr);
    ~ModuleSocket() override;

    QTcpSocket* socket() const { return tcpSocket; }
};
