#pragma once

#include "VxTest.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace vxtest {

// A phone-side channel on loopback with its own framing: accepts connections one after the
// other and records the payload of every frame it receives as hex ("80 01 08 00 ...").
class FramePeer
{
public:
    FramePeer() { server.listen(QHostAddress::LocalHost); }
    ~FramePeer() { hangUp(); }
    FramePeer(const FramePeer&) = delete;
    FramePeer& operator=(const FramePeer&) = delete;

    quint16 port() const { return server.serverPort(); }
    bool isListening() const { return server.isListening(); }
    int connections() const { return accepted; }
    bool hasConnection() const { return link && link->state() == QAbstractSocket::ConnectedState; }
    QStringList frames() const { return received; }
    // Set when the stream broke the framing (unequal length words).
    bool broken() const { return streamBroken; }
    QString lastFrame() const { return received.isEmpty() ? QString() : received.last(); }
    void clear() { received.clear(); }

    // Waits for the next connection and takes it.
    bool accept(int timeoutMs = 5000)
    {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(timeoutMs))
            return false;
        take(server.nextPendingConnection());
        return true;
    }

    // Takes every connection from now on as the event loop delivers it.
    void acceptAutomatically()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (server.hasPendingConnections())
                take(server.nextPendingConnection());
        });
    }

    void write(const QByteArray& bytes)
    {
        link->write(bytes);
        link->flush();
    }

    // Drops the connection the way a phone going away does.
    void hangUp()
    {
        if (!link)
            return;
        link->disconnect();
        link->abort();
        link->deleteLater();
        link = nullptr;
    }

private:
    void take(QTcpSocket* socket)
    {
        hangUp();
        link = socket;
        pending.clear();
        ++accepted;
        QObject::connect(link, &QTcpSocket::readyRead, link, [this] { read(); });
        read();
    }

    void read()
    {
        pending += link->readAll();
        while (pending.size() >= 8) {
            const quint32 length = qFromBigEndian<quint32>(pending.constData());
            const quint32 repeated = qFromBigEndian<quint32>(pending.constData() + 4);
            if (length != repeated) {
                streamBroken = true;
                pending.clear();
                return;
            }
            if (quint32(pending.size()) < 8 + length)
                return;
            received << toHex(pending.mid(8, int(length)));
            pending.remove(0, 8 + int(length));
        }
    }

    QTcpServer server;
    QTcpSocket* link = nullptr;
    QByteArray pending;
    QStringList received;
    int accepted = 0;
    bool streamBroken = false;
};

} // namespace vxtest
