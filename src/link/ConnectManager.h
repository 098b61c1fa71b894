#pragma once

#include "core/Global.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QUdpSocket;

// Finds the accessory box: sends SSDP-style search requests from every local IPv4 address to
// host .1 of its /24 and to any box that announces itself, and reports the box's address and port
// from its reply. A singleton of the GUI thread.
class ConnectManager : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kSearchPort = 7755;
    static constexpr quint16 kAnnouncePort = 23450;
    static constexpr quint16 kSsdpPort = 1900;

    static ConnectManager* instance();
    static void release();

    void startDiscover();
    bool discover(QUdpSocket* socket, const QHostAddress& destination, const QHostAddress& host,
                  quint16 port, int mx, const QString& target = QString());

    // The search request as it goes on the wire.
    static QByteArray searchRequest(const QHostAddress& host, int mx, const QString& target);
    // The (address, port) pairs named by the LOCATION lines of a reply; empty when the reply is
    // not for us.
    static QList<QPair<QHostAddress, int>> parseDiscoverReply(const QByteArray& datagram);

    QList<QHostAddress> localAddresses() const { return mLocalAddresses; }

signals:
    void sendRemoteAddress(QHostAddress address, int port);
    void sendInterfaceName(QString ifaceName);

private slots:
    void readPendingDatagrams();
    void readDiscoverDatagrams();

private:
    ConnectManager();
    ~ConnectManager() override;

    void initSockets();

    QHostAddress mSsdpGroup { QStringLiteral("239.255.255.250") };
    quint16 mSsdpPort = kSsdpPort;
    QList<QHostAddress> mLocalAddresses;
    QList<QUdpSocket*> mSearchSockets;
    QList<QUdpSocket*> mAnnounceSockets;
    QList<QString> mInterfaceNames;
    QList<int> mPrefixLengths;
};
