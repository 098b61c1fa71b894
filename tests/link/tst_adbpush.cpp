// The package push over the adb file-sync service and the package installer. The push runs
// first against a scripted server on 127.0.0.1:5037 that records every byte (the exact requests
// and DATA blocks), then against Debian's real adb server with the simulated device
// tests/peers/vxadbd.py, which reports the file it received with its mode and time. Everything
// stays inside the test's network namespace.
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "link/AdbService.h"
#include "link/ApkInstaller.h"
#include "link/UploadSocket.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>

using vxtest::runAdb;

namespace {

// Handed to send() with each push and expected back as the first field of the reported result, as
// in "7,true,OKAY".
constexpr int kType = 7;
// 1600000000 seconds: 0x5f5e1000, little-endian 00 10 5e 5f on the wire.
const QDateTime kFileTime = QDateTime::fromSecsSinceEpoch(1600000000);

// Empty when the test is started outside its wrapper script; initTestCase() stops the run in that
// case, so the helpers that build paths from it don't check.
QString sandbox()
{
    return qEnvironmentVariable("VX_TEST_TMP");
}

// Serves both sides: the tests write vexorin.apk here, and initTestCase() stores the same path in
// the settings for the code under test. It has to stay the same for the whole run.
QString appDir()
{
    return QDir(sandbox()).filePath(QStringLiteral("appdir"));
}

// Bytes that depend on their position. The term i * 7 alone repeats after 256 bytes, so a second
// block starting at 65536 would look like the first; i / 251 breaks that. Byte 0 is 00, while byte
// 65536 is 0 + 261, cut to 05. The first three bytes, 00 07 0e, are written out in the "transfer
// refused" row, so a new formula needs a new row there.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Leaves the package with exactly `bytes` as content and kFileTime as its time, which the wire and
// device checks expect. An empty array is fine: write() returns 0, equal to the size.
bool writePackage(const QByteArray& bytes)
{
    QFile file(QDir(appDir()).filePath(QStringLiteral("vexorin.apk")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // Closing flushes the buffered bytes before the time is set; a later flush would move the
    // modification time to now. setFileTime() needs an open file, and ReadWrite opens it again
    // without cutting the content.
    file.close();
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(kFileTime, QFileDevice::FileModificationTime);
}

// Stands in for the adb server: answers one push with scripted replies and keeps every byte.
class ScriptedAdbServer : public QObject
{
public:
    // The replies are set before the push starts. One that lacks its expected id (OKAY, or STAT
    // for statReply) also makes the server hang up after sending it.
    QByteArray transportReply = "OKAY";
    QByteArray serviceReply = "OKAY";
    // STAT, then mode, size and time as little-endian words: a4 81 00 00 is 0x81a4, octal 100644,
    // a regular file.
    QByteArray statReply = vxtest::fromHex("53544154 a4810000 00000000 00000000");
    QByteArray doneReply = vxtest::fromHex("4f4b4159 00000000");
    QByteArray received;
    bool closed = false;

    // Takes the standard adb server port, so it fails while another server holds it. This is why
    // the scripted tests stand before startDevice(). mStep isn't reset for a new connection, so
    // each push needs a fresh object.
    bool listen()
    {
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            mPeer = mServer.nextPendingConnection();
            connect(mPeer, &QTcpSocket::readyRead, this, [this] { onData(); });
            connect(mPeer, &QTcpSocket::disconnected, this, [this] { closed = true; });
        });
        return mServer.listen(QHostAddress(QHostAddress::LocalHost), 5037);
    }

private:
    // disconnectFromHost() lets the written bytes go out before it closes, so the peer still gets
    // the whole refusal.
    void reply(const QByteArray& bytes, bool thenClose = false)
    {
        mPeer->write(bytes);
        if (thenClose)
            mPeer->disconnectFromHost();
    }

    // Walks one push through its two phases: text requests while mStep is 0 or 1, then binary sync
    // requests. TCP may split or join requests, so bytes gather in mPending and the loop takes off
    // whole requests until the rest is too short. `received` keeps its own full copy for the final
    // comparison.
    void onData()
    {
        const QByteArray data = mPeer->readAll();
        received += data;
        mPending += data;
        for (;;) {
            if (mStep < 2) {
                // Host requests: four hex digits of length, then the text.
                if (mPending.size() < 4)
                    return;
                // For "0014host:transport:emu-1" this is 0x14, so 20, and the request is complete
                // at 24 bytes.
                const int length = mPending.left(4).toInt(nullptr, 16);
                if (mPending.size() < 4 + length)
                    return;
                mPending.remove(0, 4 + length);
                const QByteArray& answer = mStep == 0 ? transportReply : serviceReply;
                reply(answer, !answer.startsWith("OKAY"));
                ++mStep;
                continue;
            }
            if (mPending.size() < 8)
                return;
            const QByteArray id = mPending.left(4);
            // A sync request is a four-byte id and a little-endian word: 1b 00 00 00 is 27, the
            // length of the path that follows.
            const quint32 length = qFromLittleEndian<quint32>(mPending.constData() + 4);
            // DONE must be handled before the length check below: its word is the file time, not a
            // length. Read as a length, 0x5f5e1000 would make the server wait for 1.6 billion
            // bytes that don't come.
            if (id == "DONE") {
                mPending.remove(0, 8);
                reply(doneReply, !doneReply.startsWith("OKAY"));
                continue;
            }
            if (id == "QUIT") {
                mPending.remove(0, 8);
                mPeer->disconnectFromHost();
                return;
            }
            if (quint32(mPending.size()) < 8 + length)
                return;
            mPending.remove(0, 8 + int(length));
            // SEND and DATA are taken off without an answer; in the sync protocol the verdict on a
            // file comes after DONE.
            if (id == "STAT")
                reply(statReply, !statReply.startsWith("STAT"));
        }
    }

    QTcpServer mServer;
    // Owned by mServer, which deletes its pending connections with itself; null until a client
    // connects.
    QTcpSocket* mPeer = nullptr;
    QByteArray mPending;
    // Counts the answered host requests: 0 awaits the transport, 1 the service, 2 means the sync
    // phase.
    int mStep = 0;
};

// The requests every push starts with, for serial "emu-1".
const QByteArray kOpening = QByteArray("0014host:transport:emu-10005sync:")
    + vxtest::fromHex("53544154 1b000000") + "/data/local/tmp/vexorin.apk";
// The length covers path and mode together: 27 for the path plus 6 for ",33204" gives 33, or 0x21.
// Decimal 33204 is octal 100664, a regular file that owner and group may write.
const QByteArray kSendRequest
    = vxtest::fromHex("53454e44 21000000") + "/data/local/tmp/vexorin.apk,33204";
// DONE carries kFileTime in its second word, so the two constants must change together. QUIT has a
// zero word.
const QByteArray kDoneAndQuit = vxtest::fromHex("444f4e45 00105e5f 51554954 00000000");

} // namespace

// The slots run in the order they are declared, and that order matters. The scripted servers and
// noServer() need port 5037 free; startDevice() then brings up the real adb server, which keeps
// the port, and the device that the later slots share.
class TestAdbPush : public QObject
{
    Q_OBJECT

private:
    // Set by startDevice() and kept until cleanupTestCase(). Slots that need it check it first,
    // since it is null when a single slot is run by name.
    std::unique_ptr<PeerProcess> mDevice;

    // Flattens each recorded signal to "type,success,text", so one list comparison checks the
    // number of results and their fields. A failure without text reads "7,false,".
    static QStringList results(const QSignalSpy& spy)
    {
        QStringList out;
        for (const QList<QVariant>& call : spy)
            out << QStringLiteral("%1,%2,%3")
                       .arg(call.at(0).toInt())
                       .arg(call.at(1).toBool() ? "true" : "false")
                       .arg(call.at(2).toString());
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!sandbox().isEmpty(), "needs run-test.sh --netns");
        Settings::applyIdentity();
        QVERIFY(QDir().mkpath(appDir()));
        Settings::setValue(Settings::Key::AppDirPath, appDir());
        QVERIFY(QDir(sandbox()).mkpath(QStringLiteral("adb-vendor-keys")));
        // Child processes inherit the environment, so these variables must be set before the first
        // adb command starts the server.
        qputenv("ADB_VENDOR_KEYS",
            QDir(sandbox()).filePath(QStringLiteral("adb-vendor-keys")).toLocal8Bit());
        qputenv("TMPDIR", sandbox().toLocal8Bit());
    }

    void cleanupTestCase()
    {
        // The device is null if startDevice() didn't run. The adb server is a daemon that outlives
        // the command that started it, so it has to be ended explicitly.
        if (mDevice)
            mDevice->stop();
        runAdb({QStringLiteral("kill-server")});
    }

    // Runs before each data row too. Without it, the "no package" row would find the file left by
    // the row before.
    void init() { QFile::remove(QDir(appDir()).filePath(QStringLiteral("vexorin.apk"))); }

    void blocksOnTheWire_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("dataHeaders");
        // Each header is "DATA" and a little-endian length: 00 00 01 00 is 65536, the largest
        // block, and 01 00 00 00 is the one byte left over. An empty package sends no DATA at all.
        QTest::newRow("65536 bytes: one block") << 65536 << vxtest::fromHex("44415441 00000100");
        QTest::newRow("65537 bytes: two blocks")
            << 65537 << vxtest::fromHex("44415441 00000100 44415441 01000000");
        QTest::newRow("empty package") << 0 << QByteArray();
    }

    void blocksOnTheWire()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, dataHeaders);
        const QByteArray content = pattern(size);
        QVERIFY(writePackage(content));
        ScriptedAdbServer server;
        QVERIFY(server.listen());
        UploadSocket upload;
        upload.init(true);
        QSignalSpy result(&upload, &UploadSocket::notifyResult);
        QVERIFY(upload.send(kType, QStringLiteral("emu-1"), AdbSync::kService));
        QTRY_COMPARE_WITH_TIMEOUT(result.count(), 1, 10000);
        QCOMPARE(results(result), QStringList {"7,true,OKAY"});
        QCOMPARE(upload.status(), int(UPLOAD_STATUS_DONE));

        // The 8-byte headers are woven in with the content they announce. For 65537 bytes that is
        // header, 65536 bytes, second header, last byte.
        QByteArray expected = kOpening + kSendRequest;
        if (size > 0)
            expected += dataHeaders.left(8) + content.left(65536);
        if (size > 65536)
            expected += dataHeaders.mid(8) + content.mid(65536);
        expected += kDoneAndQuit;
        // The result can be signalled before the last bytes have reached the server, so the size
        // is awaited before the content is compared.
        QTRY_COMPARE(server.received.size(), expected.size());
        QVERIFY(server.received == expected);
        // The result is reported once, also after the server closes.
        QTRY_VERIFY(server.closed);
        QCOMPARE(result.count(), 1);
    }

    // `sentUpTo` is everything the server may receive, so a row also proves where the push stops.
    // The status doesn't mirror the result: "service refused" and "transfer refused" end in
    // UPLOAD_STATUS_DONE although both report false.
    void failures_data()
    {
        QTest::addColumn<bool>("package");
        QTest::addColumn<QByteArray>("transportReply");
        QTest::addColumn<QByteArray>("serviceReply");
        QTest::addColumn<QByteArray>("statReply");
        QTest::addColumn<QByteArray>("doneReply");
        QTest::addColumn<QByteArray>("sentUpTo");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("status");
        const QByteArray okay = "OKAY";
        const QByteArray stat = vxtest::fromHex("53544154 00000000 00000000 00000000");
        const QByteArray done = vxtest::fromHex("4f4b4159 00000000");
        // The length 0018 is hex for the 24 characters of the text. This text isn't passed on: the
        // result stays empty after the second comma, unlike the sync refusal in the last row.
        QTest::newRow("transport refused")
            << true << QByteArray("FAIL0018device 'emu-1' not found") << okay << stat << done
            << QByteArray("0014host:transport:emu-1") << "7,false," << int(UPLOAD_STATUS_FAILED);
        QTest::newRow("service refused") << true << okay << QByteArray("FAIL0007closed!") << stat
                                         << done << QByteArray("0014host:transport:emu-10005sync:")
                                         << "7,false," << int(UPLOAD_STATUS_DONE);
        // Sixteen bytes, as long as a real STAT reply, so the push fails on the wrong id and not
        // on a short read.
        QTest::newRow("no STAT reply") << true << okay << okay << QByteArray(16, 'x') << done
                                       << kOpening << "7,false," << int(UPLOAD_STATUS_FAILED);
        QTest::newRow("no package: nothing sent")
            << false << okay << okay << stat << done << kOpening << "7,false,"
            << int(UPLOAD_STATUS_FAILED);
        // The word 0d 00 00 00 announces the 13 characters of "No space left". The expected bytes
        // end with DONE: after a refusal no QUIT follows.
        QTest::newRow("transfer refused") << true << okay << okay << stat
                                          << vxtest::fromHex("4641494c 0d000000") + "No space left"
                                          << kOpening + kSendRequest
                + vxtest::fromHex("44415441 03000000 00070e 444f4e45 00105e5f")
                                          << "7,false,No space left" << int(UPLOAD_STATUS_DONE);
    }

    void failures()
    {
        QFETCH(bool, package);
        QFETCH(QByteArray, transportReply);
        QFETCH(QByteArray, serviceReply);
        QFETCH(QByteArray, statReply);
        QFETCH(QByteArray, doneReply);
        QFETCH(QByteArray, sentUpTo);
        QFETCH(QString, result);
        QFETCH(int, status);
        if (package)
            QVERIFY(writePackage(pattern(3)));
        ScriptedAdbServer server;
        server.transportReply = transportReply;
        server.serviceReply = serviceReply;
        server.statReply = statReply;
        server.doneReply = doneReply;
        QVERIFY(server.listen());
        UploadSocket upload;
        upload.init(true);
        QSignalSpy spy(&upload, &UploadSocket::notifyResult);
        // ignoreMessage() does more than silence: the test fails if the message doesn't appear. It
        // must be registered before send(), and the texts have to match the log output exactly.
        const QByteArray tag = QTest::currentDataTag();
        if (tag == "transport refused")
            QTest::ignoreMessage(QtCriticalMsg, "cannot connect to emu-1");
        if (tag == "service refused")
            QTest::ignoreMessage(QtCriticalMsg, "FAIL, type 7, UPLOAD_STATUS_SEND_CMD emu-1");
        if (tag == "no STAT reply")
            QTest::ignoreMessage(QtInfoMsg, "Error!");
        if (tag == "no package: nothing sent")
            QTest::ignoreMessage(QtWarningMsg, "reading local file failed");
        if (tag == "transfer refused") {
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(QStringLiteral("failed to copy '%1' to "
                                          "'/data/local/tmp/vexorin.apk': No space left")
                               .arg(QDir(appDir()).filePath("vexorin.apk"))));
            QTest::ignoreMessage(QtInfoMsg, "Transfer file failed!");
        }
        QVERIFY(upload.send(kType, QStringLiteral("emu-1"), AdbSync::kService));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QTRY_VERIFY(server.closed);
        QCOMPARE(results(spy), QStringList {result});
        // The server's close reaches the socket a moment after the peer has seen it.
        QTRY_COMPARE(upload.status(), status);
        // The connection is closed by now, so no late bytes can follow and the comparison is
        // final.
        QCOMPARE(server.received, sentUpTo);
        // The next push may start.
        QVERIFY(upload.send(kType, QStringLiteral("emu-1"), AdbSync::kService));
    }

    void sendWhileBusy()
    {
        QVERIFY(writePackage(pattern(10)));
        ScriptedAdbServer server;
        QVERIFY(server.listen());
        UploadSocket upload;
        upload.init(true);
        QSignalSpy spy(&upload, &UploadSocket::notifyResult);
        QVERIFY(upload.send(kType, QStringLiteral("emu-1"), AdbSync::kService));
        QTest::ignoreMessage(QtWarningMsg, "UploadSocket is not in the incorrect status 1");
        // No event loop runs between the two calls, so the first push can't have moved on and the
        // second is certain to meet a busy socket.
        QVERIFY(!upload.send(99, QStringLiteral("other"), AdbSync::kService));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        // The push under way kept its own type and serial.
        QCOMPARE(results(spy), QStringList {"7,true,OKAY"});
        QVERIFY(server.received.startsWith("0014host:transport:emu-1"));
    }

    void noServer()
    {
        // Relies on nothing listening on port 5037: the scripted servers went away with their
        // tests, and the real one isn't started yet.
        UploadSocket upload;
        upload.init(true);
        QSignalSpy spy(&upload, &UploadSocket::notifyResult);
        QTest::ignoreMessage(
            QtInfoMsg, "UploadSocket 7 connectionErrorHandler ConnectionRefusedError");
        QVERIFY(upload.send(kType, QStringLiteral("emu-1"), AdbSync::kService));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(results(spy), QStringList {"7,false,"});
        QCOMPARE(upload.status(), int(UPLOAD_STATUS_FAILED));
    }

    // ---- Against the real adb server and the simulated device ----

    void startDevice()
    {
        // A device on port 5555 appears to adb as emulator-5554, the serial used below. It listens
        // before the server starts, so the server can find it. The limit of 100000 bytes lets the
        // 70000-byte push through and stops the one of 100001.
        mDevice = std::make_unique<PeerProcess>(
            QStringLiteral("vxadbd.py"), QStringList {"--port", "5555", "--sync-max", "100000"});
        QVERIFY(mDevice->start());
        QVERIFY(runAdb({QStringLiteral("start-server")}));
        QVERIFY(!mDevice->waitFor("online", 15000).isEmpty());
        // The device's side is up before the server has marked it usable.
        QVERIFY(runAdb({QStringLiteral("-s"), QStringLiteral("emulator-5554"),
            QStringLiteral("wait-for-device")}));
    }

    void pushToTheDevice_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small") << 100;
        // 70000 is 65536 + 4464, so the device has to join two blocks.
        QTest::newRow("several blocks") << 70000;
    }

    void pushToTheDevice()
    {
        QFETCH(int, size);
        QVERIFY(mDevice);
        const QByteArray content = pattern(size);
        QVERIFY(writePackage(content));
        UploadSocket upload;
        upload.init(true);
        QSignalSpy spy(&upload, &UploadSocket::notifyResult);
        // Skips the events already recorded; otherwise the second row could be handed the file
        // report of the first.
        mDevice->setCursor(mDevice->events().size());
        QVERIFY(upload.send(kType, QStringLiteral("emulator-5554"), AdbSync::kService));
        const QJsonObject file = mDevice->waitFor("sync_file", 15000);
        QVERIFY(!file.isEmpty());
        QCOMPARE(file.value("path").toString(), QStringLiteral("/data/local/tmp/vexorin.apk"));
        QCOMPARE(file.value("mode").toInt(), 33204);
        QCOMPARE(file.value("mtime").toInt(), 1600000000);
        QCOMPARE(file.value("size").toInt(), size);
        QCOMPARE(file.value("sha256").toString(),
            QString::fromLatin1(
                QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        // Only the 100-byte row is compared byte by byte; the larger one rests on size and digest.
        if (size <= 4096)
            QCOMPARE(file.value("hex").toString(), QString::fromLatin1(content.toHex()));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QCOMPARE(results(spy), QStringList {"7,true,OKAY"});
    }

    void deviceRefusesTheFile()
    {
        QVERIFY(mDevice);
        // One byte over the limit given to the device in startDevice(). The device's own words
        // must come back as the result text.
        QVERIFY(writePackage(pattern(100001)));
        UploadSocket upload;
        upload.init(true);
        QSignalSpy spy(&upload, &UploadSocket::notifyResult);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                "^failed to copy '.*' to '/data/local/tmp/vexorin.apk': file too large$"));
        QTest::ignoreMessage(QtInfoMsg, "Transfer file failed!");
        QVERIFY(upload.send(kType, QStringLiteral("emulator-5554"), AdbSync::kService));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 15000);
        QCOMPARE(results(spy), QStringList {"7,false,file too large"});
    }

    void unknownSerial()
    {
        // The real server's counterpart of the "transport refused" row: same empty text and same
        // status.
        QVERIFY(mDevice);
        QVERIFY(writePackage(pattern(10)));
        UploadSocket upload;
        upload.init(true);
        QSignalSpy spy(&upload, &UploadSocket::notifyResult);
        QTest::ignoreMessage(QtCriticalMsg, "cannot connect to no-such-phone");
        QVERIFY(upload.send(kType, QStringLiteral("no-such-phone"), AdbSync::kService));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QCOMPARE(results(spy), QStringList {"7,false,"});
        QCOMPARE(upload.status(), int(UPLOAD_STATUS_FAILED));
        QCOMPARE(spy.count(), 1);
    }

    // ---- Installer ----

    void installerRunsAdbInstall()
    {
        // An adb next to the program that records its arguments, one per line.
        const QString argsFile = QDir(sandbox()).filePath(QStringLiteral("install-args"));
        const QString stubPath = QDir(appDir()).filePath(QStringLiteral("adb"));
        {
            // The inner block has the stub closed before the installer runs it, since Linux won't
            // execute a file that is still open for writing.
            QFile stub(stubPath);
            QVERIFY(stub.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Quoted "$@" gives one line per argument, so a serial that had been split or read by
            // a shell would show in the file. The exit code 3 shows that installDone comes even
            // when the command fails.
            stub.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\nexit 3\n");
            stub.close();
            QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        AdbService adb;
        // The space and the semicolon are deliberate: "emu 1;x" must arrive after -s as one
        // argument.
        adb.checkPreviousDevice({{"emu 1;x", "M"}});
        APKInstaller installer(&adb);
        QSignalSpy done(&installer, &APKInstaller::installDone);
        installer.updateApplication();
        QTRY_COMPARE(done.count(), 1);
        QFile args(argsFile);
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(args.readAll()),
            QStringLiteral("-s\nemu 1;x\ninstall\n-r\n%1\n")
                .arg(QDir(appDir()).filePath("vexorin.apk")));
        // init() clears only the package, so the stub has to be removed here.
        QFile::remove(stubPath);
    }
};

VX_TEST_MAIN(TestAdbPush)
#include "tst_adbpush.moc"
