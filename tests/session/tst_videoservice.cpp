#include "H264Stream.h"
#include "VxTest.h"
#include "core/Global.h"
#include "session/VideoService.h"
#include "session/YuvFrame.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <ctime>
#include <memory>

using vxtest::videoFrame;

namespace {

QString dataFile(const char* name)
{
    return QStringLiteral(VX_SESSION_DATA_DIR "/") + QLatin1String(name);
}

QByteArray videoFrames(const QList<QByteArray>& packets, qint64 firstTimestamp = 1000000)
{
    QByteArray bytes;
    for (int i = 0; i < packets.size(); ++i)
        bytes += videoFrame(firstTimestamp + 33 * i, packets[i]);
    return bytes;
}

double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

// Stands in for the main window: the two slots the service hands pictures to.
class PictureSink : public QObject
{
    Q_OBJECT
public:
    QList<h264stream::Picture> yuv;
    QList<QSize> imageSizes;

public slots:
    void updateYuvSlot(const YuvFrame& frame)
    {
        h264stream::Picture picture;
        picture.width = int(frame.width());
        picture.height = int(frame.height());
        picture.yuv = frame.packed();
        yuv << picture;
    }
    void updateImageSlot(const QImage& image) { imageSizes << image.size(); }
};

class TestVideoService : public QObject
{
    Q_OBJECT

private:
    QList<QByteArray> packets;
    std::unique_ptr<PictureSink> sink;
    std::unique_ptr<QTcpServer> server;
    std::unique_ptr<VideoService> service;
    QTcpSocket* peer = nullptr;

    // Starts the service against a listening loopback peer and accepts its connection.
    void connectService(bool openGl, QSize display)
    {
        gUseOpenGL = openGl;
        QVERIFY(server->listen(QHostAddress::LocalHost));
        service->setSourceSize(320, 240);
        service->setDisplaySize(display.width(), display.height());
        service->init(sink.get(), QHostAddress::LocalHost, server->serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(server->hasPendingConnections(), 5000);
        peer = server->nextPendingConnection();
        QTRY_COMPARE(service->state(), int(VIDEO_STATE_RUNNING));
    }

    void send(const QByteArray& bytes)
    {
        peer->write(bytes);
        peer->flush();
    }

private slots:
    void initTestCase()
    {
        packets = h264stream::accessUnits(h264stream::readFile(dataFile("testsrc_320x240.h264")));
        QCOMPARE(packets.size(), 30);
    }

    void init()
    {
        sink = std::make_unique<PictureSink>();
        server = std::make_unique<QTcpServer>();
        service = std::make_unique<VideoService>();
        peer = nullptr;
    }

    void cleanup()
    {
        service.reset(); // before the sink: the service posts to it
        server.reset();
        sink.reset();
        gUseOpenGL = true;
    }

    void yuvPicturesReachTheWindow()
    {
        connectService(true, QSize(640, 480));
        // All packets in one write: each is decoded as soon as it is buffered. A loop that
        // waited for new bytes after every packet would take 30 x 200 ms.
        QElapsedTimer clock;
        clock.start();
        send(videoFrames(packets));
        QTRY_COMPARE_WITH_TIMEOUT(sink->yuv.size(), packets.size(), 3000);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        const auto expected = h264stream::referenceDecode(packets);
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(QSize(sink->yuv[i].width, sink->yuv[i].height), QSize(320, 240));
            QVERIFY2(sink->yuv[i].yuv == expected[i].yuv, qPrintable(QString::number(i)));
        }
        QVERIFY(sink->imageSizes.isEmpty());
    }

    void labelPicturesAreFittedIntoTheDisplay()
    {
        connectService(false, QSize(160, 200));
        // As the main window does: the stream's aspect ratio fitted into the display.
        QCOMPARE(service->getOutputSize(), QSize(160, 120));
        for (int i = 0; i < 4; ++i) {
            send(videoFrame(1000000 + 33 * i, packets[i]));
            QTRY_COMPARE(sink->imageSizes.size(), i + 1);
            QCOMPARE(sink->imageSizes.last(), QSize(160, 120));
        }
        QVERIFY(sink->yuv.isEmpty());
    }

    void brokenInputIsDroppedAndTheStreamGoesOn_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("warning");
        QTest::newRow("payload shorter than its timestamp")
            << vxtest::fromHex("00 00 00 04 00 00 00 04 de ad be ef")
            << "video packet of 4 bytes dropped: shorter than its timestamp";
        QTest::newRow("lengths that differ")
            << vxtest::fromHex("00 00 00 10 00 00 00 11 00 00 00 00 00 00 00 01")
            << "getReceiveSize wrong, port: %1, length 16, 17";
        QTest::newRow("longer than the channel allows")
            << vxtest::fromHex("01 00 00 01 01 00 00 01 00 00")
            << "getReceiveSize too large, port: %1, length 16777217, limit 16777216";
    }

    void brokenInputIsDroppedAndTheStreamGoesOn()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, warning);
        connectService(true, QSize(640, 480));
        const QString line = warning.contains("%1") ? warning.arg(server->serverPort()) : warning;
        QTest::ignoreMessage(QtWarningMsg, qPrintable(line));
        vxtest::MessageWatch watch;
        send(bytes);
        QTRY_VERIFY(watch.seen(line));
        send(videoFrames(packets.mid(0, 5)));
        QTRY_COMPARE(sink->yuv.size(), 5);
    }

    void packetSplitAcrossWritesIsAssembled()
    {
        connectService(true, QSize(640, 480));
        const QByteArray bytes = videoFrames(packets.mid(0, 2));
        vxtest::MessageWatch watch;
        send(bytes.left(5)); // not even a whole header
        QTRY_VERIFY(watch.seen("Wait for enough buffer, current: 5"));
        send(bytes.mid(5, 300));
        QTRY_VERIFY(peer->bytesToWrite() == 0);
        send(bytes.mid(305));
        QTRY_COMPARE(sink->yuv.size(), 2);
    }

    void pauseStopAndRestart()
    {
        connectService(true, QSize(640, 480));
        const auto expected = h264stream::referenceDecode(packets);
        service->pauseOutput();
        QCOMPARE(service->state(), int(VIDEO_STATE_PAUSED));
        vxtest::MessageWatch watch;
        // Three bytes of the next header behind the paused packets: the loop reports them only
        // once it has handled every packet before them.
        const QByteArray next = videoFrames(packets.mid(3, 2), 1000099);
        send(videoFrames(packets.mid(0, 3)) + next.left(3));
        QTRY_VERIFY(watch.seen("Wait for enough buffer, current: 3"));
        QVERIFY(sink->yuv.isEmpty());
        service->resumeOutput();
        QCOMPARE(service->state(), int(VIDEO_STATE_RUNNING));
        // Paused pictures were decoded, not shown: the next ones, which refer to them, come out
        // exactly as from an uninterrupted decode.
        send(next.mid(3));
        QTRY_COMPARE(sink->yuv.size(), 2);
        QCOMPARE(sink->yuv[0].yuv, expected[3].yuv);
        QCOMPARE(sink->yuv[1].yuv, expected[4].yuv);

        // The command channel's restart: stop, wait until the thread took it over, start.
        service->stopDecoder();
        QVERIFY(service->isResetting());
        QTRY_COMPARE(service->state(), int(VIDEO_STATE_DISCARD));
        QVERIFY(!service->isResetting());
        QVERIFY(service->resetDecoder());
        QTRY_COMPARE(service->state(), int(VIDEO_STATE_RUNNING));
        // A new decoder and a new time base: the stream starts again from its IDR.
        send(videoFrames(packets.mid(0, 4), 5000));
        QTRY_COMPARE(sink->yuv.size(), 6);
        QCOMPARE(sink->yuv.last().yuv, expected[3].yuv);
    }

    // The end of the phone's earlier stream can still be arriving when a decoder starts: at the
    // start of a session, and after an encoder restart. Those packets come before the new
    // stream's parameter sets; they are dropped, with no encoder restart and no lag measured
    // from them, and decoding starts with the parameter sets.
    void packetsBeforeTheParameterSetsAreDropped()
    {
        connectService(true, QSize(640, 480));
        const auto expected = h264stream::referenceDecode(packets);
        QSignalSpy resets(service.get(), &VideoService::emitResetCodec);
        vxtest::MessageWatch watch;
        // Pictures from the middle of a stream, 20 s older than the new one.
        send(videoFrames(packets.mid(5, 3), 1000000));
        QTRY_VERIFY(watch.seen("video packet before the stream's parameter sets dropped"));
        send(videoFrames(packets.mid(0, 4), 1020000));
        QTRY_COMPARE(sink->yuv.size(), 4);
        QVERIFY(watch.seen("3 video packets before the stream's parameter sets dropped"));
        for (int i = 0; i < 4; ++i)
            QVERIFY2(sink->yuv[i].yuv == expected[i].yuv, qPrintable(QString::number(i)));

        service->stopDecoder();
        QTRY_COMPARE(service->state(), int(VIDEO_STATE_DISCARD));
        QVERIFY(service->resetDecoder());
        QTRY_COMPARE(service->state(), int(VIDEO_STATE_RUNNING));
        send(videoFrames(packets.mid(10, 2), 2000000) + videoFrames(packets.mid(0, 2), 2000100));
        QTRY_COMPARE(sink->yuv.size(), 6);
        QCOMPARE(sink->yuv.last().yuv, expected[1].yuv);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(service->state(), int(VIDEO_STATE_RUNNING));
    }

    void streamLaggingOverTenSecondsRestartsTheCodec()
    {
        connectService(true, QSize(640, 480));
        QSignalSpy resets(service.get(), &VideoService::emitResetCodec);
        send(videoFrame(1000000, packets[0]));
        QTRY_COMPARE(sink->yuv.size(), 1);
        vxtest::MessageWatch watch;
        send(videoFrame(1000000 - 20000, packets[1]));
        // The reset comes from the video thread and may land before a wait() would start.
        QTRY_COMPARE_WITH_TIMEOUT(resets.size(), 1, 3000);
        QTRY_COMPARE(service->state(), int(VIDEO_STATE_DISCARD));
        QCOMPARE(sink->yuv.size(), 1);
        QCOMPARE(resets.size(), 1);
        bool logged = false;
        for (const QString& line : watch.messages())
            logged = logged || line.endsWith(QLatin1String(" > 980000  over 10s, reset it"));
        QVERIFY(logged);
    }

    void refusedConnectionWaitsAndRetries()
    {
        // A port with nobody listening: every attempt is refused at once.
        QVERIFY(server->listen(QHostAddress::LocalHost));
        const quint16 port = server->serverPort();
        server->close();
        vxtest::MessageWatch watch;
        const auto waits = [&watch] {
            return watch.messages().count(QStringLiteral("VideoSocket is waiting for connection"));
        };
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuSeconds();
        service->init(sink.get(), QHostAddress::LocalHost, port);
        QTRY_VERIFY_WITH_TIMEOUT(waits() >= 3, 10000);
        const double cpu = cpuSeconds() - cpuBefore;
        // Pausing between attempts: three refusals take two pauses, and hardly any CPU.
        QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(cpu < 0.3 * double(clock.elapsed()) / 1000.0, qPrintable(QString::number(cpu)));

        QVERIFY(server->listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY_WITH_TIMEOUT(watch.seen("VideoSocket is connected"), 5000);
    }

    void closedConnectionDoesNotSpin()
    {
        connectService(true, QSize(640, 480));
        vxtest::MessageWatch watch;
        send(videoFrames(packets.mid(0, 2)));
        QTRY_COMPARE(sink->yuv.size(), 2);
        peer->disconnectFromHost();
        QTRY_VERIFY(watch.seen("VideoSocket is closed"));

        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuSeconds();
        // The thing measured is the CPU spent while wall time passes.
        QTRY_VERIFY_WITH_TIMEOUT(clock.hasExpired(1000), 3000);
        const double cpu = cpuSeconds() - cpuBefore;
        QVERIFY2(cpu < 0.3 * double(clock.elapsed()) / 1000.0, qPrintable(QString::number(cpu)));
        QVERIFY(service->isRunning());
    }

    void stopWhileAPictureWaitsForTheWindow_data()
    {
        QTest::addColumn<bool>("releaseFirst");
        QTest::newRow("destructor") << false;
        QTest::newRow("release, then deferred deletion") << true;
    }

    void stopWhileAPictureWaitsForTheWindow()
    {
        QFETCH(bool, releaseFirst);
        connectService(true, QSize(640, 480));
        send(videoFrames(packets.mid(0, 3)));
        // The GUI thread takes no events now, so the video thread blocks in its hand-over.
        QElapsedTimer clock;
        clock.start();
        while (!service->isHandingOver() && !clock.hasExpired(5000))
            QThread::msleep(1);
        QVERIFY(service->isHandingOver());

        vxtest::MessageWatch watch;
        clock.restart();
        if (releaseFirst) {
            service->release();
            QVERIFY(service->wait(2000));
            int w = -1, h = -1;
            service->getVideoSize(&w, &h);
            QCOMPARE(QSize(w, h), QSize(0, 0));
            service.release()->deleteLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            service.reset();
        }
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(watch.seen("~VideoService ---"));
        QVERIFY(!watch.seen("VideoService thread did not stop, terminating it"));
        // The abandoned hand-over never reaches the window.
        QCoreApplication::processEvents();
        QCOMPARE(sink->yuv.size(), 0);
    }

    void controlsBeforeTheThreadRuns()
    {
        QCOMPARE(service->state(), int(VIDEO_STATE_INIT));
        service->pauseOutput();
        QCOMPARE(service->state(), int(VIDEO_STATE_INIT));

        service->setDisplaySize(800, 600);
        service->setRotation(1, 1);
        QCOMPARE(service->getDisplaySize(), qMakePair(600, 800));
        service->setRotation(1, 3); // same rotation: no swap, the video rotation is kept
        QCOMPARE(service->getDisplaySize(), qMakePair(600, 800));
        QCOMPARE(service->getVideoRotation(), 3);
        // No stream size yet: the output is the display area, unchanged.
        QCOMPARE(service->getOutputSize(), QSize(600, 800));

        service->stopDecoder();
        QVERIFY(service->isResetting());
        service->resumeOutput();
        QCOMPARE(service->state(), int(VIDEO_STATE_RESET));
        QVERIFY(service->resetDecoder());
        QCOMPARE(service->state(), int(VIDEO_STATE_INIT));
        QVERIFY(!service->useHevc());
        service->setPhoneSupportHevc(true);
        QVERIFY(!service->useHevc());
    }

    void copyUsersAreCounted()
    {
        vxtest::MessageWatch watch;
        service->enableCopy();
        service->enableCopy();
        service->disableCopy();
        service->disableCopy();
        service->disableCopy(); // one too many: stays at zero
        service->enableCopy();
        const QStringList lines = watch.messages();
        QCOMPARE(lines.filter(QRegularExpression("^(enable|disable) Copy$")),
            QStringList({"enable Copy", "disable Copy", "enable Copy"}));
    }
};

VX_TEST_MAIN(TestVideoService)
#include "tst_videoservice.moc"
