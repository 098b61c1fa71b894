/*
 * Checks how ConnectManager finds a box on the LAN. Two tests work on text alone, the request it
 * sends and the replies it parses. The others start a simulated box in a second namespace and
 * follow the round: startDiscover() sends a search, the box answers, and sendRemoteAddress reports
 * where it is. The manager is one shared instance, so cleanup() releases it after each test, and
 * spies have to be attached before startDiscover().
 */
#include "PeerProcess.h"
#include "VxTest.h"
#include "link/ConnectManager.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QUdpSocket>

// Runs inside a namespace pair: this side owns vx0 (10.77.77.2/24), the simulated box sits on
// 10.77.77.1 in its own namespace. Nothing here reaches a real network.
class TestConnectManager : public QObject
{
    Q_OBJECT

private:
    QString peerNs = qEnvironmentVariable("VX_LAN_PEER_NS");
    QString self = qEnvironmentVariable("VX_LAN_SELF");
    QString box = qEnvironmentVariable("VX_LAN_PEER");

    std::unique_ptr<PeerProcess> startBox(const QStringList& extra = {})
    {
        // --no-ssdp is left out here, because the box has to answer searches.
        auto peer = std::make_unique<PeerProcess>(
            QStringLiteral(VX_PEERS_DIR "/vxbox.py"),
            QStringList { "--bind", box, "--link-port", "0" } + extra, peerNs);
        if (!peer->start())
            return nullptr;
        return peer;
    }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the tests that follow, so none of them runs on the
        // machine's ordinary network.
        QVERIFY2(!peerNs.isEmpty(), "needs the LAN namespace pair of run-test.sh --lan");
    }

    // Runs after a failed test too, so the next test does not go on with the manager of the one
    // before.
    void cleanup() { ConnectManager::release(); }

    void searchRequestText()
    {
        const QByteArray expected = "M-SEARCH * HTTP/1.1\r\n"
                                    "HOST: 239.255.255.250:1900\r\n"
                                    "MAN: \"ssdp:discover\"\r\n"
                                    "MX: 2\r\n"
                                    "ST: ST_P2P\r\n"
                                    "CONTENT-LENGTH: 0\r\n"
                                    "\r\n";
        QCOMPARE(ConnectManager::searchRequest(QHostAddress("239.255.255.250"), 2, QString()),
                 expected);
    }

    void parseReply_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QStringList>("found");
        // The line ends in CR LF, so the CR must not get in the way when 55 is read as a number.
        QTest::newRow("location with CR") << QByteArray("HTTP/1.1 200 OK\r\nST: ST_P2P\r\n"
                                                        "LOCATION:192.168.49.1:55\r\n\r\n")
                                          << QStringList { "192.168.49.1 55" };
        QTest::newRow("no search target")
            << QByteArray("HTTP/1.1 200 OK\r\nLOCATION:192.168.49.1:55\r\n") << QStringList {};
        QTest::newRow("two locations")
            << QByteArray("ST_P2P\nLOCATION:10.0.0.1:1\nLOCATION:10.0.0.2:2\n")
            << QStringList { "10.0.0.1 1", "10.0.0.2 2" };
        // The 27 bytes are counted by hand, as the literal has a zero in it: 20 for the location
        // line, the zero, and 6 for ST_P2P. The search target lies behind the zero, so the reply
        // counts as having none.
        QTest::newRow("text after a zero byte does not count")
            << QByteArray("LOCATION:10.0.0.1:1\n\0ST_P2P", 27) << QStringList {};
        QTest::newRow("location without port") << QByteArray("ST_P2P\nLOCATION:10.0.0.1\n")
                                               << QStringList {};
        // An unreadable port still gives a result, with port 0, whereas a missing one gives none.
        QTest::newRow("port not a number") << QByteArray("ST_P2P\nLOCATION:10.0.0.1:x\n")
                                           << QStringList { "10.0.0.1 0" };
    }

    void parseReply()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QStringList, found);
        QStringList got;
        for (const auto& location : ConnectManager::parseDiscoverReply(datagram))
            got << QStringLiteral("%1 %2").arg(location.first.toString()).arg(location.second);
        QCOMPARE(got, found);
    }

    void findsTheBoxOnTheLan()
    {
        auto peer = startBox();
        QVERIFY(peer);
        const int linkPort = peer->ready().value("link_port").toInt();

        ConnectManager* manager = ConnectManager::instance();
        QSignalSpy address(manager, &ConnectManager::sendRemoteAddress);
        QSignalSpy iface(manager, &ConnectManager::sendInterfaceName);
        manager->startDiscover();
        // Loopback is never used: only the namespace's own LAN address.
        QCOMPARE(manager->localAddresses(), QList<QHostAddress> { QHostAddress(self) });

        const QJsonObject search = peer->waitFor("msearch", 5000);
        QCOMPARE(search.value("from").toString(), self + ":7755");
        QCOMPARE(search.value("text").toString(),
                 QStringLiteral("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                "MAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ST_P2P\r\n"
                                "CONTENT-LENGTH: 0\r\n\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(address.count(), 1, 5000);
        QCOMPARE(address.first().at(0).value<QHostAddress>(), QHostAddress(box));
        QCOMPARE(address.first().at(1).toInt(), linkPort);
        QCOMPARE(iface.count(), 1);
        QCOMPARE(iface.first().at(0).toString(), qEnvironmentVariable("VX_LAN_IFACE"));

        // A second search opens nothing new and asks again.
        manager->startDiscover();
        QCOMPARE(manager->localAddresses().size(), 1);
        // A box that is already known is reported again: the signal comes for the new answer too.
        QTRY_COMPARE_WITH_TIMEOUT(address.count(), 2, 5000);
    }

    void replyNamingAnotherHostIsIgnored()
    {
        auto peer = startBox({ "--location", "10.77.77.9:4000" });
        QVERIFY(peer);
        ConnectManager* manager = ConnectManager::instance();
        QSignalSpy address(manager, &ConnectManager::sendRemoteAddress);
        const QString warning
            = QStringLiteral("discovery reply from %1 names 10.77.77.9, ignored").arg(box);
        vxtest::MessageWatch watch;
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        manager->startDiscover();
        // Seeing the warning proves that the reply was handled, so the zero below does not merely
        // mean that nothing has arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(watch.seen(warning), 5000);
        QCOMPARE(address.count(), 0);
    }

    void announcementIsAnswered()
    {
        auto peer = startBox();
        QVERIFY(peer);
        ConnectManager* manager = ConnectManager::instance();
        manager->startDiscover();
        QVERIFY(!peer->waitFor("msearch", 5000).isEmpty());
        // The first search is counted before the announcement goes out, so the answer, itself a
        // search from port 7755, shows as exactly one more.
        const int before = peer->eventsNamed("msearch").size();

        peer->send({ { "cmd", "announce" }, { "to", self }, { "port", 23450 } });
        QTRY_COMPARE_WITH_TIMEOUT(peer->eventsNamed("msearch").size(), before + 1, 5000);
        QCOMPARE(peer->eventsNamed("msearch").last().value("from").toString(), self + ":7755");
    }
};

VX_TEST_MAIN(TestConnectManager)
#include "tst_connectmanager.moc"
