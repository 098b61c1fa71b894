#pragma once

#include "core/AbsSocket.h"

class QTcpSocket;

// Socket of the text channel to the phone's input method (board road only).
class TextSocket : public AbsSocket
{
    Q_OBJECT
public:
    explicit TextSocket(QObject* parent = nullptr);
    ~TextSocket() override;

    QTcpSocket* getSocket() const { return tcpSocket; }
};
