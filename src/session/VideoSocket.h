#pragma once

#include "core/AbsSocket.h"

#include <QAbstractSocket>

// Socket of the video channel. It is created, read and deleted on the video thread, which has no
// event loop: every wait below blocks that thread only.
class VideoSocket : public AbsSocket
{
    Q_OBJECT
public:
    explicit VideoSocket(QObject* parent = nullptr);
    ~VideoSocket() override;

    bool waitForConnected(int msecs);
    // Returns as soon as new bytes are buffered, or false after `msecs` or on a closed socket.
    bool waitForReadyRead(int msecs);
    qint64 bytesAvailable() const;
    QAbstractSocket::SocketState state() const;
    QString errorString() const;
    // A new attempt after a refused or dropped connection.
    void reconnect();
};
