#pragma once

#include "core/AbsSocket.h"

class QTcpSocket;

// Socket of the touch and key channel. Small frames must leave at once, so the low-delay
// option is switched on.
class TouchSocket : public AbsSocket
{
    Q_OBJECT
public:
    explicit TouchSocket(QObject* parent = nullptr);
    ~TouchSocket() override;

    QTcpSocket* getSocket() const { return tcpSocket; }
};
