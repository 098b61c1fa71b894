#pragma once

#include "FrameFormat.h"

#include <QHostAddress>
#include <QMutex>
#include <QObject>

class QTcpSocket;
class QTimer;

// Common base of the channel sockets: owns the TCP connection, writes one frame at a time and
// reads frames back with a header reader and a non-waiting exact reader.
class AbsSocket : public QObject
{
    Q_OBJECT
public:
    // `maxPayload` is the largest frame the channel accepts from its peer.
    explicit AbsSocket(qint32 maxPayload);
    ~AbsSocket() override;

    virtual void init(const char* name, const QHostAddress& address, quint16 port);
    virtual void release();

    // Writes one frame; returns the bytes written including the header, or -1. Callable from any
    // thread: a call from another thread is carried to the socket's thread, in order.
    int send(const QByteArray& payload);
    // Payload length of the next frame, or 0 (no full header yet, broken header, empty frame).
    // Only the channel's one reader calls it.
    int getReceiveSize();
    // Reads up to `count` buffered bytes without waiting; the caller tracks the remainder.
    int readFully(char* buffer, int count);
    bool isConnected();
    void discardInput();

    qint32 maxPayload() const { return maxPayloadBytes; }
    quint16 peerPort() const { return port; }
    QHostAddress peerAddress() const { return address; }

public slots:
    void socketConnected();
    void tryConnect();

protected:
    QTcpSocket* tcpSocket = nullptr;
    QTimer* retryTimer = nullptr;
    quint16 port = 0;
    QHostAddress address;
    QMutex writeMutex;
    QMutex readMutex;

private:
    int sendInSocketThread(const QByteArray& payload);

    const qint32 maxPayloadBytes;
};
