#include "AudioRig.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "session/AudioService.h"

#include <QFile>
#include <QJsonObject>
#include <QSettings>
#include <memory>

using namespace audiorig;

// No sound server at all: the sound library finds no output device. The audio thread says so
// once, drops the packets and goes on reading them until it is stopped.
class TestAudioNoSound : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PeerProcess> phone;
    std::unique_ptr<AudioService> service;

private slots:
    void initTestCase()
    {
        const QString dir = qEnvironmentVariable("VX_TEST_TMP");
        // A server address where nothing listens, and an ALSA set-up that defines no device, so
        // no other output stands in for the missing server.
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + dir + "/no-sound-server"));
        QFile alsa(dir + "/asound.conf");
        QVERIFY(alsa.open(QIODevice::WriteOnly));
        alsa.close();
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(alsa.fileName()));
    }

    void init()
    {
        Settings::applyIdentity();
        QSettings().clear();
        gIsEmulator = false;
    }

    void cleanup()
    {
        service.reset();
        phone.reset();
    }

    void unsupportedOutputIsLoggedAndReadingGoesOn()
    {
        phone = std::make_unique<PeerProcess>(
            QStringLiteral("vxphone.py"), QStringList {"--bind", "127.0.0.1"});
        QVERIFY(phone->start());
        vxtest::MessageWatch watch;
        service = std::make_unique<AudioService>();
        service->init(QHostAddress::LocalHost, phone->ready().value("audio_port").toInt());
        service->enableAudio(true);
        QVERIFY(!phone
                     ->waitFor("connected", 5000,
                         [](const QJsonObject& e) { return e.value("channel") == "audio"; })
                     .isEmpty());

        // 200 ms in 20 ms packets: ten packets, each dropped with a warning.
        QTest::ignoreMessage(QtWarningMsg, "PulseAudioService: pa_context_connect() failed");
        QTest::ignoreMessage(QtWarningMsg, "initPlayback fail");
        for (int i = 0; i < 10; ++i)
            QTest::ignoreMessage(QtWarningMsg, "writeData while state at -1, skip it.");
        phone->send({{"cmd", "play_tone"}, {"freq", 1000}, {"seconds", 0.2}, {"packet_ms", 20}});
        QCOMPARE(phone->waitFor("tone_done", 5000).value("packets").toInt(), 10);
        QTRY_COMPARE(service->stats().packets, qint64(10));
        // A packet is counted when it is read and dropped a little later, by the playback side.
        QTRY_COMPARE(service->stats().bytesDropped, qint64(10 * 3840));
        QVERIFY(watch.seen(
            QStringLiteral("raw audio format not supported by backend, cannot play audio.")));
        QCOMPARE(service->stats().bytesPlayed, qint64(0));

        // Still reading: a later packet is taken (and dropped) like the others.
        QTest::ignoreMessage(QtWarningMsg, "writeData while state at -1, skip it.");
        phone->send({{"cmd", "send_frame"}, {"channel", "audio"}, {"hex", "01 00 02 00"}});
        QTRY_COMPARE(service->stats().packets, qint64(11));
        QVERIFY(service->isRunning());

        expectPlaybackStop(-1, false);
        service->enableAudio(false);
        QVERIFY(!service->isRunning());
        QVERIFY(watch.seen(QStringLiteral("AudioService run---")));
    }
};

VX_TEST_MAIN(TestAudioNoSound)
#include "tst_audionosound.moc"
