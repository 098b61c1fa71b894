#pragma once

#include "core/AbsSocket.h"

#include <QAbstractSocket>

// Socket of the audio channel: PCM packets from the phone, nothing goes back. Used only by the
// audio thread, which drives it with blocking waits (that thread runs no event loop).
class AudioSocket : public AbsSocket
{
    Q_OBJECT
public:
    explicit AudioSocket(QObject* parent = nullptr);
    ~AudioSocket() override;

    QTcpSocket* socket() const { return tcpSocket; }
    QAbstractSocket::SocketState state() const;
    QString errorString() const;
    qint64 bytesAvailable() const;
    bool waitForReadyRead(int msecs);
    // A new attempt to the peer given to init(); drops the old connection and its input.
    void reconnect();
};
