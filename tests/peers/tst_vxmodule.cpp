// Checks the simulated modules on their own with plain sockets and hand-written bytes, so the
// export and module tests that use them can trust what they report.
#include "PeerProcess.h"
#include "VxTest.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace {

constexpr int kWait = 5000;

QJsonObject command(const char* name, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("cmd"), QLatin1String(name));
    return fields;
}

// The image is encoded in memory, so there is no file name to take the format from and save() has
// to be told "PNG". The pixels carry alpha: the opaque colour (1, 2, 3) reads back as 010203ff.
QByteArray png(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestVxModule : public QObject
{
    Q_OBJECT

    std::unique_ptr<PeerProcess> mModules;

private slots:
    void cleanup() { mModules.reset(); }

    // As a module: reads the greeting, reports images, writes its requests framed.
    void clientMode()
    {
        // The test is the listener here, on a free port picked by the system, and the module dials
        // in. Later commands address this link by the id "a" given in the connect command.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        mModules = std::make_unique<PeerProcess>(QStringLiteral("vxmodule.py"), QStringList());
        QVERIFY(mModules->start(15000));
        mModules->send(command("connect", {{"id", "a"}, {"port", server.serverPort()}}));
        QVERIFY(server.waitForNewConnection(kWait));
        // The server is the parent of this socket. link is declared after the server and so
        // destroyed before it, which takes the socket off the server's children and avoids a
        // second delete.
        std::unique_ptr<QTcpSocket> link(server.nextPendingConnection());
        const QJsonObject connected = mModules->waitFor("connected", kWait);
        QCOMPARE(connected.value("local_port").toInt(), int(link->peerPort()));

        // The greeting split, then an image right behind it in the same write.
        link->write("Vexorin connect: Wel");
        // Pushes the first part out before the rest is queued, so that the module may see the
        // greeting in pieces and has to join them.
        link->flush();
        const QByteArray image = png(3, 2, QColor(1, 2, 3));
        link->write(vxtest::fromHex("63 6f 6d 65 20 74 6f 20 56 65 78 6f 72 69 6e 21"));
        // An image has one big-endian 32-bit length in front, not two. The padding to eight digits
        // keeps it at four bytes: a size of 75 gives 0000004b.
        link->write(vxtest::fromHex(qPrintable(QString::asprintf("%08x", image.size()))));
        link->write(image);
        link->flush();
        const QJsonObject greeting = mModules->waitFor("greeting", kWait);
        QCOMPARE(greeting.value("text").toString(),
            QStringLiteral("Vexorin connect: Welcome to Vexorin!"));
        QVERIFY(greeting.value("ok").toBool());
        const QJsonObject got = mModules->waitFor("image", kWait);
        QCOMPARE(got.value("len").toInt(), image.size());
        const QJsonObject info = got.value("png").toObject();
        QCOMPARE(info.value("width").toInt(), 3);
        QCOMPARE(info.value("height").toInt(), 2);
        QCOMPARE(info.value("pixel").toString(), QStringLiteral("010203ff"));

        // Damaged PNG bytes are reported as such.
        QByteArray broken = image;
        // XOR with a non-zero value is sure to change the byte. The length stays the same, so the
        // framing holds and just the image content is damaged.
        broken[broken.size() / 2] = char(broken[broken.size() / 2] ^ 0x55);
        link->write(vxtest::fromHex(qPrintable(QString::asprintf("%08x", broken.size()))));
        link->write(broken);
        link->flush();
        // A timeout fails here too: value() on an empty object is undefined, and isNull() is false
        // for that.
        QVERIFY(mModules->waitFor("image", kWait).value("png").isNull());

        mModules->send(command("request", {{"id", "a"}, {"text", "abc"}}));
        // Four length bytes and three of text make 7.
        QTRY_COMPARE(link->bytesAvailable(), qint64(7));
        QCOMPARE(vxtest::toHex(link->readAll()), QStringLiteral("00 00 00 03 61 62 63"));
        link->close();
        QCOMPARE(mModules->waitFor("closed", kWait).value("by").toString(), QStringLiteral("peer"));
    }

    // As a module server: reports the channel frames a client sends.
    void serverMode()
    {
        mModules = std::make_unique<PeerProcess>(
            QStringLiteral("vxmodule.py"), QStringList {QStringLiteral("--listen")});
        QVERIFY(mModules->start(15000));
        QTcpSocket client;
        client.connectToHost(
            QHostAddress::LocalHost, quint16(mModules->ready().value("port").toInt()));
        QVERIFY(client.waitForConnected(kWait));
        QVERIFY(!mModules->waitFor("connected", kWait).isEmpty());
        // One write holds a whole frame, "hi", and then a header whose words are 1 and 2. The
        // module has to report the frame first and the header as bad after it.
        client.write(vxtest::fromHex("00 00 00 02 00 00 00 02 68 69  00 00 00 01 00 00 00 02"));
        client.flush();
        const QJsonObject frame = mModules->waitFor("frame", kWait);
        QCOMPARE(frame.value("text").toString(), QStringLiteral("hi"));
        QCOMPARE(frame.value("hex").toString(), QStringLiteral("6869"));
        QCOMPARE(mModules->waitFor("bad_header", kWait).value("hex").toString(),
            QStringLiteral("0000000100000002"));
        // The client never named itself; "c1" is the server side's id for the link it accepted.
        mModules->send(command("send_frame", {{"id", "c1"}, {"hex", "6f6b"}}));
        QTRY_COMPARE(client.bytesAvailable(), qint64(10));
        QCOMPARE(vxtest::toHex(client.readAll()), QStringLiteral("00 00 00 02 00 00 00 02 6f 6b"));
    }
};

VX_TEST_MAIN(TestVxModule)
#include "tst_vxmodule.moc"
