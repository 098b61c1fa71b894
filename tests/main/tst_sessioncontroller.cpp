/*
 * Feeds the controller the events of a session by direct calls and watches its timers, flags and
 * signals, or the code the program exits with. make() stores the wanted road in the settings
 * before it builds and starts a controller on the registry. runUntilExit() then runs a trigger and
 * reports either the exit code, APP_REBOOT_CODE for a restart, or kNoExit when the time given
 * passes without one. Loopback addresses play the box, with a local TCP server where a link has to
 * come up.
 */
#include "VxTest.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "link/BoardProtocol.h"
#include "link/BoardService.h"
#include "link/ConnectManager.h"
#include "main/NetworkWatch.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

// The session controller without a window: the road it takes and every way it restarts the
// program. Runs in a network namespace with only loopback.
class TestSessionController : public QObject
{
    Q_OBJECT

private:
    // Declared before the controller, which is given a plain pointer to it, so that it is also
    // destroyed after it.
    std::unique_ptr<QObject> frameSink;
    std::unique_ptr<SessionController> controller;

    SessionController* make(bool adbRoad = false)
    {
        // Written before the controller exists, since init() has emptied the settings and the road
        // is taken from them.
        QSettings().setValue(Settings::Key::EnableEmulator, adbRoad);
        frameSink = std::make_unique<QObject>();
        controller
            = std::make_unique<SessionController>(ServiceManager::getInstance(), frameSink.get());
        controller->start();
        return controller.get();
    }

private slots:
    // A last window that closes must not end an event loop whose exit code a test is reading.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void init()
    {
        // A default QSettings finds its store by the application's identity, so that has to be set
        // before the store is cleared.
        Settings::applyIdentity();
        QSettings().clear();
    }

    void cleanup()
    {
        // The controller goes first because it was given the frame sink and the registry. Deferred
        // deletions are delivered last, to include those queued by the steps before.
        controller.reset();
        frameSink.reset();
        ServiceManager::destroyInstance();
        ConnectManager::release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void boardRoadLooksForTheBox()
    {
        SessionController* c = make();
        QVERIFY(!c->isAdbRoad());
        QVERIFY(gIsEmulator == false);
        QVERIFY(c->discoverTimer() && c->discoverTimer()->isActive());
        QCOMPARE(c->discoverTimer()->interval(), 5000);
        QVERIFY(c->networkWatch());
    }

    void adbRoadNeedsNoDiscovery()
    {
        SessionController* c = make(true);
        QVERIFY(c->isAdbRoad());
        QVERIFY(gIsEmulator == true);
        QVERIFY(!c->discoverTimer());
        QVERIFY(!c->networkWatch());
        // An adb server stays behind as a daemon, so one started on this road would outlive the
        // test.
        QProcess adb;
        adb.start(QStringLiteral("adb"), {QStringLiteral("kill-server")});
        adb.waitForFinished(10000);
    }

    void reconnectRestartsAfter100ms()
    {
        SessionController* c = make();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(vxtest::runUntilExit([c] { c->reconnect(); }), APP_REBOOT_CODE);
        // The margin allows for a timer that fires a little early: Qt's coarse timers may be off
        // by 5%, which turns 100 ms into 95 ms.
        QVERIFY(clock.elapsed() >= 90);
    }

    void reconnectIsRefusedDuringAnUpdate()
    {
        SessionController* c = make();
        QSignalSpy tools(c, &SessionController::toolsEnabled);
        c->handleDownloadMode(UPDATE_STATE_DOWNLOAD_MODE);
        // 800 ms is eight times the usual delay of a reconnect, so a restart that was merely late
        // would still be seen.
        QCOMPARE(vxtest::runUntilExit([c] { c->reconnect(); }, 800), vxtest::kNoExit);
        // The tools went dark with the update.
        QCOMPARE(tools.size(), 1);
        QCOMPARE(tools.first().first().toBool(), false);
    }

    void updateDoneRestarts()
    {
        SessionController* c = make();
        QCOMPARE(vxtest::runUntilExit([c] { c->handleDownloadMode(UPDATE_STATE_DONE); }),
            APP_REBOOT_CODE);
    }

    void heartbeatErrorRestartsEvenDuringAnUpdate()
    {
        SessionController* c = make();
        c->handleDownloadMode(UPDATE_STATE_DOWNLOAD_MODE);
        // The second argument is the device's name when a session starts, but the reason when it
        // ends.
        c->updateStatus(CONNECT_STATE_START, "Vexormesh-3");
        QCOMPARE(c->deviceName(), QStringLiteral("Vexormesh-3"));
        // Unlike reconnect(), a lost heartbeat is not held back by the update, and it also clears
        // the session flag and the name.
        const int code = vxtest::runUntilExit(
            [c] { c->updateStatus(CONNECT_STATE_DISCONNECTED, "heartbeat_error"); });
        QCOMPARE(code, APP_REBOOT_CODE);
        QVERIFY(!c->isSessionStarted());
        QVERIFY(c->deviceName().isEmpty());
    }

    // A box's answer gives its link 10 s to come up. A link that comes up ends the wait; one
    // that does not is let go, and the search goes on until the next answer.
    void aBoxThatTakesNoLinkIsLetGo()
    {
        SessionController* c = make();
        BoardService* board = ServiceManager::getInstance()->getBoardService();
        QTcpServer box;
        QVERIFY(box.listen(QHostAddress::LocalHost));
        c->getRemoteAddressSlot(QHostAddress(QHostAddress::LocalHost), box.serverPort());
        QVERIFY(!c->discoverTimer()->isActive());
        QVERIFY(c->linkTimer()->isActive());
        QCOMPARE(c->linkTimer()->interval(), 10000);
        // The pending connection shows that the controller really dialled the address it was
        // given. The check runs the event loop, which the connection needs to make progress.
        QTRY_VERIFY_WITH_TIMEOUT(box.hasPendingConnections(), 5000);
        QTRY_VERIFY(!c->linkTimer()->isActive());
        QVERIFY(!c->discoverTimer()->isActive());

        // The same box answers again, now refusing its link.
        const quint16 refusing = box.serverPort();
        // The port was read first because a closed server reports port 0.
        box.close();
        // Drops the first link, so that linkStarted() below can only speak of the second.
        board->releaseBoard();
        c->getRemoteAddressSlot(QHostAddress(QHostAddress::LocalHost), refusing);
        QVERIFY(board->linkStarted());
        QVERIFY(c->linkTimer()->isActive());
        // Calls the timeout directly instead of waiting 10 s. The slot is found by its name at run
        // time, so renaming it breaks this line only when the test runs.
        QVERIFY(QMetaObject::invokeMethod(c, "linkTimeout"));
        QVERIFY(!board->linkStarted());
        QVERIFY(c->discoverTimer()->isActive());
        QCOMPARE(c->discoverTimer()->interval(), 5000);
        // An address that timed out once is not shut out: its next answer starts a link again.
        c->getRemoteAddressSlot(QHostAddress(QHostAddress::LocalHost), refusing);
        QVERIFY(board->linkStarted());
        QVERIFY(c->linkTimer()->isActive());
    }

    void lossOfTheDiscoveryInterface_data()
    {
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<int>("updateState");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("no interface reported yet") << "" << 0 << true;
        QTest::newRow("interface gone") << "vxgone0" << 0 << true;
        // The loopback interface exists even in a namespace that has no other.
        QTest::newRow("interface still there") << "lo" << 0 << false;
        QTest::newRow("gone during an update") << "vxgone0" << 2 << false;
    }

    void lossOfTheDiscoveryInterface()
    {
        QFETCH(QString, interfaceName);
        QFETCH(int, updateState);
        QFETCH(bool, restarts);
        SessionController* c = make();
        if (!interfaceName.isEmpty())
            c->getInterfaceName(interfaceName);
        c->handleDownloadMode(updateState);
        // The interface reported as removed is "eth9" in every row, so the outcome depends on
        // whether the interface stored earlier still exists, not on the name in the report.
        const int code = vxtest::runUntilExit([c] { c->configurationRemoved("eth9"); }, 600);
        QCOMPARE(code, restarts ? APP_REBOOT_CODE : vxtest::kNoExit);
    }

    void networkSharingFlag_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("sharing");
        QTest::newRow("host .1") << "127.0.0.1" << false;
        QTest::newRow("other host") << "127.0.0.23" << true;
        QTest::newRow("not IPv4") << "::1" << true;
    }

    void networkSharingFlag()
    {
        QFETCH(QString, address);
        QFETCH(bool, sharing);
        SessionController* c = make();
        // No link has to come up on this port: the flag follows from the address alone and is set
        // when the call returns.
        c->getRemoteAddressSlot(QHostAddress(address), 9);
        QCOMPARE(c->isNetSharing(), sharing);
        QVERIFY(!c->discoverTimer()->isActive());
    }

    void connectText_data()
    {
        QTest::addColumn<bool>("p2p");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ssid") << false << "127.0.0.1"
                              << "Vexormesh-01"
                              << "vexorin://SSID=Vexormesh-01-aabbccddeeff";
        QTest::newRow("ssid sharing") << false << "127.0.0.23"
                                      << "Vexordun-2"
                                      << "vexorin://SSID=Vexordun-2-aabbccddeeff;NETWORK=SHARING";
        // In P2P mode the name gets "-DIRECT" instead, and the MAC address keeps its colons in a
        // field of its own.
        QTest::newRow("p2p") << true << "127.0.0.1"
                             << "Vexormesh-01"
                             << "vexorin://NAME=Vexormesh-01-DIRECT;ADDR=aa:bb:cc:dd:ee:ff";
    }

    void connectText()
    {
        QFETCH(bool, p2p);
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        SessionController* c = make();
        gP2pMode = p2p;
        // The address comes before the MAC address because it decides the sharing suffix of the
        // text.
        c->getRemoteAddressSlot(QHostAddress(address), 9);
        QList<bool> shown; // whether each view asked for the code
        connect(c, &SessionController::statusChanged,
            [&shown](int, const StatusView& view) { shown << view.showQrCode; });
        c->updateWifiMac("aa:bb:cc:dd:ee:ff", name);
        // Exactly one status view was sent, and it asked for the code.
        QCOMPARE(shown, QList<bool> {true});
        QCOMPARE(c->deviceName(), name);
        QCOMPARE(c->connectText(), expected);
        // The flag is global and would otherwise carry over into the next row.
        gP2pMode = false;
    }
};

VX_TEST_MAIN(TestSessionController)
#include "tst_sessioncontroller.moc"
