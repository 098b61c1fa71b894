/*
 * Tests TextService over a loopback TCP connection to a peer that plays the phone. One direction
 * checks the frames that sendText() produces, the other the remoteConnect signals raised by raw
 * bytes from the peer. Incoming frames start with the payload length, written twice as a
 * big-endian 32-bit number, and the payload follows. Frames may arrive split or joined, and after
 * a bad header the service drops its input and goes on with the next frame.
 */
#include "FramePeer.h"
#include "VxTest.h"
#include "session/TextService.h"
#include "session/TextSocket.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <memory>

class TestTextService : public QObject
{
    Q_OBJECT

private:
    // Declared before the service so that it outlives it on destruction, the same order that
    // cleanup() uses.
    std::unique_ptr<vxtest::FramePeer> phone;
    std::unique_ptr<TextService> service;

    bool connectService()
    {
        phone = std::make_unique<vxtest::FramePeer>();
        service = std::make_unique<TextService>();
        service->init(QHostAddress::LocalHost, phone->port());
        // Waits for both ends: the peer has accepted, and the service's socket knows that it is
        // connected.
        return phone->accept() && tcp()->waitForConnected(5000);
    }

    // Looked up on each call because init() can replace the channel. It needs a channel, so it
    // must not be used before init().
    QTcpSocket* tcp() const { return service->textSocket()->getSocket(); }

    // Writes bytes as the phone and waits until the service has had its notification for them.
    bool feed(const QByteArray& bytes)
    {
        QSignalSpy notified(tcp(), &QTcpSocket::readyRead);
        phone->write(bytes);
        // A successful wait() returns after the readyRead emission has run through its directly
        // connected slots, so callers can check the results at once.
        return notified.wait(5000);
    }

private slots:
    void cleanup()
    {
        service.reset();
        phone.reset();
    }

    void sendText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("payload");
        // The accented letter takes two bytes in UTF-8, c3 a9, so five characters become six
        // bytes.
        QTest::newRow("accented word") << QStringLiteral("héllo") << "68 c3 a9 6c 6c 6f";
        // Empty text still sends a frame: the expected list holds one empty payload, it isn't an
        // empty list.
        QTest::newRow("empty") << QString() << "";
    }

    void sendText()
    {
        QFETCH(QString, text);
        QFETCH(QString, payload);
        QVERIFY(connectService());
        service->sendText(text);
        QTRY_COMPARE(phone->frames(), QStringList {payload});
        QVERIFY(!phone->broken());
    }

    void typedTextIsNotLogged()
    {
        QVERIFY(connectService());
        vxtest::MessageWatch watch;
        service->sendText(QStringLiteral("s3cret-pass"));
        // The frame must have arrived before the log is searched, or the check could pass before
        // the text had been handled.
        QTRY_COMPARE(phone->frames().size(), 1);
        QVERIFY(watch.messages().filter("s3cret").isEmpty());
    }

    void withoutChannelTextIsDropped()
    {
        // Without init() there is no socket, and sendText() has to return quietly.
        TextService unconnected;
        unconnected.sendText(QStringLiteral("abc"));
        QVERIFY(!unconnected.textSocket());
    }

    // Each chunk reaches the service in a notification of its own.
    void receive_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QVariantList>("expected");
        // Length 2 twice, then the payload: 10 is the type and the next byte the state, 01 for
        // connected and 00 for disconnected. Another second byte, or a payload of 10 alone, raises
        // no signal.
        QTest::newRow("connected")
            << QStringList {"00 00 00 02 00 00 00 02 10 01"} << QVariantList {true};
        QTest::newRow("disconnected")
            << QStringList {"00 00 00 02 00 00 00 02 10 00"} << QVariantList {false};
        QTest::newRow("other type")
            << QStringList {"00 00 00 02 00 00 00 02 10 02"} << QVariantList {};
        // Length 4 covers two extra bytes, which must be consumed with the frame although they
        // change nothing.
        QTest::newRow("body ignored")
            << QStringList {"00 00 00 04 00 00 00 04 10 01 ff ff"} << QVariantList {true};
        QTest::newRow("one byte") << QStringList {"00 00 00 01 00 00 00 01 10"} << QVariantList {};
        QTest::newRow("empty frame, then one")
            << QStringList {"00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 02 10 01"}
            << QVariantList {true};
        QTest::newRow("two in one read")
            << QStringList {"00 00 00 02 00 00 00 02 10 01 00 00 00 02 00 00 00 02 10 00"}
            << QVariantList {true, false};
        // Three bytes are less than a header, so they have to be kept until the rest arrives.
        QTest::newRow("header split")
            << QStringList {"00 00 00", "02 00 00 00 02 10 01"} << QVariantList {true};
        QTest::newRow("payload split")
            << QStringList {"00 00 00 02 00 00 00 02 10", "01"} << QVariantList {true};
        QTest::newRow("three pieces")
            << QStringList {"00 00 00 02 00", "00 00 02", "10 01"} << QVariantList {true};
    }

    void receive()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QVariantList, expected);
        QVERIFY(connectService());
        QSignalSpy spy(service.get(), &TextService::remoteConnect);
        // Waiting after each chunk keeps TCP from joining the pieces into one read.
        for (const QString& chunk : chunks)
            QVERIFY(feed(vxtest::fromHex(qPrintable(chunk))));
        QVariantList got;
        for (const QList<QVariant>& emitted : spy)
            got << emitted.at(0);
        QCOMPARE(got, expected);
        // Nothing may stay unread, even after frames that raise no signal.
        QCOMPARE(tcp()->bytesAvailable(), 0);
    }

    void brokenHeaderDrainsAndRecovers_data()
    {
        QTest::addColumn<QString>("bad");
        QTest::addColumn<QString>("warning");
        // The lengths 2 and 3 disagree, so the frame's end is unknown and the four bytes after the
        // header are dropped too.
        QTest::newRow("unequal lengths") << "00 00 00 02 00 00 00 03 10 01 10 01"
                                         << "getReceiveSize wrong, length: 2, 3";
        QTest::newRow("too long")
            << "00 10 00 00 00 10 00 00 10 01"
            << "TextService: frame length 1048576 out of range, input dropped";
        // The length is read as signed, so eight ff bytes give -1 twice: equal, but out of range.
        QTest::newRow("negative") << "ff ff ff ff ff ff ff ff 10 01"
                                  << "TextService: frame length -1 out of range, input dropped";
    }

    void brokenHeaderDrainsAndRecovers()
    {
        QFETCH(QString, bad);
        QFETCH(QString, warning);
        QVERIFY(connectService());
        QSignalSpy spy(service.get(), &TextService::remoteConnect);
        // Has to be registered before the bytes are fed. The test also fails if this warning never
        // comes.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QVERIFY(feed(vxtest::fromHex(qPrintable(bad))));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(tcp()->bytesAvailable(), 0);
        // The bad input ends in 10 01, which would mean connected. A single signal carrying false
        // therefore shows that it was dropped and that reading resumed at a frame boundary.
        QVERIFY(feed(vxtest::fromHex("00 00 00 02 00 00 00 02 10 00")));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
    }

    void newSessionReplacesTheChannel()
    {
        QVERIFY(connectService());
        vxtest::FramePeer second;
        // Called on a service that is already connected: from here on, both receiving and sending
        // must go through the second peer.
        service->init(QHostAddress::LocalHost, second.port());
        QVERIFY(second.accept());
        QVERIFY(tcp()->waitForConnected(5000));
        QSignalSpy spy(service.get(), &TextService::remoteConnect);
        second.write(vxtest::fromHex("00 00 00 02 00 00 00 02 10 01"));
        QTRY_COMPARE(spy.count(), 1);
        service->sendText(QStringLiteral("x"));
        QTRY_COMPARE(second.frames(), QStringList {"78"});
    }
};

VX_TEST_MAIN(TestTextService)
#include "tst_textservice.moc"
