#pragma once

#include "core/FrameFormat.h"
#include "core/FrameReader.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>

class QTcpSocket;
class QTimer;

// Common base of the channel sockets: owns the TCP connection, queues frames for it and reads
// frames back with a header reader and a non-waiting exact reader.
//
// Writing never waits: a frame goes into the socket's buffer and leaves from the event loop of
// the socket's thread, so no read notification can run inside a write and no handler is entered
// twice. Frames from other threads are queued under the write mutex and written in the socket's
// thread, in the order of the calls, each one whole.
class AbsSocket : public QObject
{
    Q_OBJECT
public:
    // `maxPayload` is the largest frame the channel accepts from its peer.
    explicit AbsSocket(qint32 maxPayload);
    ~AbsSocket() override;

    // Stores the peer and starts one connection attempt; may be called again to reconnect
    // (after release()), with the socket's handlers still connected once.
    virtual void init(const char* name, const QHostAddress& address, quint16 port);
    virtual void release();

    // Queues one frame; returns the bytes queued including the header, or -1 when the frame
    // cannot go out (no open socket; from another thread: no socket or its thread has ended).
    // emitAllWritten() says when everything queued has left.
    int send(const QByteArray& payload);
    // Hands what is queued to the network now, as far as it takes it without waiting; for the
    // last words of a connection that goes away before the event loop runs again. Socket's
    // thread only.
    void flush();
    // Payload length of the next frame, or 0 (no full header yet, broken header, empty frame).
    // Only the channel's one reader calls it.
    int getReceiveSize();
    // Reads up to `count` buffered bytes without waiting; the caller tracks the remainder.
    int readFully(char* buffer, int count);
    // Reads buffered bytes into the channel's frame reader, up to the end of the next frame.
    FrameReader::Status readFrame(FrameReader& reader);
    bool isConnected();
    void discardInput();

    qint32 maxPayload() const { return maxPayloadBytes; }
    quint16 peerPort() const { return port; }
    QHostAddress peerAddress() const { return address; }

signals:
    // Every queued frame has been handed to the network. Emitted from the socket's thread.
    void emitAllWritten();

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
    // Socket's thread, under writeMutex.
    int writeFrame(const QByteArray& frame);
    void writeHandedOver();
    // Socket's thread.
    void writeQueued();
    void socketBytesWritten();

    const qint32 maxPayloadBytes;
    // Frames from other threads on their way to the socket's thread, under writeMutex.
    QList<QByteArray> handedOver;
    bool handOverPosted = false;
};
