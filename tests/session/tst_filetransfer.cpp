#include "PeerProcess.h"
#include "VxTest.h"
#include "core/ThreadHandler.h"
#include "session/CmdService.h"
#include "session/FileTranferManager.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <memory>

// Files to the phone: the sender in its own thread, the command channel writing its packets, the
// simulated phone putting the file back together and hashing it.
using vxtest::writeFile;

namespace {

constexpr int kWaitMs = 10000;
constexpr int kMiB = 1048576;

// "text/plain" and "data.txt": every packet's payload is the 20-byte header, these 18 bytes and
// the full 1 MiB data area.
constexpr int kPacketSize = 20 + 10 + 8 + kMiB;
const char kMimeAndName[] = "74 65 78 74 2f 70 6c 61 69 6e 64 61 74 61 2e 74 78 74";

QByteArray content(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(random.generate() & 0xff);
    return bytes;
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::function<bool(const QJsonObject&)> named(const char* name)
{
    return
        [name](const QJsonObject& e) { return e.value("name").toString() == QLatin1String(name); };
}

} // namespace

class TestFileTransfer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PeerProcess> phone;
    std::unique_ptr<CmdService> cmd;
    FileTranferManager* sender = nullptr;
    std::unique_ptr<ThreadHandler> senderThread;
    QTemporaryDir folder;

    // The command channel after the phone's handshake, and the sender wired to it the way the
    // main window wires them.
    bool connectPhone()
    {
        // A phone reading at a Wi-Fi-like pace where the test needs the transfer to last.
        const bool slow = QByteArray(QTest::currentTestFunction()).startsWith("phoneGoing");
        phone = std::make_unique<PeerProcess>(QStringLiteral("vxphone.py"),
            QStringList {"--bind", "127.0.0.1", "--hex-limit", "64", "--no-video-events",
                "--cmd-read-rate", slow ? "2000000" : "0"});
        if (!phone->start())
            return false;
        cmd = std::make_unique<CmdService>();
        sender = new FileTranferManager;
        senderThread = std::make_unique<ThreadHandler>(sender, nullptr, QThread::InheritPriority);
        connect(sender, &FileTranferManager::emitSendData, cmd.get(), &CmdService::sendFilePacket);
        states.clear();
        stateWatch = std::make_unique<QObject>();
        connect(sender, &FileTranferManager::emitTransferState, stateWatch.get(),
            [this](int state, int progress, const QString& name) {
                states << QVariantList {state, progress, name};
            });
        connect(cmd.get(), &CmdService::emitTransferDone, sender,
            &FileTranferManager::receiveTransferdone);
        cmd->init(QHostAddress::LocalHost, phone->ready().value("cmd_port").toInt());
        if (phone->waitFor("cmd", kWaitMs, named("PC_ENCODE_INIT")).isEmpty())
            return false;
        phone->setCursor(phone->events().size());
        return true;
    }

    void send(const QString& path)
    {
        QMetaObject::invokeMethod(
            sender, "receiveFileInfo", Qt::QueuedConnection, Q_ARG(QString, path));
    }

    // The sender's states, as the GUI thread receives them.
    std::unique_ptr<QObject> stateWatch;
    QList<QVariantList> states;

    QList<QJsonObject> filePackets() const
    {
        QList<QJsonObject> packets;
        for (const QJsonObject& e : phone->eventsNamed("cmd")) {
            if (e.value("name").toString() == QLatin1String("PC_SEND_FILE"))
                packets << e;
        }
        return packets;
    }

private slots:
    void init() { QVERIFY(connectPhone()); }

    void cleanup()
    {
        senderThread.reset();
        stateWatch.reset();
        delete sender;
        sender = nullptr;
        cmd.reset();
        phone.reset();
    }

    // Each packet's header exactly, and the file back together at the phone.
    void packetsOnTheWire_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("headers");
        QTest::newRow("empty") << 0
                               << QStringList {"82 00 00 0a 00 08 00 00 00 00 00 00 00 00 "
                                               "00 00 00 00 00 00"};
        QTest::newRow("one byte")
            << 1
            << QStringList {
                   "82 00 00 0a 00 08 00 00 00 00 00 00 00 01 00 00 00 00 00 00",
                   "82 00 00 0a 00 08 00 00 00 00 00 00 00 01 00 00 00 01 ff ff",
               };
        QTest::newRow("1 MiB") << kMiB
                               << QStringList {
                                      "82 00 00 0a 00 08 00 00 00 00 00 10 00 00 00 00 00 00 00 00",
                                      "82 00 00 0a 00 08 00 00 00 00 00 10 00 00 00 10 00 00 ff ff",
                                  };
        QTest::newRow("2.5 MiB")
            << (2 * kMiB + kMiB / 2)
            << QStringList {
                   "82 00 00 0a 00 08 00 00 00 00 00 28 00 00 00 00 00 00 00 00",
                   "82 00 00 0a 00 08 00 00 00 00 00 28 00 00 00 10 00 00 00 01",
                   "82 00 00 0a 00 08 00 00 00 00 00 28 00 00 00 10 00 00 00 02",
                   "82 00 00 0a 00 08 00 00 00 00 00 28 00 00 00 08 00 00 ff ff",
               };
    }

    void packetsOnTheWire()
    {
        QFETCH(int, size);
        QFETCH(QStringList, headers);
        const QByteArray bytes = content(size, quint32(size) + 7);
        const QString path = folder.filePath("data.txt");
        QVERIFY(writeFile(path, bytes));

        send(path);
        const QJsonObject file = phone->waitFor("file_received", kWaitMs);
        QVERIFY(!file.isEmpty());
        QCOMPARE(file.value("file_name").toString(), QStringLiteral("data.txt"));
        QCOMPARE(file.value("mime").toString(), QStringLiteral("text/plain"));
        QCOMPARE(file.value("size").toInt(), size);
        QCOMPARE(file.value("sha256").toString(), sha256(bytes));

        const QList<QJsonObject> packets = filePackets();
        QCOMPARE(packets.size(), headers.size());
        for (int i = 0; i < packets.size(); ++i) {
            const QByteArray seen
                = QByteArray::fromHex(packets[i].value("hex").toString().toLatin1());
            QCOMPARE(vxtest::toHex(seen.left(38)),
                vxtest::toHex(vxtest::fromHex(qPrintable(headers[i] + ' ' + kMimeAndName))));
            QCOMPARE(packets[i].value("len").toInt(), kPacketSize);
        }
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.at(0), QVariantList({0, 0, QString()}));

        // Back in standby: the next file goes out whole.
        const QByteArray next = content(3, 1);
        QVERIFY(writeFile(folder.filePath("next.txt"), next));
        send(folder.filePath("next.txt"));
        const QJsonObject second = phone->waitFor("file_received", kWaitMs);
        QCOMPARE(second.value("file_name").toString(), QStringLiteral("next.txt"));
        QCOMPARE(second.value("sha256").toString(), sha256(next));
    }

    // One file at a time: a second one while the first is going out is dropped, not queued.
    void secondFileWhileSendingIsDropped()
    {
        const QByteArray first = content(3 * kMiB, 3);
        QVERIFY(writeFile(folder.filePath("first.txt"), first));
        QVERIFY(writeFile(folder.filePath("second.txt"), content(10, 4)));
        QTest::ignoreMessage(QtWarningMsg, "@@## receiveFileInfo: Not in standby state");
        send(folder.filePath("first.txt"));
        send(folder.filePath("second.txt"));
        const QJsonObject file = phone->waitFor("file_received", kWaitMs);
        QCOMPARE(file.value("file_name").toString(), QStringLiteral("first.txt"));
        QCOMPARE(file.value("sha256").toString(), sha256(first));
        QCOMPARE(filePackets().size(), 4);
    }

    // Paths a drop can hand over that are no file to send; and a file too large for the
    // sequence numbers. Nothing goes out for them.
    void pathsThatAreNoFileAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty path (a remote URL)") << "empty";
        QTest::newRow("folder") << "folder";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("above 4 GiB") << "huge";
    }

    void pathsThatAreNoFileAreRefused()
    {
        QFETCH(QString, kind);
        QString path;
        if (kind == "folder") {
            path = folder.path();
        } else if (kind == "missing") {
            path = folder.filePath("nothing-here.txt");
        } else if (kind == "huge") {
            path = folder.filePath("huge.txt");
            QFile file(path);
            // Sparse: no disk space is used.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(4096) * kMiB + 1));
        }
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(kind == "huge" ? "more than the 4294967296 the phone can take"
                                              : "is not a file, not sent"));
        send(path);
        const QByteArray next = content(5, 2);
        QVERIFY(writeFile(folder.filePath("next.txt"), next));
        send(folder.filePath("next.txt"));
        const QJsonObject file = phone->waitFor("file_received", kWaitMs);
        QCOMPARE(file.value("file_name").toString(), QStringLiteral("next.txt"));
        QCOMPARE(filePackets().size(), 2);
        QCOMPARE(states.count(), 1);
        if (kind == "huge")
            QFile::remove(path);
    }

    // The phone goes away in the middle of a file: the packet being written ends with the
    // connection, and the sender reads the rest and returns to standby instead of waiting.
    void phoneGoingAwayEndsTheFile()
    {
        QVERIFY(writeFile(folder.filePath("long.txt"), content(16 * kMiB, 5)));
        vxtest::MessageWatch watch;
        send(folder.filePath("long.txt"));
        QVERIFY(!phone->waitFor("cmd", kWaitMs, named("PC_SEND_FILE")).isEmpty());
        phone->send({{"cmd", "close"}, {"channel", "cmd"}});
        QTRY_VERIFY_WITH_TIMEOUT(watch.seen("Send Seq: 65535, RemainSize 0"), kWaitMs);
        QVERIFY(phone->eventsNamed("file_received").isEmpty());
    }
};

VX_TEST_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
