/*
 * Tests BoardService and BoardServiceImpl from both ends of the link. Messages handed straight to
 * handleMsg() check the parsing; a simulated box in its own process checks what crosses the
 * network. The first tests need no box; from linkTimingAndHeartbeat() on, startBox() launches one,
 * and connectLink(), where used, waits for the first command to reach it. A test then calls the
 * facade and looks for frames among the box's events, or orders the box to send something and
 * watches the facade's signals. The global gP2pMode outlives single tests, so a test that changes
 * it must put it back.
 */
#include "PeerProcess.h"
#include "VxTest.h"
#include "link/BoardProtocol.h"
#include "link/BoardService.h"
#include "link/BoardServiceImpl.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <functional>

// Lets QTest::addColumn and QFETCH carry a call as a table value. The macro has to stand outside
// every namespace, so it spells out the type instead of using the alias below.
Q_DECLARE_METATYPE(std::function<void(BoardService*)>)

namespace {

using FacadeCall = std::function<void(BoardService*)>;

QSharedPointer<QByteArray> payload(const QByteArray& bytes)
{
    return QSharedPointer<QByteArray>::create(bytes);
}

// Flattens each emission to one string, its arguments joined by commas, so signals of different
// shapes compare against one QStringList. An emission without arguments becomes an empty string: {
// "" } means emitted once, {} means not emitted.
QStringList spyArgs(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& call : spy) {
        QStringList args;
        for (const QVariant& arg : call)
            args << arg.toString();
        out << args.join(QLatin1Char(','));
    }
    return out;
}

} // namespace

class TestBoardService : public QObject
{
    Q_OBJECT

private:
    QString peerNs = qEnvironmentVariable("VX_LAN_PEER_NS");
    QString box = qEnvironmentVariable("VX_LAN_PEER");

    // The caller must check for null, which is what a failed start gives. Tests declare the box
    // before the BoardService, so the service is destroyed first, while its box still exists.
    std::unique_ptr<PeerProcess> startBox(const QStringList& extra = {})
    {
        auto peer = std::make_unique<PeerProcess>(
            QStringLiteral(VX_PEERS_DIR "/vxbox.py"),
            QStringList { "--bind", box, "--link-port", "0", "--no-ssdp" } + extra, peerNs);
        return peer->start() ? std::move(peer) : nullptr;
    }

    // Starts the link and waits until the box has seen the Wi-Fi mode command.
    bool connectLink(BoardService& service, PeerProcess& peer)
    {
        service.init(QHostAddress(box), peer.ready().value("link_port").toInt());
        // Compares only the start of the hex text, because a mode byte follows the command 8005,
        // as in 800500.
        return !peer.waitFor("frame", 5000, [](const QJsonObject& e) {
                        return e.value("hex").toString().startsWith("8005");
                    }).isEmpty();
    }

private slots:
    void initTestCase() { gP2pMode = false; }

    void defaultsBeforeTheBoxSpeaks()
    {
        BoardService service;
        uint32_t standby = 0, active = 0, project = 0;
        service.getLedColor(&standby, &active, &project);
        QCOMPARE(standby, 0xFFFF00u);
        QCOMPARE(active, 0xFF00FFu);
        QCOMPARE(project, 0x0000FFu);
        QCOMPARE(int(service.getLedBrightness()), 100);
        QCOMPARE(int(service.getLedIdleBrightness()), 30);
        QCOMPARE(service.boardVersion(), QStringLiteral("Unknown"));
        for (int channel : { 0, 5, 7, -1 })
            QCOMPARE(service.getPhonePort(channel), 0);
        QCOMPARE(service.getBoardIPv4(), 0u);
    }

    void commandsBeforeInitAreSkipped()
    {
        BoardService service;
        vxtest::MessageWatch watch;
        // One skip line belongs to endLedDemo(), the other to the disconnect command that
        // releaseBoard() tries to send. Each ignoreMessage() covers a single message and fails the
        // test if it never comes, so the text stands here twice.
        QTest::ignoreMessage(QtInfoMsg, "[sendCmd] not init yet, skip it");
        QTest::ignoreMessage(QtInfoMsg, "[sendCmd] not init yet, skip it");
        QTest::ignoreMessage(QtInfoMsg, "BoardServiceImpl releaseSlot");
        service.endLedDemo();
        service.releaseBoard();
        QTRY_VERIFY(watch.seen("BoardServiceImpl releaseSlot"));
    }

    void typedMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QStringList>("args");
        // Each colour is four bytes, low byte first, after the two type bytes: ff 00 ff 00 is
        // 0x00FF00FF, or 16711935. The first one, 00 ff ff 00, reads the same both ways, so the
        // other two are what pins the byte order.
        QTest::newRow("led colours") << vxtest::fromHex("1500 00ffff00 ff00ff00 ff000000")
                                     << "sendLedColor" << QStringList { "16776960,16711935,255" };
        QTest::newRow("brightness 255") << vxtest::fromHex("1501 ff") << "sendLedBright"
                                        << QStringList { "255" };
        QTest::newRow("idle brightness") << vxtest::fromHex("1502 1e") << "sendLedIdleBright"
                                         << QStringList { "30" };
        // The length is given by hand, since a QByteArray made from the bare literal would end at
        // its first zero. The 11 bytes are two of type, four of version, the zero and four of
        // junk.
        QTest::newRow("version up to zero") << QByteArray("\x00\x01V1.2\x00junk", 11)
                                            << "sendVexordunVersion" << QStringList { "V1.2" };
        // The literal is split after \x02 because B is a hex digit and would otherwise be read as
        // part of the escape.
        QTest::newRow("name") << QByteArray("\x00\x02" "BoxOne", 8) << "sendBoardName"
                              << QStringList { "BoxOne" };
        // Three bytes follow the type where three colours take twelve. The tag has to begin with
        // "short": typedMessages() goes by it when it expects the warning.
        QTest::newRow("short colour message") << vxtest::fromHex("1500 00ffff") << "sendLedColor"
                                              << QStringList {};
        QTest::newRow("short brightness") << vxtest::fromHex("1501") << "sendLedBright"
                                          << QStringList {};
        QTest::newRow("stop line") << QByteArray("VEXORIN_PHONE_STOP") << "sendReconnect"
                                   << QStringList { "" };
        QTest::newRow("wifi mac") << QByteArray("VEXORIN_WIFI_MAC=aa:bb:cc:dd:ee:ff\0", 35)
                                  << "sendMac" << QStringList { "aa:bb:cc:dd:ee:ff" };
        QTest::newRow("serial") << QByteArray("VX_DEVICE_SN=SN0042") << "sendSN"
                                << QStringList { "SN0042" };
        QTest::newRow("lower-case prefix ignored") << QByteArray("vexorin_phone_stop")
                                                   << "sendReconnect" << QStringList {};
    }

    void typedMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, signal);
        QFETCH(QStringList, args);
        BoardServiceImpl impl;
        int index = -1;
        // The row names its signal as text, so it is looked up in the meta object. A misspelt name
        // leaves index at -1 and stops the test below.
        for (int i = 0; i < impl.metaObject()->methodCount(); ++i) {
            if (QString::fromLatin1(impl.metaObject()->method(i).name()) == signal)
                index = i;
        }
        QVERIFY(index >= 0);
        QSignalSpy spy(&impl, impl.metaObject()->method(index));
        if (QByteArray(QTest::currentDataTag()).startsWith("short"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("too short \\(\\d bytes\\), ignored$"));
        impl.handleMsg(payload(message), message.size());
        QCOMPARE(spyArgs(spy), args);
    }

    void macLineAgainstTheMode()
    {
        BoardServiceImpl impl;
        QSignalSpy mac(&impl, &BoardServiceImpl::sendMac);
        QTest::ignoreMessage(QtWarningMsg, "Didn't enable p2p but received p2p addr, something wrong?");
        impl.handleMsg(payload("VEXORIN_P2P_MAC=12:34"), 21);
        gP2pMode = true;
        QTest::ignoreMessage(QtWarningMsg, "Enable p2p but received non-p2p addr, something wrong?");
        impl.handleMsg(payload("VEXORIN_WIFI_MAC=56:78"), 22);
        // Put back before the compare: a failing QCOMPARE returns at once, and the mode would stay
        // on for later tests.
        gP2pMode = false;
        QCOMPARE(spyArgs(mac), QStringList({ "12:34", "56:78" }));
    }

    void portLines()
    {
        BoardServiceImpl impl;
        QSignalSpy ready(&impl, &BoardServiceImpl::sendInitService);
        const auto send = [&impl](const QByteArray& line) {
            impl.handleMsg(payload(line), line.size());
        };
        // No audio port yet: stored, not ready.
        send("VEXORIN_PHONE_PORT;CMD_PORT=5001;VIDEO_PORT=5002;TEXT_PORT=5003;APP_PORT=5004;"
             "TOUCH_PORT=5005");
        QCOMPARE(ready.count(), 0);
        QCOMPARE(impl.phone().videoPort, 5002);
        // A later line with only the audio port completes the set.
        send("VEXORIN_PHONE_PORT;AUDIO_PORT=5006");
        QCOMPARE(ready.count(), 1);
        const PhoneEndpoint phone = impl.phone();
        QCOMPARE(phone.cmdPort, 5001);
        QCOMPARE(phone.textPort, 5003);
        QCOMPARE(phone.appPort, 5004);
        QCOMPARE(phone.touchPort, 5005);
        QCOMPARE(phone.audioPort, 5006);
        // Not a number stores 0; wrong case and a second '=' are ignored; out of range is 0.
        send("VEXORIN_PHONE_PORT;VIDEO_PORT=abc;cmd_port=1;TOUCH_PORT=1=2");
        // VIDEO_PORT=abc has overwritten 5002 with 0. The command and touch ports keep their
        // values because their items were dropped, and with the video port at 0 no second ready
        // signal comes.
        QCOMPARE(impl.phone().videoPort, 0);
        QCOMPARE(impl.phone().cmdPort, 5001);
        QCOMPARE(impl.phone().touchPort, 5005);
        QCOMPARE(ready.count(), 1);
        QTest::ignoreMessage(QtWarningMsg, "port item TEXT_PORT=70000 out of range, stored as 0");
        // 70000 is above 65535, the highest port number. The ready signal comes although the text
        // port ends up as 0, so that port does not hold it back.
        send("VEXORIN_PHONE_PORT;VIDEO_PORT=6000;TEXT_PORT=70000");
        QCOMPARE(impl.phone().textPort, 0);
        QCOMPARE(ready.count(), 2);
    }

    void linkTimingAndHeartbeat()
    {
        auto peer = startBox();
        QVERIFY(peer);
        BoardService service;
        QElapsedTimer clock;
        clock.start();
        // Start time in seconds on the timer's reference clock. It is subtracted from the box's
        // "t" below, which only works while both processes read the same clock.
        const double started = clock.msecsSinceReference() / 1000.0;
        service.init(QHostAddress(box), peer->ready().value("link_port").toInt());

        const QJsonObject connected = peer->waitFor("connected", 5000);
        QVERIFY(!connected.isEmpty());
        // The first attempt waits for the first retry tick.
        QVERIFY2(connected.value("t").toDouble() - started >= 0.9,
                 qPrintable(QString::number(connected.value("t").toDouble() - started)));

        // Wi-Fi mode first, then a heartbeat about every second.
        QTRY_VERIFY_WITH_TIMEOUT(peer->eventsNamed("frame").size() >= 4, 6000);
        const QList<QJsonObject> frames = peer->eventsNamed("frame");
        QCOMPARE(frames[0].value("hex").toString(), QStringLiteral("800500"));
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(frames[i].value("hex").toString(), QStringLiteral("8003"));
            // Frame 1 follows the mode command, not another heartbeat, so gaps count from frame 2
            // on. The limits leave room around a one-second timer on a busy machine.
            if (i > 1) {
                const double gap = frames[i].value("t").toDouble() - frames[i - 1].value("t").toDouble();
                QVERIFY2(gap > 0.7 && gap < 1.6, qPrintable(QString::number(gap)));
            }
        }
        QVERIFY(peer->eventsNamed("bad_header").isEmpty());
        QCOMPARE(service.getBoardIPv4(), QHostAddress(box).toIPv4Address());
    }

    void commandEncodings_data()
    {
        QTest::addColumn<FacadeCall>("call");
        QTest::addColumn<QString>("hex");
        QTest::newRow("led colours") << FacadeCall([](BoardService* s) {
            s->setLedColor(0xFFFF00, 0xFF00FF, 0x0000FF);
        }) << "850000ffff00ff00ff00ff000000";
        // 300 is 0x12C; one byte goes out, so the box gets 2c, which is 44.
        QTest::newRow("brightness low byte") << FacadeCall([](BoardService* s) {
            s->setLedBrightness(300);
        }) << "85022c";
        QTest::newRow("idle brightness") << FacadeCall([](BoardService* s) {
            s->setLedIdleBrightness(30);
        }) << "85051e";
        QTest::newRow("demo colour") << FacadeCall([](BoardService* s) { s->demoLedColor(0x123456); })
                                     << "850156341200";
        QTest::newRow("demo brightness") << FacadeCall([](BoardService* s) { s->demoLedBright(7); })
                                         << "850307";
        QTest::newRow("demo end") << FacadeCall([](BoardService* s) { s->endLedDemo(); }) << "8504";
        QTest::newRow("device address") << FacadeCall([](BoardService* s) {
            s->setDeviceAddress(QHostAddress("192.168.49.1").toIPv4Address());
        }) << "80060131a8c0";
        QTest::newRow("enable adb") << FacadeCall([](BoardService* s) { s->enableAdb(true); })
                                    << "810001";
        QTest::newRow("p2p listen off") << FacadeCall([](BoardService* s) { s->setP2pListen(false); })
                                        << "800200";
        QTest::newRow("prepare update") << FacadeCall([](BoardService* s) { s->prepareUpdate(); })
                                        << "8004";
    }

    void commandEncodings()
    {
        QFETCH(FacadeCall, call);
        QFETCH(QString, hex);
        auto peer = startBox();
        QVERIFY(peer);
        BoardService service;
        QVERIFY(connectLink(service, *peer));
        call(&service);
        // Heartbeats arrive in between, so this waits for a frame with the wanted bytes instead of
        // checking the next one.
        QVERIFY(!peer->waitFor("frame", 5000, [&hex](const QJsonObject& e) {
                         return e.value("hex").toString() == hex;
                     }).isEmpty());
        QVERIFY(peer->eventsNamed("bad_header").isEmpty());
    }

    void boxReportsReachTheFacade()
    {
        auto peer = startBox({ "--name", "VexBox" });
        QVERIFY(peer);
        BoardService service;
        QSignalSpy init(&service, &BoardService::initService);
        QSignalSpy status(&service, &BoardService::updateStatus);
        QSignalSpy mac(&service, &BoardService::sendWifiMAC);
        QSignalSpy reconnect(&service, &BoardService::reconnect);
        QVERIFY(connectLink(service, *peer));

        peer->send({ { "cmd", "send_version" }, { "text", "1.0.7" } });
        peer->send({ { "cmd", "send_led_bright" }, { "value", 255 } });
        peer->send({ { "cmd", "send_mac" }, { "kind", "wifi" }, { "mac", "aa:bb" } });
        // The MAC was ordered last, and the link delivers in order. Once it is through, the
        // version and brightness sent before it can be checked without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(mac.count(), 1, 5000);
        QCOMPARE(mac.first().at(0).toString(), QStringLiteral("aa:bb"));
        QCOMPARE(mac.first().at(1).toString(), QStringLiteral("VexBox"));
        QCOMPARE(service.boardVersion(), QStringLiteral("1.0.7"));
        QCOMPARE(int(service.getLedBrightness()), 255);

        // Split into three segments: delivered once, whole.
        const QByteArray line = "VEXORIN_PHONE_PORT;CMD_PORT=7001;VIDEO_PORT=7002;TEXT_PORT=7003;"
                                "APP_PORT=7004;TOUCH_PORT=7005;AUDIO_PORT=7006";
        // The header is the payload length twice, as two four-byte numbers, high byte first. The
        // line has 109 bytes, so setting bytes 3 and 7 is enough; a length of 256 or more would
        // need further bytes.
        QByteArray frame = vxtest::fromHex("00 00 00 00 00 00 00 00") + line;
        frame[3] = frame[7] = char(line.size());
        // The 117 bytes leave in pieces of 5, 30 and 82. The first cut falls inside the 8-byte
        // header and the second inside the payload, so both have to be put together across reads.
        peer->send({ { "cmd", "send_raw" }, { "hex", QString::fromLatin1(frame.toHex()) },
                     { "chunks", QJsonArray { 5, 30, frame.size() - 35 } }, { "gap_ms", 50 } });
        QTRY_COMPARE_WITH_TIMEOUT(init.count(), 1, 5000);
        QCOMPARE(init.first().at(0).toBool(), false);
        QTRY_COMPARE(status.count(), 1);
        QCOMPARE(status.first().at(0).toInt(), 2);
        QCOMPARE(status.first().at(1).toString(), QStringLiteral("VexBox"));
        QCOMPARE(service.getPhoneAddress(), QHostAddress(box));
        QCOMPARE(service.getPhonePort(CHANNEL_CMD), 7001);
        QCOMPARE(service.getPhonePort(CHANNEL_AUDIO), 7006);

        // A broken header skips its 8 bytes; the stop line after it still arrives.
        QTest::ignoreMessage(QtWarningMsg, "getReceiveSize wrong, length: 5, 6");
        // The two lengths, 5 and 6, disagree, which is what makes the header broken. If more or
        // fewer than 8 bytes were dropped, the stop line behind it would be read out of step.
        peer->send({ { "cmd", "send_raw" }, { "hex", "0000000500000006" } });
        peer->send({ { "cmd", "send_stop" } });
        QTRY_COMPARE_WITH_TIMEOUT(reconnect.count(), 1, 5000);
    }

    void boxClosingTheLinkRaisesTheStopRequest()
    {
        auto peer = startBox();
        QVERIFY(peer);
        BoardService service;
        QSignalSpy reconnect(&service, &BoardService::reconnect);
        QVERIFY(connectLink(service, *peer));
        QVERIFY(!peer->waitFor("frame", 3000, [](const QJsonObject& e) {
                         return e.value("hex").toString() == "8003";
                     }).isEmpty());

        for (int miss = 0; miss < 4; ++miss)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^@@## Socket state: \\d+ \\.\\.\\. %1$").arg(miss)));
        // Started before the close order. Between the first and the last of four ticks lie three
        // full seconds, hence the limit of 3000 ms.
        QElapsedTimer clock;
        clock.start();
        peer->send({ { "cmd", "close" } });
        QTRY_COMPARE_WITH_TIMEOUT(reconnect.count(), 1, 8000);
        // Four ticks a second apart.
        QVERIFY2(clock.elapsed() > 3000, qPrintable(QString::number(clock.elapsed())));
        const int frames = peer->eventsNamed("frame").size();
        QTest::qWait(1500);
        QCOMPARE(peer->eventsNamed("frame").size(), frames);
        QCOMPARE(reconnect.count(), 1);
    }

    void downloadModeStopsTheHeartbeat()
    {
        auto peer = startBox();
        QVERIFY(peer);
        BoardService service;
        QVERIFY(connectLink(service, *peer));
        service.setDownloadMode(1);
        service.setDownloadMode(2);
        QVERIFY(!peer->waitFor("frame", 3000, [](const QJsonObject& e) {
                         return e.value("hex").toString() == "8101";
                     }).isEmpty());
        // Counted only once 8101 has reached the box, so heartbeats sent before it are included.
        // The wait below leaves room for at least two more if the timer still ran.
        const int frames = peer->eventsNamed("frame").size();
        QTest::qWait(2500);
        QCOMPARE(peer->eventsNamed("frame").size(), frames);
    }

    void releaseSendsDisconnectFirst()
    {
        auto peer = startBox();
        QVERIFY(peer);
        BoardService service;
        QVERIFY(connectLink(service, *peer));
        service.releaseBoard();
        QVERIFY(!peer->waitFor("closed", 5000).isEmpty());
        // Read after the close was seen, so the list is complete and its last entry shows that
        // nothing followed the disconnect.
        const QList<QJsonObject> frames = peer->eventsNamed("frame");
        QCOMPARE(frames.last().value("hex").toString(), QStringLiteral("8001"));
        QVERIFY(!service.linkStarted());
    }

    void secondDiscoveryResultDoesNotStartASecondLink()
    {
        auto peer = startBox();
        QVERIFY(peer);
        BoardService service;
        QVERIFY(connectLink(service, *peer));
        // Same call as in connectLink(), now with the link up. The wait is longer than the
        // one-second retry tick, so a second link would have had time to connect.
        service.init(QHostAddress(box), peer->ready().value("link_port").toInt());
        QTest::qWait(1500);
        QCOMPARE(peer->eventsNamed("connected").size(), 1);
    }
};

// The moc include has to follow: a Q_OBJECT class in a .cpp file gets its meta object code from
// there, and without it the program does not link.
VX_TEST_MAIN(TestBoardService)
#include "tst_boardservice.moc"
