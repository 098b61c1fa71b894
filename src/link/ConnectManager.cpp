/*
 * Searches for the box over UDP with two sockets for each local IPv4 address: one sends search
 * requests and receives the replies, the other listens for boxes that announce themselves.
 * startDiscover opens the sockets and sends a first request from each address; a matching
 * announcement triggers another request to its sender. Replies are parsed, checked against the
 * host that sent them and passed on as signals. The five member lists run in parallel, so index i
 * means the same local address in each, and they must be filled and cleared together.
 */
#include "link/ConnectManager.h"

#include <QNetworkInterface>
#include <QUdpSocket>

namespace {

ConnectManager* gConnectManager = nullptr;

// Used both ways: it is the default ST value of a request and the text a reply must contain to be
// parsed.
constexpr char kSearchTarget[] = "ST_P2P";
constexpr char kAnnouncement[] = "VexorinDiscover";
// An IPv4 UDP datagram carries at most 65507 bytes, so this bound does not cut one short.
constexpr int kMaxDatagram = 64 * 1024;

// Stops at the first zero byte, or at the end when there is none, so padding does not spoil a
// comparison. "VexorinDiscover" followed by two zero bytes is 17 bytes long and yields the 15
// characters that readDiscoverDatagrams compares.
QString textUntilZero(const QByteArray& datagram)
{
    const int length = static_cast<int>(qstrnlen(datagram.constData(), static_cast<uint>(datagram.size())));
    return QString::fromLatin1(datagram.constData(), length);
}

QByteArray readDatagram(QUdpSocket* socket, QHostAddress* sender)
{
    // The pending size is -1 when nothing is waiting, hence the lower bound of 0. Reading with an
    // empty buffer still consumes an empty datagram, which the callers' loops need in order to
    // end.
    const qint64 pending = socket->pendingDatagramSize();
    QByteArray datagram(static_cast<int>(qBound<qint64>(0, pending, kMaxDatagram)), Qt::Uninitialized);
    const qint64 got = socket->readDatagram(datagram.data(), datagram.size(), sender);
    // The buffer starts uninitialized, so it is cut to the bytes really read. A failed read
    // returns -1 and gives an empty array, which matches neither the announcement nor a reply.
    datagram.resize(static_cast<int>(qMax<qint64>(got, 0)));
    return datagram;
}

} // namespace

ConnectManager* ConnectManager::instance()
{
    // There is no lock around the check and the creation, so calls must stay on one thread.
    if (!gConnectManager)
        gConnectManager = new ConnectManager;
    return gConnectManager;
}

void ConnectManager::release()
{
    // Deleting null does nothing, so a second release is harmless. Resetting the pointer lets
    // instance() build a new object afterwards.
    delete gConnectManager;
    gConnectManager = nullptr;
}

ConnectManager::ConnectManager() = default;

// The sockets are children of this object and are deleted by the QObject destructor, after the
// lists are gone. They are disconnected first so that no late readyRead reaches the slots;
// clearing the lists frees no socket.
ConnectManager::~ConnectManager()
{
    qInfo("[%s:%d]\n", "~ConnectManager", __LINE__);
    for (QUdpSocket* socket : qAsConst(mSearchSockets))
        socket->disconnect(this);
    for (QUdpSocket* socket : qAsConst(mAnnounceSockets))
        socket->disconnect(this);
    mSearchSockets.clear();
    mAnnounceSockets.clear();
    mLocalAddresses.clear();
    mInterfaceNames.clear();
    mPrefixLengths.clear();
}

void ConnectManager::initSockets()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || !(flags & QNetworkInterface::CanMulticast) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        qDebug() << "Interface: " << iface.name();
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (int i = 0; i < entries.size(); ++i) {
            const QNetworkAddressEntry& entry = entries[i];
            qDebug() << "Item #" << i << "IP       : " << entry.ip().toString()
                     << "Netmask  : " << entry.netmask().toString()
                     << "Broadcast: " << entry.broadcast().toString();
            const QHostAddress ip = entry.ip();
            // Known addresses are skipped, so a repeated startDiscover opens sockets only for
            // addresses that are new since the last call.
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || mLocalAddresses.contains(ip))
                continue;
            qDebug("IPv4 interface added\n");
            mLocalAddresses.append(ip);
            auto* search = new QUdpSocket(this);
            // A failed bind is only logged and the socket is still appended, which keeps the
            // indices of the lists aligned.
            if (!search->bind(ip, kSearchPort))
                qInfo("search socket %s:%d not bound", qPrintable(ip.toString()), kSearchPort);
            connect(search, &QUdpSocket::readyRead, this, &ConnectManager::readPendingDatagrams);
            mSearchSockets.append(search);
            auto* announce = new QUdpSocket(this);
            if (!announce->bind(ip, kAnnouncePort))
                qInfo("announce socket %s:%d not bound", qPrintable(ip.toString()), kAnnouncePort);
            connect(announce, &QUdpSocket::readyRead, this, &ConnectManager::readDiscoverDatagrams);
            mAnnounceSockets.append(announce);
            mInterfaceNames.append(iface.name());
            mPrefixLengths.append(entry.prefixLength());
        }
    }
}

void ConnectManager::startDiscover()
{
    qDebug("[%s:%d]\n", "startDiscover", __LINE__);
    initSockets();
    for (QUdpSocket* socket : qAsConst(mSearchSockets)) {
        const QHostAddress local = socket->localAddress();
        const quint32 ipv4 = local.toIPv4Address();
        qDebug("localAddress: %s, 0x%x", qPrintable(local.toString()), ipv4);
        const QHostAddress destination((ipv4 & 0xFFFFFF00u) | 1u);
        // The multicast group only fills the HOST line; the datagram itself goes to the single
        // destination address.
        discover(socket, destination, mSsdpGroup, mSsdpPort, 2);
    }
}

// Each arg() fills the lowest-numbered marker left, so the calls must stay in the order host, mx,
// target. Port 1900 is part of the text and does not follow the port given to discover. The empty
// line at the end closes the header.
QByteArray ConnectManager::searchRequest(const QHostAddress& host, int mx, const QString& target)
{
    const QString text = QStringLiteral("M-SEARCH * HTTP/1.1\r\n"
                                        "HOST: %1:1900\r\n"
                                        "MAN: \"ssdp:discover\"\r\n"
                                        "MX: %2\r\n"
                                        "ST: %3\r\n"
                                        "CONTENT-LENGTH: 0\r\n"
                                        "\r\n")
                             .arg(host.toString())
                             .arg(mx)
                             .arg(target.isEmpty() ? QString::fromLatin1(kSearchTarget) : target);
    return text.toLatin1();
}

bool ConnectManager::discover(QUdpSocket* socket, const QHostAddress& destination,
                              const QHostAddress& host, quint16 port, int mx, const QString& target)
{
    qDebug("[%s:%d]\n", "discover", __LINE__);
    const QByteArray datagram = searchRequest(host, mx, target);
    // True means the whole datagram was handed to the network stack, not that a box received it.
    const bool ok = socket->writeDatagram(datagram, destination, port) == datagram.size();
    if (!ok)
        qDebug() << "discover(write datagram):" << destination.toString() << ":" << port;
    qDebug("discover with success: %d\n", ok ? 1 : 0);
    return ok;
}

QList<QPair<QHostAddress, int>> ConnectManager::parseDiscoverReply(const QByteArray& datagram)
{
    QList<QPair<QHostAddress, int>> found;
    const QString text = textUntilZero(datagram);
    if (!text.contains(QLatin1String(kSearchTarget)))
        return found;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        qDebug("stringList [%d]: %s", i, qPrintable(line));
        if (!line.contains(QLatin1String("LOCATION")))
            continue;
        const QStringList fields = line.split(QLatin1Char(':'));
        if (fields.size() < 3) {
            qInfo("LOCATION line without address and port ignored: %s", qPrintable(line.trimmed()));
            continue;
        }
        qInfo("ip: %s, port: %s", qPrintable(fields[1]), qPrintable(fields[2]));
        bool ok = false;
        int port = fields[2].trimmed().toInt(&ok, 10);
        // A port that is not a number is still returned, as 0, and readPendingDatagrams drops the
        // pair in its range check.
        if (!ok)
            port = 0;
        found.append(qMakePair(QHostAddress(fields[1].trimmed()), port));
    }
    return found;
}

void ConnectManager::readDiscoverDatagrams()
{
    qInfo("[%s:%d]\n", "readDiscoverDatagrams", __LINE__);
    for (int i = 0; i < mAnnounceSockets.size(); ++i) {
        QUdpSocket* socket = mAnnounceSockets[i];
        // Reads until the socket is empty, because readyRead is not emitted again while a datagram
        // is left unread.
        while (socket->hasPendingDatagrams()) {
            QHostAddress sender;
            const QByteArray datagram = readDatagram(socket, &sender);
            const QString text = textUntilZero(datagram);
            qInfo("[%d] readDiscoverDatagrams: %s\n", i, qPrintable(text));
            if (text != QLatin1String(kAnnouncement))
                continue;
            // Only a box on the network of the receiving address is answered.
            if (!sender.isInSubnet(mLocalAddresses[i], mPrefixLengths[i])) {
                qWarning("announcement from %s is outside %s/%d, ignored",
                         qPrintable(sender.toString()), qPrintable(mLocalAddresses[i].toString()),
                         mPrefixLengths[i]);
                continue;
            }
            // Sent from the search socket of the same address, not the announce socket, so that
            // the reply arrives where readPendingDatagrams listens.
            discover(mSearchSockets[i], sender, mSsdpGroup, mSsdpPort, 2);
        }
    }
}

void ConnectManager::readPendingDatagrams()
{
    qInfo("[%s:%d]\n", "readPendingDatagrams", __LINE__);
    for (int i = 0; i < mSearchSockets.size(); ++i) {
        QUdpSocket* socket = mSearchSockets[i];
        while (socket->hasPendingDatagrams()) {
            QHostAddress sender;
            const QByteArray datagram = readDatagram(socket, &sender);
            qInfo("[%d] readPendingDatagrams: %s\n", i, qPrintable(textUntilZero(datagram)));
            const QList<QPair<QHostAddress, int>> locations = parseDiscoverReply(datagram);
            for (const auto& location : locations) {
                // A reply may only point at the host that sent it.
                if (!location.first.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4)) {
                    qWarning("discovery reply from %s names %s, ignored",
                             qPrintable(sender.toString()), qPrintable(location.first.toString()));
                    continue;
                }
                if (location.second <= 0 || location.second > 65535) {
                    qWarning("discovery reply from %s names port %d, ignored",
                             qPrintable(sender.toString()), location.second);
                    continue;
                }
                // The address goes out before the interface name, so a directly connected receiver
                // handles it first.
                emit sendRemoteAddress(location.first, location.second);
                emit sendInterfaceName(mInterfaceNames[i]);
            }
        }
    }
}
