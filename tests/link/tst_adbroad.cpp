// The ADB road against Debian's real adb server, started by the test inside its own network
// namespace, and the simulated device tests/peers/vxadbd.py, which the server finds on the
// emulator ports (5555, 5557) when it starts or through "adb connect". Every reply the road
// reads here comes from the real server.
#include "DialogAnswerer.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "link/AdbService.h"
#include "link/BoardProtocol.h"
#include "link/TransportSocket.h"
#include "main/UserPrompts.h"
#include "tst_adbsupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <vector>

using adbtest::LogFilter;
using vxtest::DialogAnswerer;

using vxtest::runAdb;

namespace {

constexpr int kWait = 20000;
// A start over passes through a reset pause and step 1's pause (5000 ms each).
constexpr int kStartOverWait = 16000;
const QString kSerial = QStringLiteral("emulator-5554");
const QString kModel = QStringLiteral("VXPHONE_1");
const QString kApkPath = QStringLiteral("/data/app/com.lumo.vexorin-1/base.apk");

// What the road logs as warnings or criticals in its normal work and on the failures these
// tests provoke on purpose; the tests judge the road by its signals and by the server's state.
const QStringList kRoadLog = {
    QStringLiteral("^resetStatus, reconnect $"),
    QStringLiteral("^handle message error$"),
    QStringLiteral("^forward size not match"),
    QStringLiteral("^Reconnect by heartbeat error$"),
    QStringLiteral("^ADB_LAUNCH_READ_PATH\\(\\) msg: "),
    QStringLiteral("^ADB_LAUNCH_READ_ABI\\(\\) msg: "),
    QStringLiteral("^lunchReadReady\\(\\) msg: "),
    QStringLiteral("^cannot connect to "),
    QStringLiteral("^FAIL, type "),
    QStringLiteral("^TransportSocket "),
    QStringLiteral("^launch step "),
    QStringLiteral("^package path refused"),
    QStringLiteral("^transResult receive false"),
    QStringLiteral("^ADB_LAUNCH_CHECK_VERSION"),
    QStringLiteral("^CHECK_VERSION fail"),
    QStringLiteral("^Version category"),
    QStringLiteral("^forward to tcp:"),
    QStringLiteral("^This plugin does not support propagateSizeHints"),
};

using StatusList = QList<QPair<int, QString>>;

QJsonObject command(const char* name, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("cmd"), QLatin1String(name));
    return fields;
}

// The server's word for a device ("device", "offline", "unauthorized"...), empty if unlisted.
QString deviceState(const QString& serial)
{
    QString out;
    runAdb({QStringLiteral("devices")}, &out);
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        if (fields.size() >= 2 && fields.at(0) == serial)
            return fields.at(1);
    }
    return QString();
}

QStringList forwardList()
{
    QString out;
    runAdb({QStringLiteral("forward"), QStringLiteral("--list")}, &out);
    QStringList lines;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.simplified());
    }
    return lines;
}

QStringList ourForwards(const QString& serial, int cmd, int touch, int video)
{
    return {QStringLiteral("%1 tcp:%2 tcp:10240").arg(serial).arg(cmd),
        QStringLiteral("%1 tcp:%2 tcp:13240").arg(serial).arg(touch),
        QStringLiteral("%1 tcp:%2 tcp:11240").arg(serial).arg(video)};
}

QString launchCommand(const QString& program)
{
    return QStringLiteral("sh -c 'CLASSPATH=%1 /system/bin/%2 /system/bin com.lumo.vexorin.Main'")
        .arg(kApkPath, program);
}

} // namespace

class TestAdbRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<LogFilter> mLog;
    std::vector<std::unique_ptr<PeerProcess>> mDevices;
    std::unique_ptr<AdbService> mAdb;
    std::unique_ptr<UserPrompts> mPrompts;
    std::unique_ptr<QSignalSpy> mStatus;
    std::unique_ptr<QSignalSpy> mStarted;
    std::unique_ptr<QSignalSpy> mNewer;
    // isConnected() at the moment each state was reported.
    QList<bool> mConnectedAt;
    QTcpServer mEcho;

    PeerProcess* startDevice(const QStringList& args)
    {
        auto device = std::make_unique<PeerProcess>(QStringLiteral("vxadbd.py"), args);
        if (!device->start())
            return nullptr;
        mDevices.push_back(std::move(device));
        return mDevices.back().get();
    }

    // A device on the first emulator port, found by the server when it starts.
    PeerProcess* startDeviceAndServer(QStringList args = {})
    {
        PeerProcess* device = startDevice(QStringList {"--port", "5555", "--relay",
                                              QStringLiteral("10240:%1").arg(mEcho.serverPort())}
            + args);
        if (!device || !runAdb({QStringLiteral("start-server")}))
            return nullptr;
        return device;
    }

    // The service as the main window drives it: state 6 starts the phone-side server.
    void startService()
    {
        mAdb = std::make_unique<AdbService>();
        mPrompts = std::make_unique<UserPrompts>();
        mPrompts->watchAdb(mAdb.get());
        mStatus = std::make_unique<QSignalSpy>(mAdb.get(), &AdbService::updateStatus);
        mStarted = std::make_unique<QSignalSpy>(mAdb.get(), &AdbService::initService);
        mNewer = std::make_unique<QSignalSpy>(mAdb.get(), &AdbService::updateVersionCheck);
        connect(mAdb.get(), &AdbService::updateStatus, this,
            [this](int, const QString&) { mConnectedAt.append(mAdb->isConnected()); });
        connect(
            mAdb.get(), &AdbService::updateStatus, this,
            [this](int state, const QString&) {
                if (state == CONNECT_STATE_CONNECTED)
                    mAdb->preparePhoneApp();
            },
            Qt::QueuedConnection);
        mAdb->init();
    }

    StatusList statuses() const
    {
        StatusList out;
        for (const QList<QVariant>& args : *mStatus)
            out.append({args.at(0).toInt(), args.at(1).toString()});
        return out;
    }

    bool reported(int state, const QString& text = QString()) const
    {
        for (const QList<QVariant>& args : *mStatus) {
            if (args.at(0).toInt() == state && (text.isNull() || args.at(1).toString() == text))
                return true;
        }
        return false;
    }

    // Index of the first report of (state, text) at or after `from`; -1 when none.
    int indexOf(int state, const QString& text, int from = 0) const
    {
        for (int i = from; i < mStatus->size(); ++i) {
            if (mStatus->at(i).at(0).toInt() == state && mStatus->at(i).at(1).toString() == text)
                return i;
        }
        return -1;
    }

    static QStringList shellKinds(const PeerProcess* device)
    {
        QStringList kinds;
        for (const QJsonObject& e : device->eventsNamed(QStringLiteral("shell")))
            kinds.append(e.value(QLatin1String("kind")).toString());
        return kinds;
    }

    static QStringList shellCommands(const PeerProcess* device)
    {
        QStringList commands;
        for (const QJsonObject& e : device->eventsNamed(QStringLiteral("shell")))
            commands.append(e.value(QLatin1String("command")).toString());
        return commands;
    }

private slots:
    void initTestCase()
    {
        const QString sandbox = qEnvironmentVariable("VX_TEST_TMP");
        QVERIFY2(!sandbox.isEmpty(), "needs run-test.sh --netns");
        // The adb server's key store, vendor keys and log stay inside the test's sandbox.
        QVERIFY(qEnvironmentVariable("HOME").startsWith(sandbox));
        QVERIFY(QDir(sandbox).mkpath(QStringLiteral("adb-vendor-keys")));
        qputenv("ADB_VENDOR_KEYS",
            QDir(sandbox).filePath(QStringLiteral("adb-vendor-keys")).toLocal8Bit());
        qputenv("TMPDIR", sandbox.toLocal8Bit());
        Settings::applyIdentity();
        // No adb next to the program: the one on PATH is used.
        QVERIFY(QDir(sandbox).mkpath(QStringLiteral("appdir")));
        Settings::setValue(
            Settings::Key::AppDirPath, QDir(sandbox).filePath(QStringLiteral("appdir")));

        connect(&mEcho, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = mEcho.nextPendingConnection()) {
                peer->setParent(&mEcho);
                connect(
                    peer, &QTcpSocket::readyRead, peer, [peer] { peer->write(peer->readAll()); });
            }
        });
        QVERIFY(mEcho.listen(QHostAddress::LocalHost));
    }

    void init()
    {
        mLog = std::make_unique<LogFilter>(kRoadLog);
        mConnectedAt.clear();
        // Nothing from an earlier test: no server, so no devices and no forwards.
        runAdb({QStringLiteral("kill-server")});
    }

    void cleanup()
    {
        mStatus.reset();
        mStarted.reset();
        mNewer.reset();
        mAdb.reset();
        mDevices.clear();
        runAdb({QStringLiteral("kill-server")});
        mLog.reset();
    }

    // The whole road: device, version check, forwards, connected state, launch through
    // app_process or app_process32 by the ABI, data through a forward, heartbeat, and the
    // device's end noticed by the heartbeat.
    void wholeRoad_data()
    {
        QTest::addColumn<QString>("abi");
        QTest::addColumn<QString>("program");
        QTest::newRow("arm64-v8a") << "arm64-v8a"
                                   << "app_process";
        QTest::newRow("armeabi-v7a") << "armeabi-v7a"
                                     << "app_process32";
        QTest::newRow("x86_64") << "x86_64"
                                << "app_process32";
    }
    void wholeRoad()
    {
        QFETCH(QString, abi);
        QFETCH(QString, program);
        PeerProcess* device = startDeviceAndServer({"--abi", abi});
        QVERIFY(device);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);

        startService();
        QTRY_COMPARE_WITH_TIMEOUT(mStarted->size(), 1, kWait);
        QCOMPARE(mStarted->first().first().toBool(), true);
        // The first connection asks for the version at once: no "tcp_connected" first.
        QCOMPARE(statuses(),
            (StatusList {{CONNECT_STATE_START, QString()}, {CONNECT_STATE_CONNECTED, kModel},
                {CONNECT_STATE_PROJECTING, QString()}}));
        QCOMPARE(mConnectedAt, (QList<bool> {false, false, false}));
        QVERIFY(LogFilter::seen(QStringLiteral("^adb version is 41$")));

        QCOMPARE(shellCommands(device),
            (QStringList {QStringLiteral("dumpsys package com.lumo.vexorin | grep versionName"),
                QStringLiteral("pm path com.lumo.vexorin"),
                QStringLiteral("getprop ro.product.cpu.abi"), launchCommand(program)}));
        QCOMPARE(forwardList(), ourForwards(kSerial, 10240, 10241, 10242));
        QCOMPARE(int(mAdb->getPort(CHANNEL_CMD)), 10240);
        QCOMPARE(int(mAdb->getPort(CHANNEL_TOUCH)), 10241);
        QCOMPARE(int(mAdb->getPort(CHANNEL_VIDEO)), 10242);
        QCOMPARE(mAdb->getSerial(), kSerial);
        QTRY_VERIFY_WITH_TIMEOUT(mAdb->isConnected(), kWait);

        // The command port leads to the device's tcp:10240 (relayed here to an echo server).
        QTcpSocket channel;
        channel.connectToHost(QHostAddress::LocalHost, mAdb->getPort(CHANNEL_CMD));
        QVERIFY(channel.waitForConnected(5000));
        channel.write("ping through the forward");
        QByteArray echoed;
        QTRY_COMPARE_WITH_TIMEOUT(
            echoed += channel.readAll(), QByteArray("ping through the forward"), kWait);
        channel.abort();

        // The device goes away: its forwards go with it, and the heartbeat says so.
        const int before = mStatus->size();
        device->stop();
        QTRY_VERIFY_WITH_TIMEOUT(
            indexOf(CONNECT_STATE_DISCONNECTED, QStringLiteral("heartbeat_error"), before) >= 0,
            kWait);
        QVERIFY(!reported(CONNECT_STATE_APP_TOO_OLD));
    }

    // Nothing listens on 5037: the road starts the server itself (adb from PATH, as no adb
    // lies in the program's directory) and goes on.
    void startsTheServer()
    {
        PeerProcess* device = startDevice({"--port", "5555"});
        QVERIFY(device);
        QCOMPARE(AdbService().getAdbPath(), QStringLiteral("adb"));
        startService();
        QTRY_VERIFY_WITH_TIMEOUT(reported(CONNECT_STATE_CONNECTED, kModel), 30000);
        QVERIFY(LogFilter::seen(QStringLiteral("^Start AdbDaemon$")));
        QVERIFY(LogFilter::seen(QStringLiteral("^local appPath adb start-server$")));
        QCOMPARE(deviceState(kSerial), QStringLiteral("device"));
    }

    // Devices the server lists but that cannot serve requests: an unauthorized one is
    // reported (state 3), an offline one is passed over; neither is asked anything, neither
    // counts as a phone with an old app, and the machine resets for want of a device.
    void unusableDevice_data()
    {
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("state");
        QTest::newRow("unauthorized") << "reject"
                                      << "unauthorized";
        QTest::newRow("offline") << "silent"
                                 << "offline";
    }
    void unusableDevice()
    {
        QFETCH(QString, auth);
        QFETCH(QString, state);
        PeerProcess* device = startDevice({"--port", "6001", "--auth", auth});
        QVERIFY(device);
        QVERIFY(runAdb({QStringLiteral("start-server")}));
        // "adb connect" itself fails for such a device; the server keeps listing it.
        runAdb({QStringLiteral("connect"), QStringLiteral("127.0.0.1:6001")});
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(QStringLiteral("127.0.0.1:6001")), state, kWait);

        startService();
        QTRY_VERIFY_WITH_TIMEOUT(reported(CONNECT_STATE_DISCONNECTED, "resetStatus"), kWait);
        QVERIFY(LogFilter::seen(QStringLiteral("^handle message error$")));
        QCOMPARE(reported(CONNECT_STATE_UNAUTHORIZED), state == QLatin1String("unauthorized"));
        QVERIFY(!reported(CONNECT_STATE_START));
        QVERIFY(!reported(CONNECT_STATE_APP_TOO_OLD));
        QCOMPARE(shellKinds(device), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(forwardList(), QStringList(), kWait);
    }

    // The phone app's version decides whether the road goes on.
    void versionDecides_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("too old") << "    versionName=2.0.9.9\n"
                                 << "old";
        QTest::newRow("newer") << "    versionName=2.2.0.0\n"
                               << "newer";
        QTest::newRow("missing") << ""
                                 << "missing";
    }
    void versionDecides()
    {
        QFETCH(QString, answer);
        QFETCH(QString, outcome);
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        device->send(command("set_reply", {{"kind", "version"}, {"text", answer}}));
        QVERIFY(!device->waitFor("done", 5000).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);

        startService();
        if (outcome == QLatin1String("newer")) {
            QTRY_COMPARE_WITH_TIMEOUT(mNewer->size(), 1, kWait);
            QCOMPARE(mNewer->first().first().toString(), QStringLiteral("2.2.0.0"));
            QVERIFY(!reported(CONNECT_STATE_APP_TOO_OLD));
        } else {
            // A missing app gets one more look after a reset; the second empty answer, like
            // an old version at once, means "update the app".
            QTRY_VERIFY_WITH_TIMEOUT(
                reported(CONNECT_STATE_APP_TOO_OLD), outcome == "missing" ? 2 * kWait : kWait);
            QCOMPARE(reported(CONNECT_STATE_DISCONNECTED, "tcp_connected"), outcome == "missing");
            QCOMPARE(shellKinds(device).size(), outcome == "missing" ? 2 : 1);
        }
        // The machine stops at its version steps; no forward is made.
        const int step = outcome == QLatin1String("newer") ? ADB_STATUS_CHECK_APP_VERSION
                                                           : ADB_STATUS_WAIT_CHECK_APP_VERSION;
        QTRY_COMPARE_WITH_TIMEOUT(mAdb->getStatus(), step, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(forwardList(), QStringList(), kWait);
        QVERIFY(!reported(CONNECT_STATE_CONNECTED));
    }

    // Answers of the launch chain that cannot be used: the forwards are removed, the machine
    // resets and starts over, and nothing is launched with a path that is not a plain path.
    void unusableLaunchAnswer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<QStringList>("asked");
        const QStringList upToPath {"version", "path"};
        const QStringList all {"version", "path", "abi", "launch"};
        QTest::newRow("no path") << "path"
                                 << "" << false << upToPath;
        QTest::newRow("path with a command") << "path"
                                             << "package:/data/app/x/base.apk;reboot\n"
                                             << false << upToPath;
        QTest::newRow("path in quotes") << "path"
                                        << "package:/data/app/x'$(reboot)'/base.apk\n"
                                        << false << upToPath;
        QTest::newRow("no abi") << "abi"
                                << "" << false << QStringList {"version", "path", "abi"};
        QTest::newRow("launch ends without a word") << "launch"
                                                    << "" << false << all;
        QTest::newRow("launch fails") << "launch"
                                      << "Error: Could not find class\n"
                                      << false << all;
        QTest::newRow("launch never answers") << "launch"
                                              << "" << true << all;
    }
    void unusableLaunchAnswer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, hold);
        QFETCH(QStringList, asked);
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        device->send(command("set_reply", {{"kind", kind}, {"text", text}, {"hold", hold}}));
        QVERIFY(!device->waitFor("done", 5000).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);

        startService();
        QTRY_VERIFY_WITH_TIMEOUT(reported(CONNECT_STATE_PROJECTING), kWait);
        const int projecting = indexOf(CONNECT_STATE_PROJECTING, QString());
        // "launch never answers" waits for the request's time limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            indexOf(CONNECT_STATE_DISCONNECTED, "resetStatus", projecting) > projecting,
            TransportSocket::kRequestTimeoutMs + kWait);
        QTRY_COMPARE_WITH_TIMEOUT(forwardList(), QStringList(), kWait);
        QCOMPARE(mStarted->size(), 0);
        QCOMPARE(shellKinds(device), asked);
        const int reset = indexOf(CONNECT_STATE_DISCONNECTED, "resetStatus", projecting);
        QTRY_VERIFY_WITH_TIMEOUT(
            indexOf(CONNECT_STATE_DISCONNECTED, "tcp_connected", reset) > reset, kStartOverWait);
    }

    // A local port the server cannot bind moves that forward up by three.
    void forwardPortTaken()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 10240));
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);

        startService();
        QTRY_COMPARE_WITH_TIMEOUT(mStarted->size(), 1, kWait);
        QCOMPARE(int(mAdb->getPort(CHANNEL_CMD)), 10243);
        QCOMPARE(int(mAdb->getPort(CHANNEL_TOUCH)), 10241);
        QCOMPARE(int(mAdb->getPort(CHANNEL_VIDEO)), 10242);
        QStringList listed = forwardList();
        listed.sort();
        QStringList expected = ourForwards(kSerial, 10243, 10241, 10242);
        expected.sort();
        QCOMPARE(listed, expected);
    }

    // Five refused tries of one forward: the machine resets and starts over.
    void forwardRefusedFiveTimes()
    {
        std::vector<std::unique_ptr<QTcpServer>> squatters;
        for (int port = 10240; port <= 10252; port += 3) {
            squatters.push_back(std::make_unique<QTcpServer>());
            QVERIFY(squatters.back()->listen(QHostAddress::LocalHost, quint16(port)));
        }
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);

        startService();
        QTRY_VERIFY_WITH_TIMEOUT(reported(CONNECT_STATE_DISCONNECTED, "resetStatus"), kWait);
        QCOMPARE(LogFilter::matching(QStringLiteral("^_sendProtocol result: FAIL")).size(), 5);
        QVERIFY(LogFilter::seen(QStringLiteral("^forward to tcp:10240 failed, start over$")));
        QTRY_COMPARE_WITH_TIMEOUT(forwardList(), QStringList(), kWait);
        QVERIFY(!reported(CONNECT_STATE_CONNECTED));
        const int reset = indexOf(CONNECT_STATE_DISCONNECTED, "resetStatus");
        QTRY_VERIFY_WITH_TIMEOUT(
            indexOf(CONNECT_STATE_DISCONNECTED, "tcp_connected", reset) > reset, kStartOverWait);
    }

    // Forwards of another session to the phone ports: the user is asked; Ok removes them
    // (command, touch, video) and the road goes on above them; any other answer keeps them and
    // leaves their device alone.
    void alreadyConnected_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("ok") << true;
        QTest::newRow("closed") << false;
    }
    void alreadyConnected()
    {
        QFETCH(bool, reconnect);
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);
        const QStringList old = ourForwards(kSerial, 10300, 10301, 10302);
        for (const QString& line : old) {
            const QStringList f = line.split(' ');
            QVERIFY(runAdb({"-s", kSerial, "forward", f.at(1), f.at(2)}));
        }

        DialogAnswerer answerer(
            DialogAnswerer::press(reconnect ? QMessageBox::Ok : QMessageBox::Cancel));
        startService();
        QTRY_VERIFY_WITH_TIMEOUT(!answerer.seen().isEmpty(), kWait);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Confirm to connect device"));
        QCOMPARE(answerer.seen().first().text,
            QStringLiteral("Device already connected\nClick Ok to reconnect"));
        if (reconnect) {
            QTRY_COMPARE_WITH_TIMEOUT(mStarted->size(), 1, kWait);
            QCOMPARE(forwardList(), ourForwards(kSerial, 10303, 10304, 10305));
            const QStringList kills = LogFilter::matching(QStringLiteral(":killforward:"));
            QCOMPARE(kills,
                (QStringList {"host-serial:emulator-5554:killforward:tcp:10300",
                    "host-serial:emulator-5554:killforward:tcp:10301",
                    "host-serial:emulator-5554:killforward:tcp:10302"}));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(reported(CONNECT_STATE_DISCONNECTED, "resetStatus"), kWait);
            QVERIFY(!reported(CONNECT_STATE_START));
            QCOMPARE(forwardList(), old);
            QCOMPARE(shellKinds(device), QStringList());
        }
    }

    // Two devices: the user chooses one, or rejects the choice and the machine resets.
    void chooser_data()
    {
        QTest::addColumn<QString>("pick");
        QTest::newRow("second") << "emulator-5556";
        QTest::newRow("reject") << "";
    }
    void chooser()
    {
        QFETCH(QString, pick);
        PeerProcess* first = startDevice({"--port", "5555", "--model", "VXPHONE_A"});
        PeerProcess* second = startDevice({"--port", "5557", "--model", "VXPHONE_B"});
        QVERIFY(first && second);
        QVERIFY(runAdb({QStringLiteral("start-server")}));
        QTRY_COMPARE_WITH_TIMEOUT(deviceState("emulator-5554"), QStringLiteral("device"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState("emulator-5556"), QStringLiteral("device"), kWait);

        DialogAnswerer answerer(DialogAnswerer::choose(pick));
        startService();
        QTRY_VERIFY_WITH_TIMEOUT(reported(CONNECT_STATE_START), kWait);
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Choose connect device"));
        QStringList items = answerer.seen().first().items;
        items.sort();
        QCOMPARE(items, (QStringList {"emulator-5554", "emulator-5556"}));
        if (!pick.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(mStarted->size(), 1, kWait);
            QVERIFY(reported(CONNECT_STATE_CONNECTED, "VXPHONE_B"));
            QCOMPARE(forwardList(), ourForwards(pick, 10240, 10241, 10242));
            QCOMPARE(shellKinds(first), QStringList());
            QCOMPARE(shellKinds(second), (QStringList {"version", "path", "abi", "launch"}));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(reported(CONNECT_STATE_DISCONNECTED, "resetStatus"), kWait);
            QCOMPARE(statuses().first(),
                qMakePair(int(CONNECT_STATE_DISCONNECTED), QStringLiteral("resetStatus")));
            QVERIFY(!reported(CONNECT_STATE_CONNECTED));
            QTRY_COMPARE_WITH_TIMEOUT(forwardList(), QStringList(), kWait);
        }
    }

    // A fourth forward for the chosen device fails the heartbeat like a missing one.
    void heartbeatCountsForwards()
    {
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);
        startService();
        QTRY_VERIFY_WITH_TIMEOUT(mAdb->isConnected(), kWait);
        QVERIFY(!reported(CONNECT_STATE_DISCONNECTED));
        QVERIFY(runAdb({"-s", kSerial, "forward", "tcp:10299", "tcp:10240"}));
        QTRY_VERIFY_WITH_TIMEOUT(reported(CONNECT_STATE_DISCONNECTED, "heartbeat_error"), kWait);
        QVERIFY(LogFilter::seen(QStringLiteral("^forward size not match, 4 - 3$")));
    }

    // Release removes the forwards and ends the launch connection.
    void releaseEndsTheSession()
    {
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);
        startService();
        QTRY_COMPARE_WITH_TIMEOUT(mStarted->size(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(mAdb->isConnected(), kWait);
        const QJsonObject launch = device->waitFor("shell", 1000,
            [](const QJsonObject& e) { return e.value("kind") == QLatin1String("launch"); });
        QVERIFY(!launch.isEmpty());
        device->setCursor(0);

        mAdb->release();
        QTRY_COMPARE_WITH_TIMEOUT(forwardList(), QStringList(), kWait);
        const QJsonObject closed
            = device->waitFor("stream_closed", kWait, [&](const QJsonObject& e) {
                  return e.value("stream") == launch.value("stream")
                      && e.value("by") == QLatin1String("host");
              });
        QVERIFY2(!closed.isEmpty(), "the launch stream stayed open");
    }

    // The stand-in itself: a push through the real server arrives whole, with its mode and
    // time (the sync service that file pushes to the phone rely on).
    void simulatedDeviceTakesAPush()
    {
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray content;
        for (int i = 0; i < 70000; ++i)
            content.append(char((i * 7 + i / 256) & 0xff));
        QFile file(dir.filePath(QStringLiteral("vexorin.apk")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther));
        const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1700000000);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
        file.close();

        QVERIFY(runAdb({"-s", kSerial, "push", file.fileName(), "/data/local/tmp/"}));
        const QJsonObject pushed = device->waitFor("sync_file", kWait);
        QCOMPARE(pushed.value("path").toString(), QStringLiteral("/data/local/tmp/vexorin.apk"));
        QCOMPARE(pushed.value("size").toInt(), content.size());
        QCOMPARE(pushed.value("sha256").toString(),
            QString::fromLatin1(
                QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(pushed.value("mode").toInt(), 0100664);
        QCOMPARE(pushed.value("mtime").toInt(), 1700000000);
    }

    // TransportSocket against the real server.
    void transportRefused()
    {
        QVERIFY(runAdb({QStringLiteral("start-server")}));
        TransportSocket socket;
        socket.init(true);
        QSignalSpy results(&socket, &TransportSocket::notifyResult);
        QVERIFY(socket.connectToServer(ADB_LAUNCH_CHECK_VERSION, "nosuch", Adb::kShellVersion));
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, kWait);
        QCOMPARE(
            results.first(), (QList<QVariant> {int(ADB_LAUNCH_CHECK_VERSION), false, QString()}));
        QVERIFY(LogFilter::seen(QStringLiteral("^cannot connect to nosuch$")));
        // Answered once: the server's close after its refusal adds nothing.
        QVERIFY(!results.wait(1500));
        QCOMPARE(socket.status(), int(ADB_DEVICE_STATUS_FAILED));
    }

    void transportOutput_data()
    {
        QTest::addColumn<bool>("collect");
        QTest::addColumn<int>("size");
        QTest::newRow("collecting, large") << true << 200000;
        QTest::newRow("first output, then open") << false << 0;
    }
    void transportOutput()
    {
        QFETCH(bool, collect);
        QFETCH(int, size);
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        QString text;
        for (int i = 0; text.size() < size; ++i)
            text += QStringLiteral("line %1 of the output\n").arg(i);
        if (collect)
            device->send(command("set_reply", {{"kind", "other"}, {"text", text}}));
        else
            device->send(command(
                "set_reply", {{"kind", "other"}, {"text", "Main:Started\n"}, {"hold", true}}));
        QVERIFY(!device->waitFor("done", 5000).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);

        TransportSocket socket;
        socket.init(collect);
        QSignalSpy results(&socket, &TransportSocket::notifyResult);
        QVERIFY(socket.connectToServer(ADB_LAUNCH_START_APP, kSerial, "shell:echo output"));
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, kWait);
        QCOMPARE(results.first().at(1).toBool(), true);
        QCOMPARE(
            results.first().at(2).toString(), collect ? text : QStringLiteral("Main:Started\n"));
        if (!collect) {
            // The phone-side server runs on: its stream stays open.
            QVERIFY(device->eventsNamed("stream_closed").isEmpty());
            QVERIFY(!results.wait(1000));
        }
    }

    // A second request while the first runs is refused, but its type, serial and command are
    // stored first: the running request, not yet past its transport, sends the second command
    // and reports under the second type. Exactly one answer comes back.
    void busyTransportSocket()
    {
        PeerProcess* device = startDeviceAndServer();
        QVERIFY(device);
        QTRY_COMPARE_WITH_TIMEOUT(deviceState(kSerial), QStringLiteral("device"), kWait);
        TransportSocket socket;
        socket.init(true);
        QSignalSpy results(&socket, &TransportSocket::notifyResult);
        QVERIFY(socket.connectToServer(ADB_LAUNCH_CHECK_VERSION, kSerial, Adb::kShellAbi));
        QVERIFY(!socket.connectToServer(ADB_LAUNCH_READ_PATH, kSerial, Adb::kShellPath));
        QVERIFY(
            LogFilter::seen(QStringLiteral("^TransportSocket is not in the incorrect status 1$")));
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, kWait);
        QCOMPARE(results.first(),
            (QList<QVariant> {int(ADB_LAUNCH_READ_PATH), true, "package:" + kApkPath + '\n'}));
        QCOMPARE(shellKinds(device), QStringList {"path"});
        QVERIFY(!results.wait(1000));
    }
};

VX_TEST_MAIN(TestAdbRoad)
#include "tst_adbroad.moc"
