// Checks the simulated box on its own, so product tests that use it can trust what it sends and
// reports. The box runs in the peer namespace at 10.77.77.1; this test is 10.77.77.2.
#include "PeerProcess.h"
#include "VxTest.h"

#include <QJsonArray>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <memory>

namespace {

// Upper limit in milliseconds for one wait. A wait ends once its condition holds, so a larger
// value costs time just when something fails.
constexpr int kWait = 5000;

// fields is a copy, so adding "cmd" leaves the caller's object alone; a "cmd" already in it would
// be overwritten. command("close") gives {"cmd": "close"}.
QJsonObject command(const char* name, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("cmd"), QLatin1String(name));
    return fields;
}

} // namespace

// Plays the PC's side of the link against a box process in another network namespace. Each test
// starts its own box with the options it needs and cleanup() ends it, so events and links of one
// test do not reach the next.
class TestVxBox : public QObject
{
    Q_OBJECT

    QString mPeerNs;
    // Read from the environment, yet searchGetsLocation() also expects both addresses as literals.
    // A change to the addresses of the namespace pair has to be made there too.
    QHostAddress mSelf;
    QHostAddress mPeer;
    // Set by startBox() and released by cleanup(). connectLink() reads the link port from it, so
    // the box has to be started first.
    std::unique_ptr<PeerProcess> mBox;
    std::unique_ptr<QTcpSocket> mLink;

    // Returns false when the box does not start, in which case ready() has no port to offer. The
    // options in extra follow --bind on the command line.
    bool startBox(const QStringList& extra = {})
    {
        mBox = std::make_unique<PeerProcess>(
            QStringLiteral("vxbox.py"), QStringList {"--bind", mPeer.toString()} + extra, mPeerNs);
        return mBox->start();
    }

    // The system picks the local port while connecting, so this is meaningful just for a connected
    // socket. The "address:port" form has to equal the box's "peer" field, as connectLink()
    // compares the two.
    QString endpointOf(const QAbstractSocket& socket) const
    {
        return QStringLiteral("%1:%2").arg(mSelf.toString()).arg(socket.localPort());
    }

    // Opens a box link and waits until the box has taken it.
    std::unique_ptr<QTcpSocket> connectLink()
    {
        auto link = std::make_unique<QTcpSocket>();
        link->connectToHost(mPeer, quint16(mBox->ready().value("link_port").toInt()));
        if (!link->waitForConnected(kWait))
            return nullptr;
        const QString me = endpointOf(*link);
        // waitForConnected() can return before the box has accepted the link, as the kernel
        // completes the TCP handshake. Waiting for the box's own event closes that gap, and
        // matching our endpoint keeps another link's event from being taken for this one.
        const QJsonObject connected = mBox->waitFor(
            "connected", kWait, [&](const QJsonObject& e) { return e.value("peer") == me; });
        // An empty object means that no matching event came in time. Callers get a null pointer
        // and check it with QVERIFY.
        if (connected.isEmpty())
            return nullptr;
        return link;
    }

private slots:
    // When this fails, Qt Test skips the test functions, so a run without the namespace pair ends
    // with this message instead of a series of timeouts.
    void initTestCase()
    {
        mPeerNs = qEnvironmentVariable("VX_LAN_PEER_NS");
        mSelf = QHostAddress(qEnvironmentVariable("VX_LAN_SELF"));
        mPeer = QHostAddress(qEnvironmentVariable("VX_LAN_PEER"));
        QVERIFY2(!mPeerNs.isEmpty() && !mSelf.isNull() && !mPeer.isNull(),
            "needs the LAN namespace pair of run-test.sh --lan");
    }

    // Runs after each data row as well, also when the row failed. The link goes first, so that it
    // is closed while its box is still there.
    void cleanup()
    {
        mLink.reset();
        mBox.reset();
    }

    // The first row cannot name the port, as the box is not running yet; searchGetsLocation() puts
    // it in place of "<link port>". The second row is a complete location that the box has to
    // repeat unchanged.
    void searchGetsLocation_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("location");
        QTest::newRow("own address") << QStringList() << "10.77.77.1:<link port>";
        QTest::newRow("--location")
            << QStringList {"--location", "192.168.49.1:55"} << "192.168.49.1:55";
    }

    void searchGetsLocation()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, location);
        QVERIFY(startBox(args));
        location.replace("<link port>", QString::number(mBox->ready().value("link_port").toInt()));

        // Another search target, from another port: the box must not answer it.
        const QByteArray other = "M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n";
        const QByteArray search = "M-SEARCH * HTTP/1.1\r\n"
                                  "HOST: 239.255.255.250:1900\r\n"
                                  "MAN: \"ssdp:discover\"\r\n"
                                  "MX: 2\r\n"
                                  "ST: ST_P2P\r\n"
                                  "CONTENT-LENGTH: 0\r\n"
                                  "\r\n";
        // Both sockets are bound before anything is sent, so a wrong answer to the first search
        // would have somewhere to arrive. The fixed ports let the two msearch events be told
        // apart.
        QUdpSocket bystander;
        QVERIFY(bystander.bind(mSelf, 7756));
        QUdpSocket searcher;
        QVERIFY(searcher.bind(mSelf, 7755));
        QCOMPARE(bystander.writeDatagram(other, mPeer, 1900), qint64(other.size()));
        QCOMPARE(searcher.writeDatagram(search, mPeer, 1900), qint64(search.size()));

        QTRY_VERIFY_WITH_TIMEOUT(searcher.hasPendingDatagrams(), kWait);
        const QNetworkDatagram reply = searcher.receiveDatagram();
        QCOMPARE(reply.senderAddress(), mPeer);
        // The answer has to leave from the port that the search was sent to.
        QCOMPARE(reply.senderPort(), 1900);
        QVERIFY2(reply.data().contains("ST_P2P"), reply.data().constData());
        // The line breaks on both sides pin the whole header line. Without the closing one, an
        // expected port 55 would also match 5512.
        QVERIFY2(reply.data().contains("\r\nLOCATION:" + location.toLatin1() + "\r\n"),
            reply.data().constData());
        // A reply to the first search would have come in before this one.
        QVERIFY(!bystander.hasPendingDatagrams());

        // The box reports both searches in the order sent, including the one it does not answer,
        // and with their full text.
        const QJsonObject first = mBox->waitFor("msearch", kWait);
        QCOMPARE(first.value("from").toString(), QStringLiteral("10.77.77.2:7756"));
        QCOMPARE(first.value("text").toString(), QString::fromLatin1(other));
        const QJsonObject second = mBox->waitFor("msearch", kWait);
        QCOMPARE(second.value("from").toString(), QStringLiteral("10.77.77.2:7755"));
        QCOMPARE(second.value("text").toString(), QString::fromLatin1(search));
    }

    void linkReportsFrames()
    {
        QVERIFY(startBox({"--name", "Box1"}));
        mLink = connectLink();
        QVERIFY(mLink);

        // A message is its payload length as a big-endian 32-bit number, sent twice, and then the
        // payload. Here 6 is the two bytes 00 02 plus the four letters of "Box1". The box sends
        // this without being asked.
        const QByteArray name = vxtest::fromHex("00 00 00 06 00 00 00 06  00 02 42 6f 78 31");
        QTRY_VERIFY_WITH_TIMEOUT(mLink->bytesAvailable() >= name.size(), kWait);
        QCOMPARE(vxtest::toHex(mLink->readAll()), vxtest::toHex(name));

        // Heartbeat, Wi-Fi mode P2P, a header whose words differ, the LED colours.
        mLink->write(vxtest::fromHex("00 00 00 02 00 00 00 02  80 03"
                                     "00 00 00 03 00 00 00 03  80 05 01"
                                     "00 00 00 05 00 00 00 06"
                                     "00 00 00 0e 00 00 00 0e  85 00 00 ff ff 00 ff 00 ff 00"
                                     "                         ff 00 00 00"));
        // The four messages went out in a single write, so the box has to cut the stream by
        // length. hex is the payload without its header, except for bad_header, where it is the
        // eight header bytes. A null name skips the fields that are checked for frames alone.
        const struct
        {
            const char* event;
            const char* hex;
            int cmd;
            const char* name;
        } expected[] = {
            {"frame", "8003", 0x8003, "BOARD_CMD_HEARTBEAT"},
            {"frame", "800501", 0x8005, "BOARD_CMD_WIFI_MODE"},
            {"bad_header", "0000000500000006", 0, nullptr},
            {"frame", "850000ffff00ff00ff00ff000000", 0x8500, "BOARD_CMD_LED_COLOR"},
        };
        for (const auto& want : expected) {
            const QJsonObject e = mBox->waitFor(want.event, kWait);
            QVERIFY2(!e.isEmpty(), want.hex);
            QCOMPARE(e.value("hex").toString(), QString::fromLatin1(want.hex));
            if (want.name) {
                // Two hex digits make one byte: "800501" has six digits, so len is 3.
                QCOMPARE(e.value("len").toInt(), int(qstrlen(want.hex) / 2));
                QCOMPARE(e.value("cmd").toInt(), want.cmd);
                QCOMPARE(e.value("name").toString(), QString::fromLatin1(want.name));
            }
        }
        // Nothing but these in between.
        QCOMPARE(mBox->eventsNamed("frame").size() + mBox->eventsNamed("bad_header").size(), 4);

        // "by" is told from the box's side: our closing is reported as "peer", its own as "box".
        mLink->disconnectFromHost();
        QCOMPARE(mBox->waitFor("closed", kWait).value("by").toString(), QStringLiteral("peer"));
    }

    // With --sn-on-prepare the box answers the prepare-update command, and only that, with its
    // serial-number line.
    void answersPrepareWithSerial()
    {
        QVERIFY(startBox({"--sn-on-prepare", "VXSN0042"}));
        mLink = connectLink();
        QVERIFY(mLink);
        // The heartbeat goes first, so an answer to it would come ahead of the serial line and
        // spoil the comparison, besides raising the count of sent events checked at the end.
        mLink->write(vxtest::fromHex("00 00 00 02 00 00 00 02  80 03" // heartbeat
                                     "00 00 00 02 00 00 00 02  80 04")); // prepare update
        // Length 0x15 is 21: 13 characters up to and including "=", then 8 of serial number. The
        // text follows the header directly, with no command word before it.
        const QByteArray line
            = vxtest::fromHex("00 00 00 15 00 00 00 15"
                              "56 58 5f 44 45 56 49 43 45 5f 53 4e 3d" // VX_DEVICE_SN=
                              "56 58 53 4e 30 30 34 32"); // VXSN0042
        QTRY_VERIFY_WITH_TIMEOUT(mLink->bytesAvailable() >= line.size(), kWait);
        QCOMPARE(vxtest::toHex(mLink->readAll()), vxtest::toHex(line));
        QCOMPARE(
            mBox->waitFor("sent", kWait).value("what").toString(), QStringLiteral("sn_on_prepare"));
        QCOMPARE(mBox->eventsNamed("sent").size(), 1);
    }

    // wire is the whole message with its header, so a row checks the length words and the payload
    // together.
    void boxSends_data()
    {
        QTest::addColumn<QJsonObject>("cmd");
        QTest::addColumn<QByteArray>("wire");
        // Length 0x5b is 91: 18 for the leading name, then 11, 13, 12, 11, 13 and 13 for the six
        // port entries, each counted with its semicolon.
        QTest::newRow("port line")
            << command("send_ports",
                   {{"cmd_port", 1}, {"video_port", 2}, {"text_port", 3}, {"app_port", 4},
                       {"touch_port", 5}, {"audio_port", 6}})
            << vxtest::fromHex("00 00 00 5b 00 00 00 5b"
                               "56 45 58 4f 52 49 4e 5f 50 48 4f 4e 45 5f 50 4f 52 54" // VEX..PORT
                               "3b 43 4d 44 5f 50 4f 52 54 3d 31" // ;CMD_PORT=1
                               "3b 56 49 44 45 4f 5f 50 4f 52 54 3d 32" // ;VIDEO_PORT=2
                               "3b 54 45 58 54 5f 50 4f 52 54 3d 33" // ;TEXT_PORT=3
                               "3b 41 50 50 5f 50 4f 52 54 3d 34" // ;APP_PORT=4
                               "3b 54 4f 55 43 48 5f 50 4f 52 54 3d 35" // ;TOUCH_PORT=5
                               "3b 41 55 44 49 4f 5f 50 4f 52 54 3d 36"); // ;AUDIO_PORT=6
        // The zero byte counts towards the length: 18 characters and 1 byte make 19, or 0x13.
        QTest::newRow("stop line with zero byte")
            << command("send_line", {{"text", "VEXORIN_PHONE_STOP"}, {"nul", true}})
            << vxtest::fromHex("00 00 00 13 00 00 00 13"
                               "56 45 58 4f 52 49 4e 5f 50 48 4f 4e 45 5f 53 54 4f 50 00");
        // 17 characters up to "=" and 17 of address make 34, or 0x22.
        QTest::newRow("wifi mac")
            << command("send_mac", {{"kind", "wifi"}, {"mac", "aa:bb:cc:dd:ee:ff"}})
            << vxtest::fromHex("00 00 00 22 00 00 00 22"
                               "56 45 58 4f 52 49 4e 5f 57 49 46 49 5f 4d 41 43 3d" // ..._MAC=
                               "61 61 3a 62 62 3a 63 63 3a 64 64 3a 65 65 3a 66 66");
        // 5377 is 0x1501, sent high byte first ahead of the body. Two type bytes and one body byte
        // give length 3.
        QTest::newRow("typed 0x1501") << command("send_typed", {{"type", 5377}, {"body_hex", "ff"}})
                                      << vxtest::fromHex("00 00 00 03 00 00 00 03  15 01 ff");
        // Unlike the length and the type, the colours go out low byte first, in four bytes each:
        // 0xFFFF00 becomes 00 ff ff 00 and 0x0000FF becomes ff 00 00 00.
        QTest::newRow("led colours")
            << command("send_led_color",
                   {{"standby", 0xFFFF00}, {"active", 0xFF00FF}, {"project", 0x0000FF}})
            << vxtest::fromHex("00 00 00 0e 00 00 00 0e  15 00  00 ff ff 00  ff 00 ff 00"
                               "ff 00 00 00");
        QTest::newRow("idle brightness") << command("send_led_idle", {{"value", 30}})
                                         << vxtest::fromHex("00 00 00 03 00 00 00 03  15 02 1e");
        // The hex text already holds the header, so the 13 bytes go out as they are. The first
        // piece of 3 bytes ends inside the first length word; boxSends() waits for all 13, however
        // they are cut.
        QTest::newRow("raw in pieces") << command("send_raw",
            {{"hex", "00000005 00000005 0102030405"}, {"chunks", QJsonArray {3, 6}},
                {"gap_ms", 50}}) << vxtest::fromHex("00 00 00 05 00 00 00 05  01 02 03 04 05");
    }

    void boxSends()
    {
        QFETCH(QJsonObject, cmd);
        QFETCH(QByteArray, wire);
        QVERIFY(startBox());
        mLink = connectLink();
        QVERIFY(mLink);

        mBox->send(cmd);
        QTRY_VERIFY_WITH_TIMEOUT(mLink->bytesAvailable() >= wire.size(), kWait);
        QCOMPARE(vxtest::toHex(mLink->readAll()), vxtest::toHex(wire));
        // The right bytes alone are not enough: the box must also report the send, and must not
        // have reported an error.
        QVERIFY(!mBox->waitFor("sent", kWait).isEmpty());
        QVERIFY(mBox->eventsNamed("error").isEmpty());
    }

    void announceReachesPc()
    {
        QVERIFY(startBox());
        QUdpSocket listener;
        // Bound before the command is sent, since a datagram to a port without a listener is lost.
        QVERIFY(listener.bind(mSelf, 23450));
        mBox->send(command("announce", {{"to", mSelf.toString()}, {"port", 23450}}));

        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingDatagrams(), kWait);
        const QNetworkDatagram announce = listener.receiveDatagram();
        // The announcement is bare text without length words, unlike the messages on the link.
        QCOMPARE(announce.data(), QByteArray("VexorinDiscover"));
        QCOMPARE(announce.senderAddress(), mPeer);
        QCOMPARE(announce.senderPort(), 1900);
    }

    void newLinkReplacesOldAndBoxCloses()
    {
        QVERIFY(startBox());
        auto first = connectLink();
        QVERIFY(first);
        // Opened while the first link is still up, so the box has to drop the first one by itself;
        // the test does not close it.
        mLink = connectLink();
        QVERIFY(mLink);
        QTRY_COMPARE_WITH_TIMEOUT(first->state(), QAbstractSocket::UnconnectedState, kWait);
        // value(0) on an empty list gives an empty object, so a missing event fails the comparison
        // instead of reading outside the list.
        QCOMPARE(
            mBox->eventsNamed("closed").value(0).value("by").toString(), QStringLiteral("box"));

        mBox->send(command("close"));
        QTRY_COMPARE_WITH_TIMEOUT(mLink->state(), QAbstractSocket::UnconnectedState, kWait);
        QCOMPARE(mBox->waitFor("closed", kWait).value("by").toString(), QStringLiteral("box"));
    }
};

VX_TEST_MAIN(TestVxBox)
#include "tst_vxbox.moc"
