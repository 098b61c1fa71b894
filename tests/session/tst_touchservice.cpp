/*
 * Exercises TouchService against a loopback peer and compares, byte for byte, what it puts on the
 * wire. Wire tests go through connectService(), drive the service with direct calls or with
 * textual steps handed to run(), and mostly end in settle(), which sends a marker key and leaves
 * the earlier frames in `received`. The coordinate tests need no connection and call the mapping
 * functions on a local service. gIsEmulator selects the road, ADB or board; it is global, so
 * cleanup() puts it back after each test. Further tests cut the connection and check reconnecting,
 * frame order and logging.
 */
#include "FramePeer.h"
#include "VxTest.h"
#include "core/Global.h"
#include "session/TouchService.h"

#include <QTcpSocket>
#include <QThread>
#include <memory>

namespace {

// -1 as a protocol-buffer int32: ten bytes.
#define MINUS1 "ff ff ff ff ff ff ff ff ff 01"

// Gives tests the service's own socket, so they can check its state and options. They fetch it
// again for each check and do not hold on to it.
QTcpSocket* tcpOf(TouchService& service)
{
    return service.touchSocket()->getSocket();
}

// Runs one step of a scenario: "touch <action> <x> <y> <code>", "key <action> <code>",
// "text <code> <text>", "wheel <x> <y> <delta>", "scroll <x> <y> <delta>",
// "ratio <action> <xr> <yr> <code>".
void run(TouchService& service, const QString& step)
{
    // Splitting on single spaces and joining the tail with a space gives a text back unchanged,
    // inner spaces included. Numbers are taken by position with no length check, so a step must
    // have all its words; a word that is not a number becomes 0.
    const QStringList w = step.split(QLatin1Char(' '));
    const QString& op = w.at(0);
    // The order of the branches matters: "text input ..." must be tried before plain "text", which
    // would read "input" as code 0. QFAIL in the last branch marks the test as failed but returns
    // only from run(), so the calling test goes on with its next step.
    if (op == "touch")
        service.sendTouchAction(w[1].toInt(), w[2].toInt(), w[3].toInt(), w[4].toInt(), QString());
    else if (op == "key")
        service.sendTouchAction(w[1].toInt(), -1, -1, w[2].toInt(), QString());
    else if (op == "text" && w[1] == "input")
        service.sendInputText(w.mid(2).join(QLatin1Char(' ')));
    else if (op == "text")
        service.sendTouchAction(103, -1, -1, w[1].toInt(), w.mid(2).join(QLatin1Char(' ')));
    else if (op == "wheel")
        service.sendWheel(w[1].toInt(), w[2].toInt(), w[3].toInt());
    else if (op == "scroll")
        service.sendScroll(w[1].toInt(), w[2].toInt(), w[3].toInt());
    else if (op == "ratio")
        service.sendTouchByRatio(w[1].toInt(), w[2].toDouble(), w[3].toDouble(), w[4].toInt());
    else
        QFAIL(qPrintable("unknown step " + step));
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The helpers stay under plain private so that they are not run as tests.
class TestTouchService : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the service goes before the peer it talks to, as
    // in cleanup().
    std::unique_ptr<vxtest::FramePeer> phone;
    std::unique_ptr<TouchService> service;

    // A service connected to the loopback phone, with display and touch panel of one size.
    bool connectService(
        bool adb, QSize size = QSize(1080, 2340), int landscape = 0, int rotation = 0)
    {
        gIsEmulator = adb;
        phone = std::make_unique<vxtest::FramePeer>();
        service = std::make_unique<TouchService>();
        // Geometry and touch panel get the same size and the origin is 0,0, so scaling is 1:1: on
        // the ADB road a step's 10 20 shows up in the frame as 0a 14.
        service->setMonitorGeometry(QRect(QPoint(0, 0), size));
        service->setTouchSize(size.width(), size.height()); // not connected: nothing goes out
        service->setRotation(landscape, rotation);
        // The peer must already exist because its port is the target. The two checks below cover
        // both ends: the peer has taken the connection, and the service's socket has reached the
        // connected state.
        service->init(QHostAddress::LocalHost, phone->port());
        if (!phone->accept())
            return false;
        return tcpOf(*service)->waitForConnected(5000);
    }

    // Sends a key as a marker and waits for it: everything sent before it has arrived.
    bool settle()
    {
        service->sendTouchAction(0, -1, -1, 99, QString());
        // The frame of the key sent above; 0x63 is 99. TCP keeps the order, so once this frame is
        // the last one, all earlier ones are in. A test that calls settle() should not send key 99
        // down itself, or the wait could end too early.
        const QString marker = "80 01 08 00 10 " MINUS1 " 18 " MINUS1 " 20 63";
        // qWaitFor keeps the event loop running, which the sockets need in order to move data.
        if (!QTest::qWaitFor([&] { return phone->lastFrame() == marker; }, 5000))
            return false;
        // The peer's list keeps growing over the whole test, across reconnections too, so a second
        // settle() in one test would find the first marker still among the frames.
        QStringList frames = phone->frames();
        frames.removeLast();
        received = frames;
        return true;
    }
    QStringList received;

private slots:
    void cleanup()
    {
        // Runs after each data row as well. The service goes first so that it does not see its
        // peer hang up; resetting a phone that a test has already dropped does nothing.
        service.reset();
        phone.reset();
        gIsEmulator = false;
    }

    void remap_data()
    {
        QTest::addColumn<bool>("adb");
        QTest::addColumn<int>("landscape");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("touch");
        QTest::addColumn<QPoint>("in");
        QTest::addColumn<QPoint>("out");
        const QSize panel(1080, 2340);
        QTest::newRow("adb half size")
            << true << 0 << 0 << QSize(540, 1170) << panel << QPoint(100, 200) << QPoint(200, 400);
        QTest::newRow("board half size")
            << false << 0 << 0 << QSize(540, 1170) << panel << QPoint(100, 200) << QPoint(200, 400);
        // Landscape swaps the scale targets: 100 * 2340 / 1170 = 200 and 200 * 1080 / 540 = 400.
        // Rotation 1 then turns (200, 400) into (1080 - 400, 200) = (680, 200).
        QTest::newRow("board landscape 1")
            << false << 1 << 1 << QSize(1170, 540) << panel << QPoint(100, 200) << QPoint(680, 200);
        // Same scaling to (200, 400), but rotation 3 gives (400, 2340 - 200) = (400, 2140).
        QTest::newRow("board landscape 3") << false << 1 << 3 << QSize(1170, 540) << panel
                                           << QPoint(100, 200) << QPoint(400, 2140);
        // The ADB road scales with swapped targets too, but leaves out the turn, so (200, 400) is
        // the final point for either rotation.
        QTest::newRow("adb landscape 1")
            << true << 1 << 1 << QSize(1170, 540) << panel << QPoint(100, 200) << QPoint(200, 400);
        QTest::newRow("adb landscape 3")
            << true << 1 << 3 << QSize(1170, 540) << panel << QPoint(100, 200) << QPoint(200, 400);
        // A half turn mirrors both axes: 1080 - 10 = 1070 and 2340 - 20 = 2320.
        QTest::newRow("board rotation 2")
            << false << 0 << 2 << panel << panel << QPoint(10, 20) << QPoint(1070, 2320);
        QTest::newRow("adb rotation 2")
            << true << 0 << 2 << panel << panel << QPoint(10, 20) << QPoint(10, 20);
        // The rotation alone does not swap the scale targets; the landscape flag does.
        QTest::newRow("board portrait flag, rotation 1")
            << false << 0 << 1 << panel << panel << QPoint(10, 20) << QPoint(1060, 10);
        // 333 * 1080 / 1000 = 359.64 and 333 * 2340 / 1000 = 779.22; the fractions are cut off, so
        // rounding would give 360 for x.
        QTest::newRow("truncates toward zero") << false << 0 << 0 << QSize(1000, 1000) << panel
                                               << QPoint(333, 333) << QPoint(359, 779);
        // -1, -1 marks an event without a position. It must pass through both scaling and turning
        // untouched, or a key would turn into a point on the panel.
        QTest::newRow("key stays")
            << false << 1 << 1 << QSize(1170, 540) << panel << QPoint(-1, -1) << QPoint(-1, -1);
        // The two unknown sizes behave differently: a zero target scales every point to 0, while a
        // zero source, in the next row, leaves the point as it is instead of dividing by zero.
        QTest::newRow("touch size unknown") << true << 0 << 0 << QSize(540, 1170) << QSize(0, 0)
                                            << QPoint(100, 200) << QPoint(0, 0);
        QTest::newRow("source size unknown")
            << true << 0 << 0 << QSize(0, 0) << panel << QPoint(100, 200) << QPoint(100, 200);
    }

    void remap()
    {
        QFETCH(bool, adb);
        QFETCH(int, landscape);
        QFETCH(int, rotation);
        QFETCH(QSize, source);
        QFETCH(QSize, touch);
        QFETCH(QPoint, in);
        QFETCH(QPoint, out);
        gIsEmulator = adb;
        TouchService touchService;
        touchService.setMonitorGeometry(QRect(QPoint(0, 0), source));
        touchService.setTouchSize(touch.width(), touch.height());
        touchService.setRotation(landscape, rotation);
        int x = in.x();
        int y = in.y();
        touchService.rematchCord(&x, &y);
        QCOMPARE(QPoint(x, y), out);
    }

    void clamp_data()
    {
        QTest::addColumn<QPoint>("in");
        QTest::addColumn<QPoint>("out");
        // The display's origin is subtracted first, then the result is limited: 40 - 50 = -10
        // becomes 0, and 900 - 30 = 870 becomes 800.
        QTest::newRow("left of and below") << QPoint(40, 900) << QPoint(0, 800);
        QTest::newRow("inside") << QPoint(100, 100) << QPoint(50, 70);
        QTest::newRow("origin") << QPoint(50, 30) << QPoint(0, 0);
        // The upper limit is the size itself, not size - 1: 451 - 50 = 401 is cut to 400, and 831
        // - 30 = 801 to 800.
        QTest::newRow("right edge is the size") << QPoint(451, 831) << QPoint(400, 800);
    }

    void clamp()
    {
        QFETCH(QPoint, in);
        QFETCH(QPoint, out);
        TouchService touchService;
        touchService.setMonitorGeometry(QRect(50, 30, 400, 800));
        int x = in.x();
        int y = in.y();
        touchService.clampToDisplay(&x, &y);
        QCOMPARE(QPoint(x, y), out);
    }

    // What reaches the phone, byte for byte, for keys, texts, wheel and scroll on both roads.
    void frames_data()
    {
        QTest::addColumn<bool>("adb");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        // After the two leading bytes comes a protocol-buffer message: 08 is followed by the
        // action, 10 by x, 18 by y, 20 by the code and 2a by a length and the text. Here 1d is
        // code 29.
        QTest::newRow("key down adb")
            << true << 0 << QStringList {"key 0 29"}
            << QStringList {"80 01 08 00 10 " MINUS1 " 18 " MINUS1 " 20 1d"};
        QTest::newRow("key up board")
            << false << 0 << QStringList {"key 1 4"}
            << QStringList {"80 01 08 01 10 " MINUS1 " 18 " MINUS1 " 20 04"};
        // Qt's Shift bit on the ADB road makes a four-byte code.
        QTest::newRow("key with modifier")
            << true << 0 << QStringList {"key 0 33554462"}
            << QStringList {"80 01 08 00 10 " MINUS1 " 18 " MINUS1 " 20 9e 80 80 10"};
        // Code 5 makes the text field appear even when there is no text: 2a 00 is a field of
        // length zero. The row "text without code 5" shows the reverse, where another code leaves
        // the text out.
        QTest::newRow("key code 5 carries an empty text")
            << false << 0 << QStringList {"key 0 5"}
            << QStringList {"80 01 08 00 10 " MINUS1 " 18 " MINUS1 " 20 05 2a 00"};
        QTest::newRow("input text")
            << true << 0 << QStringList {"text input abc"}
            << QStringList {"80 01 08 67 10 " MINUS1 " 18 " MINUS1 " 20 05 2a 03 61 62 63"};
        QTest::newRow("text utf-8")
            << false << 0 << QStringList {"text 5 é"}
            << QStringList {"80 01 08 67 10 " MINUS1 " 18 " MINUS1 " 20 05 2a 02 c3 a9"};
        QTest::newRow("text without code 5")
            << true << 0 << QStringList {"text 4 abc"}
            << QStringList {"80 01 08 67 10 " MINUS1 " 18 " MINUS1 " 20 04"};
        // For wheel steps the sign of the delta selects the action, 0x68 (104) above zero and 0x69
        // (105) otherwise, so a delta of 0 counts as down. The delta itself is not sent.
        QTest::newRow("wheel up") << true << 0 << QStringList {"wheel 10 20 120"}
                                  << QStringList {"80 01 08 68 10 0a 18 14 20 06"};
        QTest::newRow("wheel 0 is down") << false << 0 << QStringList {"wheel 10 20 0"}
                                         << QStringList {"80 01 08 69 10 0a 18 14 20 06"};
        QTest::newRow("scroll adb down") << true << 3 << QStringList {"scroll 10 20 -120"}
                                         << QStringList {"80 01 08 6b 10 0a 18 14 20 06"};
        QTest::newRow("scroll board 0") << false << 0 << QStringList {"scroll 10 20 120"}
                                        << QStringList {"80 01 08 6a 10 0a 18 14 20 06"};
        // Board rotations turn both the action and the point.
        QTest::newRow("scroll board 1")
            << false << 1 << QStringList {"scroll 10 20 120", "scroll 10 20 -1"}
            << QStringList {"80 01 08 6c 10 a4 08 18 0a 20 06", "80 01 08 6d 10 a4 08 18 0a 20 06"};
        QTest::newRow("scroll board 2") << false << 2 << QStringList {"scroll 10 20 120"}
                                        << QStringList {"80 01 08 6b 10 ae 08 18 90 12 20 06"};
        // At rotation 3 the point becomes (20, 2340 - 10), with 9a 12 = 26 + 18 * 128 = 2330, and
        // the two actions are the other way round than at rotation 1.
        QTest::newRow("scroll board 3")
            << false << 3 << QStringList {"scroll 10 20 120", "scroll 10 20 0"}
            << QStringList {"80 01 08 6d 10 14 18 9a 12 20 06", "80 01 08 6c 10 14 18 9a 12 20 06"};
        // A joystick MOVE by ratio goes out only while its touch is down.
        QTest::newRow("ratio needs a touch down")
            << true << 0
            << QStringList {"ratio 2 0.5 0.25 2", "ratio 0 0.5 0.25 2", "ratio 2 0.5 0.25 2"}
            << QStringList {
                   "80 01 08 00 10 9c 04 18 c9 04 20 00", "80 01 08 02 10 9c 04 18 c9 04 20 00"};
        // 39 / 1080 * 1080 and 49 / 2340 * 2340 come out just below 39 and 49 in doubles.
        QTest::newRow("ratio of a whole pixel")
            << true << 0 << QStringList {"ratio 0 0.03611111111111111 0.02094017094017094 0"}
            << QStringList {"80 01 08 00 10 27 18 31 20 00"};
    }

    void frames()
    {
        QFETCH(bool, adb);
        QFETCH(int, rotation);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QVERIFY(connectService(adb, QSize(1080, 2340), 0, rotation));
        for (const QString& step : steps)
            run(*service, step);
        QVERIFY(settle());
        QCOMPARE(received, expected);
    }

    void pointerIds()
    {
        QVERIFY(connectService(true));
        // Mouse: press, drag, release; then a MOVE without a touch down is dropped.
        run(*service, "touch 0 1 2 0");
        run(*service, "touch 2 3 4 0");
        run(*service, "touch 1 3 4 0");
        run(*service, "touch 2 5 6 0");
        QCOMPARE(service->touchCount(), 0);
        // Joystick down, an Fn key down, joystick up, another Fn key down: the count, not a
        // free slot, gives the id, so the second Fn key shares the first one's.
        run(*service, "touch 0 1 2 2");
        run(*service, "touch 0 1 2 5");
        run(*service, "touch 1 1 2 2");
        run(*service, "touch 0 1 2 6");
        QCOMPARE(service->touchCount(), 2);
        // A key leaves the table alone.
        run(*service, "key 0 29");
        QVERIFY(settle());
        const QStringList expected {
            "80 01 08 00 10 01 18 02 20 00",
            "80 01 08 02 10 03 18 04 20 00",
            "80 01 08 01 10 03 18 04 20 00",
            "80 01 08 00 10 01 18 02 20 00",
            "80 01 08 00 10 01 18 02 20 01",
            "80 01 08 01 10 01 18 02 20 00",
            "80 01 08 00 10 01 18 02 20 01",
            "80 01 08 00 10 " MINUS1 " 18 " MINUS1 " 20 1d",
        };
        QCOMPARE(received, expected);
        QCOMPARE(service->touchCount(), 2);
    }

    void strayUpLowersTheCountNotBelowZero()
    {
        QVERIFY(connectService(true));
        run(*service, "touch 0 1 2 0");
        run(*service, "touch 1 1 2 7"); // no touch down for code 7: dropped, count 1 -> 0
        QCOMPARE(service->touchCount(), 0);
        run(*service, "touch 1 1 2 8"); // would go below zero
        QCOMPARE(service->touchCount(), 0);
        QVERIFY(settle());
        // Neither stray release produces a frame, although the first one changed the count.
        QCOMPARE(received, QStringList {"80 01 08 00 10 01 18 02 20 00"});
    }

    void badCodeOrUnknownSizeIsDropped()
    {
        QVERIFY(connectService(true));
        // ignoreMessage has to come before the call that warns and must match the whole text; the
        // test also fails if the warning never comes.
        QTest::ignoreMessage(
            QtWarningMsg, "TouchService: touch code 16 out of range, action 0 dropped");
        run(*service, "touch 0 1 2 16");
        QTest::ignoreMessage(
            QtWarningMsg, "TouchService: touch code -1 out of range, action 2 dropped");
        run(*service, "touch 2 1 2 -1");
        // Out-of-table codes are fine for keys and for wheel actions.
        run(*service, "key 0 300");
        run(*service, "wheel 1 2 120");
        // Before any size is known a touch has nothing to be scaled from.
        service->setMonitorGeometry(QRect());
        run(*service, "touch 0 1 2 0");
        QCOMPARE(service->touchCount(), 0);
        QVERIFY(settle());
        QCOMPARE(received,
            QStringList({"80 01 08 00 10 " MINUS1 " 18 " MINUS1 " 20 ac 02",
                "80 01 08 68 10 01 18 02 20 06"}));
    }

    void touchSizeMessage_data()
    {
        QTest::addColumn<bool>("adb");
        QTest::addColumn<QStringList>("expected");
        // The size goes out as two four-byte numbers, high byte first: 00 00 04 38 is 1080 and 00
        // 00 09 24 is 2340. On the ADB road no such message is sent.
        QTest::newRow("board") << false << QStringList {"80 00 00 00 04 38 00 00 09 24"};
        QTest::newRow("adb") << true << QStringList {};
    }

    void touchSizeMessage()
    {
        QFETCH(bool, adb);
        QFETCH(QStringList, expected);
        // Sent while the channel was down in connectService: not repeated now.
        QVERIFY(connectService(adb, QSize(100, 100)));
        service->setTouchSize(1080, 2340);
        QVERIFY(settle());
        QCOMPARE(received, expected);
    }

    void lowDelayOption()
    {
        QVERIFY(connectService(true));
        // This is TCP_NODELAY: small frames leave at once instead of being held back to be merged
        // with later ones.
        QTRY_COMPARE(tcpOf(*service)->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    }

    void reconnectsWithoutWaitingAndSendsTheAction()
    {
        QVERIFY(connectService(true));
        // Set before hanging up, so the peer takes the second connection by itself while the test
        // is busy sending.
        phone->acceptAutomatically();
        phone->hangUp();
        // The service must have noticed the hang-up before the next write; otherwise the touch
        // would go to a socket that still counts as connected, and no reconnection would be
        // started.
        QTRY_COMPARE(tcpOf(*service)->state(), QAbstractSocket::UnconnectedState);
        vxtest::MessageWatch watch;
        run(*service, "touch 0 1 2 0");
        // The caller did not wait for the connection.
        QVERIFY(tcpOf(*service)->state() != QAbstractSocket::ConnectedState);
        QVERIFY(watch.seen("TouchService reconnecting when writing.."));
        // Frames sent while the connection is being made keep their order.
        run(*service, "touch 2 3 4 0");
        QVERIFY(settle());
        // The first connection plus one more: the second touch and the marker wait for the attempt
        // already under way and do not start their own.
        QCOMPARE(phone->connections(), 2);
        QCOMPARE(received,
            QStringList({"80 01 08 00 10 01 18 02 20 00", "80 01 08 02 10 03 18 04 20 00"}));
    }

    // However often a write finds the channel dead and connects again, each connection is
    // handled once: the handlers are not connected anew with every reconnection.
    void everyReconnectionIsHandledOnce()
    {
        QVERIFY(connectService(true));
        phone->acceptAutomatically();
        vxtest::MessageWatch watch;
        constexpr int kReconnections = 15;
        for (int i = 1; i <= kReconnections; ++i) {
            phone->hangUp();
            QTRY_COMPARE(tcpOf(*service)->state(), QAbstractSocket::UnconnectedState);
            run(*service, "key 0 300");
            QTRY_COMPARE(phone->frames().size(), i);
        }
        // The watch was created after the first connection, so the log counts cover only the
        // reconnections, while the peer counts the first one too. Handlers connected anew each
        // time would log "Socket connected" several times per connection and push that count above
        // 15.
        QCOMPARE(phone->connections(), kReconnections + 1);
        QCOMPARE(watch.messages().filter("TouchService reconnecting when writing..").size(),
            kReconnections);
        QCOMPARE(watch.messages().filter("Socket connected at port").size(), kReconnections);
    }

    void refusedReconnectionDropsTheWaitingActions()
    {
        QVERIFY(connectService(true));
        phone.reset(); // nothing listens there any more
        QTRY_COMPARE(tcpOf(*service)->state(), QAbstractSocket::UnconnectedState);
        vxtest::MessageWatch watch;
        run(*service, "touch 0 1 2 0");
        run(*service, "touch 2 1 2 0");
        // At least one failure is enough: the test does not fix whether the second touch shares
        // the first attempt or starts another.
        QTRY_VERIFY(watch.messages().filter("TouchService: connection failed").size() >= 1);
        QCOMPARE(tcpOf(*service)->state(), QAbstractSocket::UnconnectedState);
    }

    // The script runner sends from its own thread: the frames are carried to the socket's
    // thread in order (no socket-notifier warning) and a reconnection happens there too.
    void sendsFromAnotherThread()
    {
        QVERIFY(connectService(false));
        phone->acceptAutomatically();
        auto sendKeys = [this](int first, int count) {
            QThread* runner = QThread::create([this, first, count] {
                for (int code = first; code < first + count; ++code)
                    service->sendTouchAction(0, -1, -1, code, QString());
            });
            runner->start();
            // This blocks the test's thread, and with it its event loop, until the runner is done.
            // A send that waited for this thread would therefore run into the 10 s limit; the
            // frames arrive only in the polling checks that follow.
            const bool done = runner->wait(10000);
            delete runner;
            return done;
        };
        QVERIFY(sendKeys(1, 60));
        QTRY_COMPARE_WITH_TIMEOUT(phone->frames().size(), 60, 5000);
        phone->hangUp();
        QTRY_COMPARE(tcpOf(*service)->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(sendKeys(61, 40));
        QTRY_COMPARE_WITH_TIMEOUT(phone->frames().size(), 100, 5000);
        QCOMPARE(phone->connections(), 2);
        const QStringList frames = phone->frames();
        for (int i = 0; i < frames.size(); ++i) {
            // The two runs send codes 1 to 60 and 61 to 100, so frame i carries code i + 1, even
            // across the reconnection. All are below 128 and fit in one varint byte, which is why
            // a single hex byte is enough here.
            const QString code = vxtest::toHex(QByteArray(1, char(i + 1)));
            // Code 5 on a key marks a text action's code: an empty text rides along.
            const QString text = i + 1 == 5 ? QStringLiteral(" 2a 00") : QString();
            QCOMPARE(frames.at(i), "80 01 08 00 10 " MINUS1 " 18 " MINUS1 " 20 " + code + text);
        }
    }

    void textIsNeverLogged()
    {
        QVERIFY(connectService(true));
        vxtest::MessageWatch watch;
        service->sendInputText(QStringLiteral("hunter2"));
        service->sendTouchByRatioText(103, -1, -1, 5, QStringLiteral("hunter2"));
        QVERIFY(settle());
        // Proves that both texts were really sent, so the empty log result below cannot come from
        // sends that never happened.
        QCOMPARE(received.size(), 2);
        QVERIFY(watch.messages().filter("hunter2").isEmpty());
    }
};

// The class uses Q_OBJECT inside a .cpp, so the moc output must be included after the class
// definition; without it the meta-object code would be missing at link time.
VX_TEST_MAIN(TestTouchService)
#include "tst_touchservice.moc"
