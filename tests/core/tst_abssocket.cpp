#include "VxTest.h"
#include "core/AbsSocket.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <poll.h>

namespace {

constexpr qint32 kLimit = 1024;

class ChannelSocket : public AbsSocket
{
public:
    ChannelSocket()
        : AbsSocket(kLimit)
    {
        tcpSocket = new QTcpSocket;
    }
    QTcpSocket* tcp() const { return tcpSocket; }
    QTimer* retry() const { return retryTimer; }
};

// The peer side: a plain QTcpServer on loopback that sees raw bytes.
struct Link
{
    QTcpServer server;
    ChannelSocket socket;
    QTcpSocket* peer = nullptr;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        socket.init("test", QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(5000))
            return false;
        peer = server.nextPendingConnection();
        return peer && socket.tcp()->waitForConnected(5000);
    }
    // Sends raw bytes to the channel and waits until they are buffered on its side.
    bool feed(const QByteArray& bytes)
    {
        const qint64 before = socket.tcp()->bytesAvailable();
        peer->write(bytes);
        peer->flush();
        for (int i = 0; i < 500 && socket.tcp()->bytesAvailable() < before + bytes.size(); ++i)
            socket.tcp()->waitForReadyRead(10);
        return socket.tcp()->bytesAvailable() >= before + bytes.size();
    }
    // Runs the event loop, which is where the channel's queued frames leave.
    QByteArray readPeer(int count)
    {
        QByteArray got;
        const auto complete = [&] {
            got += peer->read(count - got.size());
            return got.size() >= count;
        };
        // A short read shows in the comparison that follows.
        static_cast<void>(QTest::qWaitFor(complete, 5000));
        return got;
    }
};

} // namespace

class TestAbsSocket : public QObject
{
    Q_OBJECT

private slots:
    void sendWritesOneFrame_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("wire");
        QTest::newRow("empty") << QByteArray() << "00 00 00 00 00 00 00 00";
        QTest::newRow("abc") << QByteArray("abc") << "00 00 00 03 00 00 00 03 61 62 63";
        QTest::newRow("typed") << vxtest::fromHex("80 01 08 01")
                               << "00 00 00 04 00 00 00 04 80 01 08 01";
    }

    void sendWritesOneFrame()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, wire);
        Link link;
        QVERIFY(link.open());
        QSignalSpy written(&link.socket, &AbsSocket::emitAllWritten);
        const QByteArray expected = vxtest::fromHex(qPrintable(wire));
        QCOMPARE(link.socket.send(payload), expected.size());
        // Queued, not written: the frame leaves from the event loop, never inside the call.
        QCOMPARE(link.socket.tcp()->bytesToWrite(), qint64(expected.size()));
        QCOMPARE(written.count(), 0);
        QCOMPARE(vxtest::toHex(link.readPeer(expected.size())), vxtest::toHex(expected));
        QCOMPARE(written.count(), 1);
    }

    // The phone's bytes arriving while frames are being sent are read afterwards, by the event
    // loop: no read handler runs inside a send, and one that sends in turn is not stuck.
    void readHandlerRunsOutsideSend()
    {
        Link link;
        QVERIFY(link.open());
        bool sending = false;
        QStringList seen;
        QObject::connect(link.socket.tcp(), &QTcpSocket::readyRead, [&] {
            seen << (sending ? "inside" : "outside");
            link.socket.tcp()->readAll();
            link.socket.send("answer");
        });
        link.peer->write("ping");
        link.peer->flush();
        // The ping waits at the channel's socket, not yet seen by Qt, while frames go out.
        pollfd waiting {int(link.socket.tcp()->socketDescriptor()), POLLIN, 0};
        QCOMPARE(::poll(&waiting, 1, 5000), 1);
        sending = true;
        for (int i = 0; i < 100; ++i)
            QCOMPARE(link.socket.send("frame"), 13);
        sending = false;
        QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList {"outside"}, 5000);
        const QByteArray got = link.readPeer(100 * 13 + 14);
        QCOMPARE(got.size(), 100 * 13 + 14);
        QCOMPARE(vxtest::toHex(got.right(14)),
            QStringLiteral("00 00 00 06 00 00 00 06 61 6e 73 77 65 72"));
    }

    // A channel that reconnects calls init again and again (the touch channel does on every
    // write to a dead connection): each connection is still handled once, and so is each retry.
    void reconnectingHandlesEachConnectionOnce()
    {
        QTcpServer phone;
        QVERIFY(phone.listen(QHostAddress::LocalHost));
        // The phone takes each connection and hangs up at once.
        QObject::connect(&phone, &QTcpServer::newConnection, [&phone] {
            while (QTcpSocket* peer = phone.nextPendingConnection()) {
                peer->abort();
                peer->deleteLater();
            }
        });
        ChannelSocket socket;
        QSignalSpy connected(socket.tcp(), &QTcpSocket::connected);
        vxtest::MessageWatch watch;
        constexpr int kConnections = 20;
        for (int i = 1; i <= kConnections; ++i) {
            socket.release();
            socket.init("test", QHostAddress::LocalHost, phone.serverPort());
            QTRY_COMPARE_WITH_TIMEOUT(connected.count(), i, 5000);
        }
        const QString line = QStringLiteral("Socket connected at port: %1").arg(phone.serverPort());
        QCOMPARE(watch.messages().count(line), kConnections);

        // The retry timer runs its handler once per tick.
        QSignalSpy ticked(socket.retry(), &QTimer::timeout);
        socket.tryConnect();
        QVERIFY(ticked.wait(5000));
        socket.release();
        QCOMPARE(watch.messages().filter(QStringLiteral("tryConnect: ")).size(), 2);
    }

    void sendWithoutConnectionFails()
    {
        ChannelSocket socket;
        QTest::ignoreMessage(QtInfoMsg, "write length 3 fail");
        QCOMPARE(socket.send("abc"), -1);
    }

    void headerArrivingInPieces()
    {
        Link link;
        QVERIFY(link.open());
        QVERIFY(link.feed(vxtest::fromHex("00 00 00 05 00 00")));
        QCOMPARE(link.socket.getReceiveSize(), 0);
        QCOMPARE(link.socket.tcp()->bytesAvailable(), 6); // nothing consumed
        QVERIFY(link.feed(vxtest::fromHex("00 05 68 65")));
        QCOMPARE(link.socket.getReceiveSize(), 5);

        // The payload arrives over several reads; readFully hands over what is there.
        char buffer[5] = {};
        QCOMPARE(link.socket.readFully(buffer, 5), 2);
        QVERIFY(link.feed("llo"));
        QCOMPARE(link.socket.readFully(buffer + 2, 3), 3);
        QCOMPARE(QByteArray(buffer, 5), QByteArray("hello"));
    }

    void severalFramesInOneRead()
    {
        Link link;
        QVERIFY(link.open());
        QVERIFY(link.feed(vxtest::fromHex("00 00 00 01 00 00 00 01 41"
                                          "00 00 00 00 00 00 00 00"
                                          "00 00 00 02 00 00 00 02 42 43")));
        char buffer[2];
        QCOMPARE(link.socket.getReceiveSize(), 1);
        QCOMPARE(link.socket.readFully(buffer, 1), 1);
        QCOMPARE(buffer[0], 'A');
        QCOMPARE(link.socket.getReceiveSize(), 0); // empty frame: consumed, reported as 0
        QCOMPARE(link.socket.getReceiveSize(), 2);
        QCOMPARE(link.socket.readFully(buffer, 2), 2);
        QCOMPARE(QByteArray(buffer, 2), QByteArray("BC"));
        QCOMPARE(link.socket.tcp()->bytesAvailable(), 0);
    }

    void brokenHeaderDrainsInput_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("warning");
        QTest::newRow("unequal words") << "00 00 00 10 00 00 00 11"
                                       << "getReceiveSize wrong, port: %1, length 16, 17";
        QTest::newRow("above the channel limit")
            << "00 00 04 01 00 00 04 01"
            << "getReceiveSize too large, port: %1, length 1025, limit 1024";
        QTest::newRow("top bit set")
            << "80 00 00 00 80 00 00 00"
            << "getReceiveSize too large, port: %1, length -2147483648, limit 1024";
        QTest::newRow("all ones") << "ff ff ff ff ff ff ff ff"
                                  << "getReceiveSize too large, port: %1, length -1, limit 1024";
    }

    void brokenHeaderDrainsInput()
    {
        QFETCH(QString, header);
        QFETCH(QString, warning);
        Link link;
        QVERIFY(link.open());
        QVERIFY(link.feed(vxtest::fromHex(qPrintable(header)) + QByteArray(64, 'z')));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(link.socket.peerPort())));
        QCOMPARE(link.socket.getReceiveSize(), 0);
        QCOMPARE(link.socket.tcp()->bytesAvailable(), 0);
        // The next frame is read normally.
        QVERIFY(link.feed(vxtest::fromHex("00 00 00 01 00 00 00 01 7a")));
        QCOMPARE(link.socket.getReceiveSize(), 1);
    }

    void sendFromAnotherThreadIsCarriedToTheSocketThread()
    {
        Link link;
        QVERIFY(link.open());
        constexpr int kFrames = 200;
        QByteArray received;
        QObject::connect(
            link.peer, &QTcpSocket::readyRead, [&] { received += link.peer->readAll(); });

        std::atomic<int> bad {0};
        QThread* sender = QThread::create([&] {
            for (int i = 0; i < kFrames; ++i) {
                QByteArray payload(4, '\0');
                qToBigEndian<qint32>(i, payload.data());
                if (link.socket.send(payload) != 12)
                    ++bad;
            }
        });
        sender->start();
        // The GUI thread keeps sending too; frames must never interleave.
        for (int i = 0; i < 50; ++i)
            QCOMPARE(link.socket.send(QByteArray("guiX")), 12);
        QTRY_VERIFY_WITH_TIMEOUT(sender->isFinished(), 10000);
        delete sender;
        QCOMPARE(bad.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), (kFrames + 50) * 12, 10000);

        int next = 0;
        int gui = 0;
        for (int at = 0; at < received.size(); at += 12) {
            QCOMPARE(vxtest::toHex(received.mid(at, 8)), QStringLiteral("00 00 00 04 00 00 00 04"));
            const QByteArray body = received.mid(at + 8, 4);
            if (body == "guiX")
                ++gui;
            else
                QCOMPARE(qFromBigEndian<qint32>(body.constData()), next++);
        }
        QCOMPARE(next, kFrames);
        QCOMPARE(gui, 50);
    }
};

VX_TEST_MAIN(TestAbsSocket)
#include "tst_abssocket.moc"
