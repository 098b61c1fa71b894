/*
 * Tests the audio receiver from end to end: a simulated phone process sends length-prefixed sound
 * packets over TCP, the service reads and plays them, and a recorder captures what the sound
 * server puts out. The checks draw on three sources: the recorded samples, the service's counters
 * and the logged lines. The sound server runs for the whole test program, while phone and service
 * are made anew by the tests that need them and torn down in cleanup. For a sound check the order
 * is phone, service, connection, recorder, tone; the expected stop lines must be announced before
 * the service is stopped.
 */
#include "AudioRig.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "session/AudioService.h"
#include "session/PlaybackDevice.h"

#include <QAudioOutput>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>
#include <memory>

using namespace audiorig;

// The audio thread against the simulated phone on loopback, played on a private PulseAudio
// server whose null sink is recorded: what is checked is the sound that really came out.
class TestAudioService : public QObject
{
    Q_OBJECT

private:
    PulseServer pulse;
    std::unique_ptr<PeerProcess> phone;
    std::unique_ptr<AudioService> service;
    MonitorRecorder recorder;

    // Also replaces a phone that is already there. Extra arguments go behind the bind address;
    // lostConnectionWaitsWithoutSpinning uses them to bring a phone up on the port the service is
    // still trying.
    bool startPhone(const QStringList& args = {})
    {
        phone = std::make_unique<PeerProcess>(
            QStringLiteral("vxphone.py"), QStringList {"--bind", "127.0.0.1"} + args);
        return phone->start();
    }

    // The phone chooses the port and reports it when ready, so this is valid only after startPhone
    // has succeeded.
    quint16 audioPort() const
    {
        return quint16(phone->ready().value(QStringLiteral("audio_port")).toInt());
    }

    // Waits for the phone's side of the connection; the filter keeps an event of another channel
    // from counting. The service may notice the connection a little later, so a test that depends
    // on that also waits for its log line.
    bool waitForAudioConnection(int timeoutMs = 5000)
    {
        return !phone
                    ->waitFor(QStringLiteral("connected"), timeoutMs,
                        [](const QJsonObject& e) {
                            return e.value(QStringLiteral("channel")).toString() == "audio";
                        })
                    .isEmpty();
    }

    // The service, given the phone's audio port and started the way the main window does it.
    void startService(quint16 port)
    {
        // A test that needs a stored volume writes it to the settings before this call, as
        // levelFollowsVolume does.
        service = std::make_unique<AudioService>();
        service->init(QHostAddress::LocalHost, port);
        service->enableAudio(true);
    }

    // Stops the service inside the test function, where its stop lines are expected.
    void endSession()
    {
        // 2 is the state of a device that is playing. The lines are announced first because the
        // reset below is what makes the service log them.
        expectPlaybackStop(2, true);
        service.reset();
    }

    // Plays a tone from the phone and returns once it is sent and its end has been played.
    bool playTone(double freq, double seconds, int packetMs, double amplitude = 0.5)
    {
        // Dropped bytes count as well, so the wait below also ends when the service skipped a
        // backlog; the caller then decides from bytesDropped what that means.
        const auto handed = [this] {
            const AudioService::Stats stats = service->stats();
            return stats.bytesPlayed + stats.bytesDropped;
        };
        // Taken before the command is sent, because earlier sound of the same session is already
        // counted, such as the 8 bytes in frameSplitBetweenPacketsIsPlayedWhole.
        const qint64 before = handed();
        phone->send({{"cmd", "play_tone"}, {"freq", freq}, {"seconds", seconds},
            {"amplitude", amplitude}, {"packet_ms", packetMs}});
        // The phone gets the length of the tone plus five seconds, so 5500 ms for half a second. A
        // timeout leaves no "why" in the answer and fails the next check.
        const QJsonObject done
            = phone->waitFor(QStringLiteral("tone_done"), int(seconds * 1000) + 5000);
        if (done.value(QStringLiteral("why")).toString() != QLatin1String("done")
            || done.value(QStringLiteral("dropped")).toInt() != 0)
            return false;
        // The program has handed all of it to the output, and what is still on its way to the
        // sink is a few tens of milliseconds.
        const qint64 bytes = done.value(QStringLiteral("bytes")).toVariant().toLongLong();
        if (!QTest::qWaitFor([&] { return handed() - before >= bytes; }, 5000))
            return false;
        // The recording itself is the clock: it must grow by another quarter of a second and the
        // tone must have ended in it. The recorder therefore has to be running before playTone is
        // called, or this wait runs out and returns false.
        const int settled = recorder.frames() + kRate / 4;
        const int toneFrames = int(seconds * kRate);
        return QTest::qWaitFor(
            [&] { return recorder.frames() >= settled && toneHasEnded(recorder, toneFrames); },
            10000);
    }

private slots:
    // When this fails, QtTest runs none of the test functions.
    void initTestCase() { QVERIFY2(pulse.start(), "the private PulseAudio server did not start"); }

    // Undoes what a test may leave behind: levelFollowsVolume stores a volume and
    // adbRoadGivesTheServiceNoPeer sets gIsEmulator. A default QSettings finds its store by the
    // application's identity, hence the order.
    void init()
    {
        Settings::applyIdentity();
        QSettings().clear();
        gIsEmulator = false;
    }

    // Runs after failed tests too, when any of these may still be unset. The service goes before
    // the phone, so that it does not see a lost connection and begin to retry.
    void cleanup()
    {
        service.reset();
        recorder.stop();
        phone.reset();
    }

    void cleanupTestCase() { pulse.stop(); }

    // Drives PlaybackDevice directly, without phone or audio thread: start creates the output and
    // leads to state 1, play leads to state 2.
    void outputStartsWithOnePeriodOfSilence()
    {
        PlaybackDevice device;
        device.start();
        QCOMPARE(device.state(), 1);
        QVERIFY(device.output());
        device.play();
        QCOMPARE(device.state(), 2);
        const int period = device.output()->periodSize();
        QVERIFY(period > 0);
        QVERIFY2(
            device.bytesInFlight() <= period, qPrintable(QString::number(device.bytesInFlight())));
        // Room is left for a whole packet next to that silence.
        const QByteArray packet(3840, '\0');
        QVERIFY(device.output()->bytesFree() >= packet.size());
        // Compared as a difference, so the check holds whether or not the opening silence counts
        // as written.
        const qint64 before = device.bytesWritten();
        device.writeData(packet.constData(), packet.size());
        QCOMPARE(device.bytesWritten() - before, qint64(packet.size()));
        QCOMPARE(device.bytesDropped(), qint64(0));
        // Announced at the end because the device goes away when the function returns. The number
        // is the state it is in by then: 2 here, but 1 in volumeTable, which never calls play.
        expectStopLines(2, true);
    }

    void volumeTable_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<qreal>("linear");
        QTest::newRow("full") << 100 << qreal(1.0);
        QTest::newRow("silent") << 0 << qreal(0.0);
        QTest::newRow("37") << 37 << qreal(0.37);
        QTest::newRow("1") << 1 << qreal(0.01);
    }

    void volumeTable()
    {
        QFETCH(int, volume);
        QFETCH(qreal, linear);
        PlaybackDevice device;
        device.start();
        QVERIFY(device.output());
        // No row expects 0.5, so a setVolume that did nothing would fail in each of them, even at
        // 100.
        device.output()->setVolume(0.5);
        device.setVolume(volume);
        QCOMPARE(device.output()->volume(), linear);
        expectStopLines(1, true);
    }

    void toneHasTheSentFrequency_data()
    {
        QTest::addColumn<double>("freq");
        QTest::addColumn<int>("packetMs");
        QTest::newRow("1 kHz in 20 ms packets") << 1000.0 << 20;
        QTest::newRow("440 Hz in 5 ms packets") << 440.0 << 5;
        // Each packet is more than twice what the output holds: it must wait, not be cut.
        QTest::newRow("3 kHz in 100 ms packets") << 3000.0 << 100;
    }

    void toneHasTheSentFrequency()
    {
        QFETCH(double, freq);
        QFETCH(int, packetMs);
        QVERIFY(startPhone());
        startService(audioPort());
        QVERIFY(waitForAudioConnection());
        // Recording starts before the tone is requested, so that its very first sample is
        // captured.
        QVERIFY(recorder.start());

        const double seconds = 1.0;
        QVERIFY(playTone(freq, seconds, packetMs));
        // The program gave every byte to the output, and what waited there after each packet
        // stayed under 60 ms of sound.
        const int sent = int(seconds * kRate);
        // One second is 48000 frames of 4 bytes, so 192000 bytes must have arrived.
        const AudioService::Stats stats = service->stats();
        QCOMPARE(stats.bytesReceived, qint64(sent * kFrameBytes));
        // QSKIP leaves the function at once, so the session has to be ended before it.
        if (stats.bytesDropped > 0) {
            endSession();
            QSKIP("The machine was too busy: the program skipped a backlog, as it should, and the "
                  "sample check needs the whole tone");
        }
        QCOMPARE(stats.bytesPlayed, stats.bytesReceived);
        QCOMPARE(stats.bytesDropped, qint64(0));
        // 60 ms are 11520 bytes, less than the 19200 of a single 100 ms packet. That row passes
        // only if the bulk of a packet has gone to the output before the rest is measured.
        QVERIFY2(stats.queuedBytesMax <= 60 * kRate * kFrameBytes / 1000,
            qPrintable(QString::number(stats.queuedBytesMax)));

        const QVector<qint16> s = recorder.left();
        const int first = firstLoud(s);
        const int last = lastLoud(s);
        QVERIFY(first >= 0);
        // The tolerance is half a percent: 2.2 Hz at 440 Hz, 15 Hz at 3 kHz.
        QVERIFY(qAbs(frequency(s, first, last) - freq) < freq * 0.005);
        // 16384 is half of the 16-bit full scale, matching playTone's default amplitude of 0.5.
        QVERIFY(qAbs(level(s, first, last) - 16384) <= 2);
        // What came out is, sample for sample, the sent tone (its first sample is 0, one before
        // the first loud one; its last may be quiet). Only a machine too busy to feed the server
        // in time makes it underrun and put silence in; the sound around it must still be whole.
        const int underrun = gapSamples(s, first, last);
        if (underrun > 0)
            qInfo("the sound server underran: %d samples of silence", underrun);
        QVERIFY(underrun < sent / 10);
        // Sample 0 of the tone lies one before the first loud sample, so the walk starts there
        // with index 0 and computes each expected value from the index.
        const Walk walk
            = follow(s, first - 1, last + 1, 0, [freq](int n) { return toneSample(freq, 0.5, n); });
        QCOMPARE(walk.wrong, 0);
        // The walk must end at index 47999 or 48000; a smaller number means that part of the tone
        // is missing.
        QVERIFY2(
            walk.next >= sent - 1 && walk.next <= sent, qPrintable(QString::number(walk.next)));
        endSession();
    }

    void levelFollowsVolume_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<double>("gain");
        QTest::newRow("100") << 100 << 1.0;
        QTest::newRow("50") << 50 << 0.5;
        QTest::newRow("37") << 37 << 0.37;
        QTest::newRow("0") << 0 << 0.0;
    }

    void levelFollowsVolume()
    {
        QFETCH(int, volume);
        QFETCH(double, gain);
        // Stored before the service exists, since the point is that it starts with this volume and
        // nobody sets it afterwards.
        QSettings().setValue(Settings::Key::AudioVolume, volume);
        QVERIFY(startPhone());
        startService(audioPort());
        QCOMPARE(service->volume(), volume);
        QVERIFY(waitForAudioConnection());
        QVERIFY(recorder.start());

        const int packetFrames = kRate / 50;
        QVERIFY(playTone(1000.0, 0.5, 20));
        const QVector<qint16> s = recorder.left();
        // Half a second in 20 ms packets makes 25.
        QVERIFY(service->stats().packets >= 25);
        if (gain == 0.0) {
            // Muted from the first packet on: not one sample reaches the sink.
            QCOMPARE(peak(s, 0, s.size()), 0);
        } else {
            // The first packet already plays at the stored volume, and so does the rest.
            const int first = firstLoud(s);
            QVERIFY(first >= 0);
            // The first loud sample is number 1 of the tone, so this range ends with the last
            // sample of the first packet. A volume applied only from the second packet on would
            // show up here.
            const int opening = peak(s, first, first + packetFrames - 1);
            // At volume 37 the expected peak is 16384 * 0.37, about 6062.
            QVERIFY2(qAbs(opening - 16384 * gain) <= 2, qPrintable(QString::number(opening)));
            const int rest = level(s, first + packetFrames + 1, first + kRate / 2 - 2);
            QVERIFY2(qAbs(rest - 16384 * gain) <= 2, qPrintable(QString::number(rest)));
        }
        QCOMPARE(service->stats().bytesDropped, qint64(0));
        endSession();
    }

    // A packet starts with its length given twice, each time as four bytes with the highest first.
    // The two must agree and may not exceed 1048576.
    void brokenHeaderIsDroppedAndPlayGoesOn_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("warning");
        QTest::newRow("unequal lengths") << "00 00 00 10 00 00 00 11"
                                         << "getReceiveSize wrong, port: %1, length 16, 17";
        // Both lengths are 0x00100001, just one byte over the limit.
        QTest::newRow("over 1 MiB")
            << "00 10 00 01 00 10 00 01"
            << "getReceiveSize too large, port: %1, length 1048577, limit 1048576";
        // Read as a signed number this length is negative, yet it must be refused as too large; a
        // plain signed comparison with the limit would let it pass.
        QTest::newRow("top bit set")
            << "80 00 00 00 80 00 00 00"
            << "getReceiveSize too large, port: %1, length -2147483648, limit 1048576";
    }

    void brokenHeaderIsDroppedAndPlayGoesOn()
    {
        QFETCH(QString, hex);
        QFETCH(QString, warning);
        QVERIFY(startPhone());
        vxtest::MessageWatch watch;
        startService(audioPort());
        QVERIFY(waitForAudioConnection());
        QVERIFY(recorder.start());

        const QString expected = warning.arg(audioPort());
        // Registered before the bytes go out, because the warning comes from the audio thread at a
        // time of its own.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(expected));
        phone->send({{"cmd", "send_raw"}, {"channel", "audio"}, {"hex", hex}});
        QTRY_VERIFY(watch.seen(expected));
        QCOMPARE(service->stats().packets, qint64(0));

        // What was sent is a header with no payload behind it. The tone is read correctly only if
        // the service is back at a packet boundary.
        QVERIFY(playTone(1000.0, 0.3, 20));
        const QVector<qint16> s = recorder.left();
        const int first = firstLoud(s);
        QVERIFY(first >= 0);
        QVERIFY(qAbs(frequency(s, first, lastLoud(s)) - 1000.0) < 5.0);
        QCOMPARE(service->stats().bytesPlayed, qint64(0.3 * kRate * kFrameBytes));
        // Only the tone's packets ever needed a buffer.
        for (const QString& line : watch.messages()) {
            // A buffer sized from a refused header would log another size here.
            if (line.startsWith(QLatin1String("new size")))
                QCOMPARE(line, QStringLiteral("new size 0 -> 3840"));
        }
        endSession();
    }

    // The 16 bytes arrive in pieces that end after 3, 10, 12 and 16 bytes: the first cut is inside
    // the 8-byte header, the others inside the payload. The gaps of 100 ms keep the pieces apart.
    void packetInPiecesIsPlayedWhole()
    {
        QVERIFY(startPhone());
        vxtest::MessageWatch watch;
        startService(audioPort());
        QVERIFY(waitForAudioConnection());
        // One frame of 8 bytes (two stereo samples), cut inside the header and the payload.
        phone->send({{"cmd", "send_raw"}, {"channel", "audio"},
            {"hex", "00 00 00 08 00 00 00 08 01 00 02 00 03 00 04 00"},
            {"chunks", QJsonArray {3, 7, 2, 4}}, {"gap_ms", 100}});
        QTRY_COMPARE_WITH_TIMEOUT(service->stats().packets, qint64(1), 5000);
        QCOMPARE(service->stats().bytesReceived, qint64(8));
        QTRY_COMPARE(service->stats().bytesPlayed, qint64(8));
        QVERIFY(watch.seen(QStringLiteral("Wait for enough buffer, current: 3")));
        QVERIFY(watch.seen(QStringLiteral("new size 0 -> 8")));
        endSession();
    }

    // The first packet holds one and a half frames. If its odd 2 bytes were lost or padded, left
    // and right would be swapped in everything that follows.
    void frameSplitBetweenPacketsIsPlayedWhole()
    {
        QVERIFY(startPhone());
        startService(audioPort());
        QVERIFY(waitForAudioConnection());
        QVERIFY(recorder.start());
        // Two stereo frames (0x1000, 0x2000) (0x3000, 0x4000) in packets of 6 and 2 bytes.
        phone->send({{"cmd", "send_raw"}, {"channel", "audio"},
            {"hex", "00 00 00 06 00 00 00 06 00 10 00 20 00 30 00 00 00 02 00 00 00 02 00 40"}});
        QTRY_COMPARE_WITH_TIMEOUT(service->stats().bytesPlayed, qint64(8), 5000);
        // A tone behind them gets the output going (it starts once it holds enough).
        QVERIFY(playTone(1000.0, 0.2, 20));
        // Samples are sent low byte first, so 00 10 is 0x1000. Finding the 8 bytes in one run also
        // shows that nothing was put between the packets.
        QVERIFY(recorder.data().contains(vxtest::fromHex("00 10 00 20 00 30 00 40")));
        endSession();
    }

    // A refused or closed connection is retried once per 3000 ms step; nothing spins meanwhile,
    // and the sound plays once the phone answers again.
    void lostConnectionWaitsWithoutSpinning_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("refused from the start") << "refused";
        QTest::newRow("closed after a tone") << "after tone";
        QTest::newRow("closed inside a packet") << "inside packet";
    }

    void lostConnectionWaitsWithoutSpinning()
    {
        QFETCH(QString, how);
        vxtest::MessageWatch watch;
        quint16 port = 0;
        if (how == QLatin1String("refused")) {
            // Borrows a free port from the system and gives it back, so that connecting to it is
            // refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
            probe.close();
            startService(port);
        } else {
            QVERIFY(startPhone());
            port = audioPort();
            startService(port);
            QVERIFY(waitForAudioConnection());
            if (how == QLatin1String("after tone")) {
                QVERIFY(recorder.start());
                QVERIFY(playTone(1000.0, 0.1, 20));
            } else {
                // The header announces 0x0f00, or 3840 bytes, but only 4 follow. The "new size"
                // line shows that the service has read the header and is waiting for the rest.
                phone->send({{"cmd", "send_raw"}, {"channel", "audio"},
                    {"hex", "00 00 0f 00 00 00 0f 00 01 02 03 04"}});
                QTRY_VERIFY(watch.seen(QStringLiteral("new size 0 -> 3840")));
            }
            const qint64 packets = service->stats().packets;
            phone.reset(); // the phone goes away: closed, then refused
            QTRY_VERIFY(watch.seen(
                QStringLiteral("audioSocket is closed: The remote host closed the connection")));
            // The packet that was cut off must not be counted.
            QCOMPARE(service->stats().packets, packets);
        }

        // Measures the CPU time of the whole process while the service waits for its next try. A
        // loop that spins through a step of 3000 ms would use far more than the 300 ms allowed.
        const qint64 cpuBefore = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            watch.seen(QStringLiteral("audioSocket is waiting for connection")), 7000);
        const qint64 cpu = processCpuMs() - cpuBefore;
        QVERIFY2(cpu < 300,
            qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpu).arg(clock.elapsed())));
        QVERIFY(watch.seen(QStringLiteral("Error: Connection refused")));
        QVERIFY(service->isRunning());

        const int connections = service->stats().connections;
        // The same port again, as the service keeps trying the one it was given.
        QVERIFY(startPhone({"--audio-port", QString::number(port)}));
        QVERIFY(waitForAudioConnection(7000));
        // Starts a new recording, so that the 1 kHz tone of the first connection cannot disturb
        // the frequency measured below.
        recorder.stop();
        QVERIFY(recorder.start());
        QVERIFY(playTone(440.0, 0.3, 20));
        const QVector<qint16> s = recorder.left();
        QVERIFY(qAbs(frequency(s, firstLoud(s), lastLoud(s)) - 440.0) < 3.0);
        QCOMPARE(service->stats().connections, connections + 1);
        endSession();
    }

    void stopEndsTheLoopByItself_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("never started") << "never" << false;
        QTest::newRow("waiting for the connection") << "waiting" << false;
        QTest::newRow("connected, no sound yet") << "connected" << false;
        QTest::newRow("playing") << "playing" << false;
        QTest::newRow("playing, service destroyed") << "playing" << true;
    }

    void stopEndsTheLoopByItself()
    {
        QFETCH(QString, when);
        QFETCH(bool, destroy);
        vxtest::MessageWatch watch;
        if (when == QLatin1String("never")) {
            service = std::make_unique<AudioService>();
            // Nothing is ever sent to this port, because the service is not enabled; stopping it
            // must still return normally.
            service->init(QHostAddress::LocalHost, 9);
        } else if (when == QLatin1String("waiting")) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            startService(port);
            QTRY_VERIFY(watch.seen(QStringLiteral("AudioService Socket init ---")));
        } else {
            QVERIFY(startPhone());
            startService(audioPort());
            QVERIFY(waitForAudioConnection());
            QTRY_VERIFY(watch.seen(QStringLiteral("audioSocket is connected")));
            if (when == QLatin1String("playing")) {
                phone->send(
                    {{"cmd", "play_tone"}, {"freq", 1000}, {"seconds", 10}, {"packet_ms", 20}});
                // More than ten packets show that sound is under way, and a tone of ten seconds is
                // far from its end when the stop comes.
                QTRY_VERIFY(service->stats().packets > 10);
                expectPlaybackStop(2, true);
            }
        }

        QElapsedTimer clock;
        clock.start();
        if (destroy)
            service.reset();
        else
            service->enableAudio(false);
        // The limit is well below the 3000 ms retry step, so a stop has to interrupt that wait and
        // cannot sit it out.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        if (service)
            QVERIFY(!service->isRunning());
        // The loop ran to its end: nothing killed it halfway.
        QCOMPARE(watch.seen(QStringLiteral("AudioService run---")), when != QLatin1String("never"));
        QCOMPARE(watch.seen(QStringLiteral("AudioService run+++")), when != QLatin1String("never"));
    }

    void adbRoadGivesTheServiceNoPeer()
    {
        // Set before the service is created and given its address. With it, enableAudio(true) must
        // start no thread, which the missing "run+++" line confirms.
        gIsEmulator = true;
        vxtest::MessageWatch watch;
        service = std::make_unique<AudioService>();
        service->init(QHostAddress::LocalHost, 5555);
        service->enableAudio(true);
        QVERIFY(!service->isRunning());
        for (const QString& line : watch.messages())
            QVERIFY2(
                !line.startsWith(QLatin1String("AudioService Service init")), qPrintable(line));
        QVERIFY(!watch.seen(QStringLiteral("AudioService run+++")));
    }
};

VX_TEST_MAIN(TestAudioService)
#include "tst_audioservice.moc"
