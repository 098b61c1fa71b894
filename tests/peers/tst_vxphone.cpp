// Checks the simulated phone on its own with plain sockets and hand-written bytes, so product
// tests that use it can trust its answers, its video packets and its tone.
#include "PeerProcess.h"
#include "VxTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>

namespace {

constexpr int kWait = 5000;
// Loopback serves both the phone and the box here, so these tests need no network namespaces.
const QString kHost = QStringLiteral("127.0.0.1");

QJsonObject command(const char* name, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("cmd"), QLatin1String(name));
    return fields;
}

// Waits for `count` bytes and takes them (fewer when the wait times out).
QByteArray readBytes(QTcpSocket& socket, qint64 count, int timeoutMs = kWait)
{
    // The clock covers the whole call. Bytes trickling in do not restart the limit: after 3 s of
    // partial data, 2 s of the default 5 are left.
    QElapsedTimer clock;
    clock.start();
    while (socket.bytesAvailable() < count) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left)))
            break;
    }
    // Takes no more than count, so bytes of the next message stay in the socket for the next call.
    return socket.read(count);
}

// One frame's payload; empty when none came in time or the header is broken.
QByteArray readFrame(QTcpSocket& socket)
{
    const QByteArray head = readBytes(socket, 8);
    if (head.size() != 8)
        return {};
    const quint32 length = qFromBigEndian<quint32>(head.constData());
    // Both length words must agree and stay within 16 MiB (16 << 20), so a broken header is
    // refused at once instead of leading to a long wait for a huge payload.
    if (length != qFromBigEndian<quint32>(head.constData() + 4) || length > (16u << 20))
        return {};
    const QByteArray payload = readBytes(socket, length);
    // A short payload is given up, not returned in part. A valid frame of length 0 looks the same
    // as a failure, so callers check the size they expect.
    return payload.size() == int(length) ? payload : QByteArray();
}

// Expects a four-byte start code at the given offset; the low five bits of the byte after it are
// the H.264 type. 0x67 gives 7 (SPS), 0x68 gives 8 (PPS), 0x65 gives 5 (IDR picture). Data too
// short for that byte gives -1.
int nalType(const QByteArray& annexB, int at = 0)
{
    return annexB.size() > at + 4 ? annexB.at(at + 4) & 0x1f : -1;
}

} // namespace

// Plays the PC's side against a phone process, with one socket per channel. A test starts the
// phone with its options and opens the channels it needs; the phone's events then show what it
// understood, beside the bytes it sent.
class TestVxPhone : public QObject
{
    Q_OBJECT

    QString mStreams;
    std::unique_ptr<PeerProcess> mPhone;
    std::unique_ptr<PeerProcess> mBox;

    // args is a copy because the "<streams>" marks in it are replaced by the directory that
    // initTestCase() filled. The data rows can thus name stream files without knowing where they
    // are.
    bool startPhone(QStringList args)
    {
        args.replaceInStrings(QStringLiteral("<streams>"), mStreams);
        mPhone = std::make_unique<PeerProcess>(
            QStringLiteral("vxphone.py"), QStringList {"--bind", kHost} + args);
        return mPhone->start();
    }

    // The channel name gives the key of its port in the phone's start-up report: "cmd" looks up
    // "cmd_port". The wait for the phone's own event matters, as a TCP connect can succeed before
    // the phone has taken the link.
    std::unique_ptr<QTcpSocket> connectTo(const char* channel)
    {
        auto socket = std::make_unique<QTcpSocket>();
        const QString key = QLatin1String(channel) + QLatin1String("_port");
        socket->connectToHost(kHost, quint16(mPhone->ready().value(key).toInt()));
        if (!socket->waitForConnected(kWait))
            return nullptr;
        const QJsonObject e = mPhone->waitFor("connected", kWait,
            [&](const QJsonObject& ev) { return ev.value("channel") == QLatin1String(channel); });
        // The move is needed: the conditional expression would otherwise copy the unique_ptr,
        // which does not compile.
        return e.isEmpty() ? nullptr : std::move(socket);
    }

private slots:
    void initTestCase()
    {
        // The streams are made once for all tests. On failure the error text is shown and the test
        // functions are skipped.
        QString error;
        mStreams = vxtest::makeStreams(&error);
        QVERIFY2(!mStreams.isEmpty(), qPrintable(error));
    }

    void cleanup()
    {
        // The box was started with the phone's ports, so it is ended before the phone.
        mBox.reset();
        mPhone.reset();
    }

    // A payload is a two-byte type and, in most of these rows, protobuf fields. Numbers there are
    // varints, seven bits per byte with the lowest first: 80 0f is 0 + 15 * 128 = 1920, and 80 ad
    // e2 04 is 10000000. An empty fields object means that the decoded values are not checked.
    void handshakeAnswers_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QByteArray>("reply");

        // The request carries 2, 1, 9, 0 as fields 1 to 4. In the reply field 1 is the match
        // status, 1, and fields 2 to 5 are the phone version 3, 2, 1, 7.
        QTest::newRow("version matches")
            << QStringList {"--phone-version", "3.2.1.7"}
            << vxtest::fromHex("00 00 00 0a 00 00 00 0a  80 01 08 02 10 01 18 09 20 00")
            << QJsonObject {{"major", 2}, {"minor", 1}, {"patch", 9}, {"build", 0}}
            << vxtest::fromHex("00 00 00 0c 00 00 00 0c  00 01 08 01 10 03 18 02 20 01 28 07");
        // A status of 0 is written out as 08 00, although protobuf would allow leaving a zero out.
        // Without a phone version the reply ends there, at 4 bytes.
        QTest::newRow("version refused, no phone version")
            << QStringList {"--match-status", "0", "--phone-version", "none"}
            << vxtest::fromHex("00 00 00 0a 00 00 00 0a  80 01 08 02 10 01 18 09 20 00")
            << QJsonObject() << vxtest::fromHex("00 00 00 04 00 00 00 04  00 01 08 00");
        // The options come back in the reply: 1d is 29, d0 05 is 80 + 5 * 128 = 720 and c0 0c is
        // 64 + 12 * 128 = 1600.
        QTest::newRow("phone information")
            << QStringList {"--os-version", "29", "--width", "720", "--height", "1600"}
            << vxtest::fromHex("00 00 00 06 00 00 00 06  80 02 08 04 10 01")
            << QJsonObject {{"pc_os", 4}, {"version", 1}}
            << vxtest::fromHex("00 00 00 0e 00 00 00 0e  00 02 08 01 10 1d 18 d0 05 20 c0 0c"
                               "28 03");
        // Encoder information carries the stream's size, touch information the panel's.
        QTest::newRow("encoder set-up")
            << QStringList {"--stream", "<streams>/red-320x640.h264", "--touch-size", "1080x2340"}
            << vxtest::fromHex("00 00 00 11 00 00 00 11  80 03 08 80 0f 10 b8 08 18 1e"
                               "20 80 ad e2 04 28 03")
            << QJsonObject {{"width", 1920}, {"height", 1080}, {"frameRate", 30},
                   {"bitrate", 10000000}, {"encode", 3}}
            << vxtest::fromHex("00 00 00 11 00 00 00 11  00 03 08 c0 02 10 80 05 18 1e"
                               "20 80 ad e2 04 28 03"
                               "00 00 00 11 00 00 00 11  00 04 08 b8 08 10 a4 12 18 1e"
                               "20 80 ad e2 04 28 03");
        // Rotation first, then the encoder restart: the size is the rotated stream's.
        QTest::newRow("rotation, then encoder set-up")
            << QStringList {"--stream", "<streams>/red-320x640.h264", "--rotated-stream",
                   "<streams>/red-640x320.h264", "--touch-size", "1080x2340"}
            << vxtest::fromHex("00 00 00 03 00 00 00 03  80 06 01"
                               "00 00 00 11 00 00 00 11  80 03 08 80 0f 10 b8 08 18 1e"
                               "20 80 ad e2 04 28 03")
            << QJsonObject {{"rotation", 1}}
            << vxtest::fromHex("00 00 00 04 00 00 00 04  00 06 08 01"
                               "00 00 00 11 00 00 00 11  00 03 08 80 05 10 c0 02 18 1e"
                               "20 80 ad e2 04 28 03"
                               "00 00 00 11 00 00 00 11  00 04 08 b8 08 10 a4 12 18 1e"
                               "20 80 ad e2 04 28 03");
        // The file's bytes follow the type 01 11 as they are, without protobuf fields: 2 + 3 bytes
        // give length 5.
        QTest::newRow("game-pad file request")
            << QStringList {"--gamepad-hex", "0102ff"}
            << vxtest::fromHex("00 00 00 02 00 00 00 02  81 10") << QJsonObject()
            << vxtest::fromHex("00 00 00 05 00 00 00 05  01 11 01 02 ff");
        // Answers come first, ahead of the frame's own reply; "any" covers the other frames.
        QTest::newRow("answers")
            << QStringList {"--answer", "0x8005=0x0002", "--answer", "any=0x0300", "--gamepad-hex",
                   "01"}
            << vxtest::fromHex("00 00 00 02 00 00 00 02  80 05"
                               "00 00 00 02 00 00 00 02  81 10")
            << QJsonObject()
            << vxtest::fromHex("00 00 00 0e 00 00 00 0e  00 02 08 01 10 1e 18 b8 08 20 a4 12"
                               "28 03"
                               "00 00 00 04 00 00 00 04  03 00 00 01"
                               "00 00 00 03 00 00 00 03  01 11 01");
    }

    void handshakeAnswers()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, request);
        QFETCH(QJsonObject, fields);
        QFETCH(QByteArray, reply);
        QVERIFY(startPhone(args));
        auto cmd = connectTo("cmd");
        QVERIFY(cmd);

        cmd->write(request);
        // Reads by total size, since a reply may consist of several frames, and compares them with
        // their headers and in their order.
        QCOMPARE(vxtest::toHex(readBytes(*cmd, reply.size())), vxtest::toHex(reply));
        // Just the first frame of the request is checked against this event: its length word says
        // how many bytes to take after the 8-byte header. For the rotation row that is 3 bytes,
        // "800601".
        const QJsonObject received = mPhone->waitFor("cmd", kWait);
        QCOMPARE(received.value("hex").toString(),
            QString::fromLatin1(
                request.mid(8, int(qFromBigEndian<quint32>(request.constData()))).toHex()));
        if (!fields.isEmpty())
            QCOMPARE(received.value("fields").toObject(), fields);
        QVERIFY(mPhone->eventsNamed("error").isEmpty());
        // Nothing beyond the expected answer.
        QVERIFY(!cmd->waitForReadyRead(200));
    }

    // The two modes differ in whether SPS and PPS travel in a packet of their own or in front of
    // the first picture.
    void streamsAccessUnits_data()
    {
        QTest::addColumn<QString>("paramSets");
        QTest::newRow("parameter sets alone") << "separate";
        QTest::newRow("parameter sets joined") << "joined";
    }

    void streamsAccessUnits()
    {
        QFETCH(QString, paramSets);
        QVERIFY(startPhone(
            {"--stream", "<streams>/red-320x640.h264", "--fps", "60", "--param-sets", paramSets}));
        auto cmd = connectTo("cmd");
        QVERIFY(cmd);
        auto video = connectTo("video");
        QVERIFY(video);

        // Two rounds: the encoder restart (stop, start) begins again with parameter sets.
        for (int round = 0; round < 2; ++round) {
            // Marks where this round's events begin, so that the packets of an earlier round are
            // not counted again when draining.
            const int cursor = mPhone->events().size();
            // Type 80 04 starts the stream and 80 05 further down stops it.
            cmd->write(vxtest::fromHex("00 00 00 02 00 00 00 02  80 04"));
            cmd->flush(); // the waits below read another socket
            QList<QByteArray> packets;
            for (int i = 0; i < 5; ++i) {
                packets << readFrame(*video);
                // A packet is an 8-byte timestamp and then the unit, so it must be longer than 8 +
                // 4 to hold anything after the start code. The empty result of a failed read is
                // caught here too.
                QVERIFY2(packets.last().size() > 12, qPrintable(QString::number(i)));
                QCOMPARE(vxtest::toHex(packets.last().mid(8, 4)), QStringLiteral("00 00 00 01"));
            }
            cmd->write(vxtest::fromHex("00 00 00 02 00 00 00 02  80 05"));
            cmd->flush();
            // The phone may send further packets until it handles the stop. Once this event is in,
            // the packets reported before it can be counted.
            const QJsonObject stop = mPhone->waitFor("stream_stop", kWait);
            QCOMPARE(stop.value("reason").toString(), QStringLiteral("encode_stop"));

            const QByteArray first = packets.at(0).mid(8);
            QCOMPARE(nalType(first), 7);
            // The start code is part of the search, so a 68 inside other data does not match. The
            // position must be above 0 because the SPS comes first.
            const int pps = first.indexOf(vxtest::fromHex("00 00 00 01 68"));
            QVERIFY(pps > 0);
            const int idr = first.indexOf(vxtest::fromHex("00 00 00 01 65"));
            // Index of the packet with the first picture: 0 when it is joined to the parameter
            // sets, 1 when they have a packet of their own.
            const int frameIdr = paramSets == "joined" ? 0 : 1;
            if (paramSets == "joined") {
                QVERIFY(idr > pps);
            } else {
                QCOMPARE(idr, -1);
                QCOMPARE(nalType(packets.at(1).mid(8)), 5);
            }
            // After the IDR picture there must be ordinary pictures alone (type 1), so neither
            // parameter sets nor another IDR may turn up among the five packets.
            for (int i = frameIdr + 1; i < packets.size(); ++i)
                QCOMPARE(nalType(packets.at(i).mid(8)), 1);

            // Big-endian millisecond timestamps: SPS/PPS share their picture's, then they
            // advance about one frame interval (60 fps) per picture.
            qint64 previous = -1;
            for (int i = 0; i < packets.size(); ++i) {
                const qint64 ts = qFromBigEndian<qint64>(packets.at(i).constData());
                // With separate parameter sets this compares packet 1 with packet 0. When joined,
                // packet 0 has no predecessor, previous is still -1, and the value is compared
                // with itself.
                if (i == frameIdr)
                    QCOMPARE(ts, previous < 0 ? ts : previous);
                QVERIFY(ts >= previous);
                previous = ts;
            }
            // From the first picture to the last there are 3 intervals when separate and 4 when
            // joined, about 50 or 67 ms at 60 fps. The lower limit of 40 leaves room for rounding;
            // the upper one catches a wrong time unit.
            const qint64 span = previous - qFromBigEndian<qint64>(packets.at(frameIdr).constData());
            QVERIFY2(span >= 40 && span < 1000, qPrintable(QString::number(span)));

            // Drain what left before the stop, so the next round starts at its first packet.
            int sent = 0;
            // Counts this round's video_packet events up to the stop event; the comparison adds 1
            // or 0. With 7 sent and 5 already read, the loop below takes the other 2.
            for (int i = cursor; i < mPhone->cursor(); ++i)
                sent += mPhone->events().at(i).value("event") == QLatin1String("video_packet");
            for (int i = packets.size(); i < sent; ++i)
                QVERIFY(!readFrame(*video).isEmpty());
        }
    }

    void audioTone()
    {
        QVERIFY(startPhone({}));
        auto audio = connectTo("audio");
        QVERIFY(audio);
        // Started before the command goes out, so the measured time cannot come out shorter than
        // the tone took to arrive.
        QElapsedTimer clock;
        clock.start();
        mPhone->send(command("play_tone",
            {{"freq", 1000}, {"seconds", 0.5}, {"amplitude", 0.5}, {"packet_ms", 20}}));

        // 0.5 s at 48 kHz in 20 ms packets: 25 frames of 960 stereo s16le samples.
        QByteArray pcm;
        for (int i = 0; i < 25; ++i) {
            const QByteArray packet = readFrame(*audio);
            QCOMPARE(packet.size(), 3840);
            pcm += packet;
        }
        // 25 packets of 20 ms sent in real time take close to 480 ms from first to last; 400
        // allows for some lead.
        QVERIFY2(clock.elapsed() >= 400, "the tone came faster than real time");
        QCOMPARE(mPhone->waitFor("tone_done", kWait).value("packets").toInt(), 25);

        int crossings = 0;
        int peak = 0;
        int previous = 0;
        // One step is 4 bytes, a 16-bit sample for the left and one for the right channel, low
        // byte first.
        for (int i = 0; i + 3 < pcm.size(); i += 4) {
            const qint16 left = qFromLittleEndian<qint16>(pcm.constData() + i);
            const qint16 right = qFromLittleEndian<qint16>(pcm.constData() + i + 2);
            QCOMPARE(left, right);
            // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
            peak = qMax(peak, qAbs(int(left)));
            // Sign changes between non-zero samples: an exact zero is not counted twice.
            if (left != 0) {
                // previous holds the last non-zero sample, so 5, 0, -3 counts as one crossing. At
                // the start it is 0, and the first sample counts nothing; 1000 half-waves thus
                // give 999 changes, which the tolerance of 2 below covers.
                crossings += previous != 0 && (previous < 0) != (left < 0);
                previous = left;
            }
        }
        // 1000 Hz for 0.5 s: 500 periods, two crossings each.
        QVERIFY2(qAbs(crossings - 1000) <= 2, qPrintable(QString::number(crossings)));
        // Half of full scale is 0.5 * 32768 = 16384, which the peak may reach but not pass.
        QVERIFY2(peak > 16000 && peak <= 16384, qPrintable(QString::number(peak)));
    }

    void touchAndTextRecorded()
    {
        QVERIFY(startPhone({}));
        auto touch = connectTo("touch");
        QVERIFY(touch);
        auto text = connectTo("text");
        QVERIFY(text);

        // DOWN at (100, 200) with pointer 0; a key (x = y = -1, code 29); the panel size.
        touch->write(vxtest::fromHex("00 00 00 0b 00 00 00 0b  80 01 08 00 10 64 18 c8 01 20 00"
                                     "00 00 00 1c 00 00 00 1c  80 01 08 00"
                                     "10 ff ff ff ff ff ff ff ff ff 01"
                                     "18 ff ff ff ff ff ff ff ff ff 01 20 1d"
                                     "00 00 00 0a 00 00 00 0a  80 00 00 00 04 38 00 00 09 24"));
        // In the first frame c8 01 is 72 + 128 = 200. A negative number takes ten varint bytes,
        // which is why -1 is nine ff and a 01. The panel size is not protobuf: 0x0438 and 0x0924
        // are plain big-endian numbers, 1080 and 2340.
        const QJsonObject expected[] = {
            {{"action", 0}, {"x", 100}, {"y", 200}, {"code", 0}},
            {{"action", 0}, {"x", -1}, {"y", -1}, {"code", 29}},
            {{"width", 1080}, {"height", 2340}},
        };
        // Whole objects are compared, so a field too many fails as well as a wrong value. The
        // events must come in the order in which the frames were written.
        for (const QJsonObject& fields : expected)
            QCOMPARE(mPhone->waitFor("touch", kWait).value("fields").toObject(), fields);

        // The length counts bytes, not characters: five letters take 6 bytes, as the second one is
        // c3 a9 in UTF-8. This channel has no type before the text.
        text->write(vxtest::fromHex("00 00 00 06 00 00 00 06  68 c3 a9 6c 6c 6f"));
        const QJsonObject got = mPhone->waitFor("text", kWait);
        QCOMPARE(got.value("text").toString(), QStringLiteral("h\u00e9llo"));
        QCOMPARE(got.value("utf8").toBool(), true);

        mPhone->send(command("send_ime", {{"connected", true}}));
        mPhone->send(command("send_ime", {{"connected", false}}));
        // Each message is 8 header bytes and 2 of payload, so both are read together as 20 bytes.
        // The last byte is the connected flag, 1 and then 0.
        QCOMPARE(vxtest::toHex(readBytes(*text, 20)),
            vxtest::toHex(vxtest::fromHex("00 00 00 02 00 00 00 02  10 01"
                                          "00 00 00 02 00 00 00 02  10 00")));
    }

    // A test starts the phone, then the box with the ports the phone reported.
    void boxAnnouncesPhone()
    {
        // The ports are fixed instead of picked by the system, so that the line expected below can
        // be written out byte by byte.
        QVERIFY(startPhone({"--cmd-port", "47001", "--video-port", "47002", "--text-port", "47003",
            "--app-port", "47004", "--touch-port", "47005", "--audio-port", "47006"}));
        QStringList ports;
        // --phone-ports takes bare numbers without names, so this order decides which port is
        // announced under which name.
        for (const char* key :
            {"cmd_port", "video_port", "text_port", "app_port", "touch_port", "audio_port"})
            ports << QString::number(mPhone->ready().value(QLatin1String(key)).toInt());
        mBox = std::make_unique<PeerProcess>(QStringLiteral("vxbox.py"),
            QStringList {"--bind", kHost, "--no-ssdp", "--phone-ports", ports.join(',')});
        QVERIFY(mBox->start());

        QTcpSocket link;
        link.connectToHost(kHost, quint16(mBox->ready().value("link_port").toInt()));
        QVERIFY(link.waitForConnected(kWait));
        // Length 0x73 is 115: 18 for the leading name, then 15, 17, 16, 15, 17 and 17 for the
        // entries with their five-digit ports. The box sends the line as soon as the link is up;
        // the test gives no command for it.
        const QByteArray line = vxtest::fromHex(
            "00 00 00 73 00 00 00 73"
            "56 45 58 4f 52 49 4e 5f 50 48 4f 4e 45 5f 50 4f 52 54" // VEXORIN_PHONE_PORT
            "3b 43 4d 44 5f 50 4f 52 54 3d 34 37 30 30 31" // ;CMD_PORT=47001
            "3b 56 49 44 45 4f 5f 50 4f 52 54 3d 34 37 30 30 32" // ;VIDEO_PORT=47002
            "3b 54 45 58 54 5f 50 4f 52 54 3d 34 37 30 30 33" // ;TEXT_PORT=47003
            "3b 41 50 50 5f 50 4f 52 54 3d 34 37 30 30 34" // ;APP_PORT=47004
            "3b 54 4f 55 43 48 5f 50 4f 52 54 3d 34 37 30 30 35" // ;TOUCH_PORT=47005
            "3b 41 55 44 49 4f 5f 50 4f 52 54 3d 34 37 30 30 36"); // ;AUDIO_PORT=47006
        QCOMPARE(vxtest::toHex(readBytes(link, line.size())), vxtest::toHex(line));
    }
};

VX_TEST_MAIN(TestVxPhone)
#include "tst_vxphone.moc"
