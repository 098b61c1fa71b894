#include "AudioRig.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "main/MainWindow.h"
#include "main/ServiceManager.h"
#include "session/AudioService.h"
#include "session/CmdService.h"

#include <QApplication>
#include <QJsonObject>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <memory>

using namespace audiorig;

// Audio in a whole session: the main window, the command channel's handshake with the simulated
// phone and the audio thread, played on a private PulseAudio server and recorded there.
class TestAudioSession : public QObject
{
    Q_OBJECT

private:
    PulseServer pulse;
    MonitorRecorder recorder;
    std::unique_ptr<PeerProcess> phone;
    std::unique_ptr<MainWindow> window;

    template<typename T>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    static std::function<bool(const QJsonObject&)> named(const char* key, const char* value)
    {
        return [key, value](const QJsonObject& e) {
            return e.value(QLatin1String(key)).toString() == QLatin1String(value);
        };
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY2(pulse.start(), "the private PulseAudio server did not start");
    }

    void init()
    {
        Settings::applyIdentity();
        QSettings().clear();
    }

    void cleanup()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        recorder.stop();
        phone.reset();
    }

    void cleanupTestCase() { pulse.stop(); }

    // The phone's information decides: audio only from an Android phone above API 28 (and only
    // on the board road: on the ADB road the audio service is given no peer, and starting the
    // window there would start an adb server in the namespace). When it plays, the volume
    // slider sets its level from the next packet on.
    void phoneInfoDecidesAudio_data()
    {
        QTest::addColumn<int>("phoneOs");
        QTest::addColumn<int>("apiLevel");
        QTest::addColumn<bool>("plays");
        QTest::newRow("board road, Android API 29") << 1 << 29 << true;
        QTest::newRow("board road, Android API 28") << 1 << 28 << false;
        QTest::newRow("board road, not Android") << 2 << 30 << false;
    }

    void phoneInfoDecidesAudio()
    {
        QFETCH(int, phoneOs);
        QFETCH(int, apiLevel);
        QFETCH(bool, plays);
        {
            QSettings store;
            store.setValue(Settings::Key::EnableEmulator, false);
            store.setValue(Settings::Key::UseOpenGl, false);
        }
        window = std::make_unique<MainWindow>();
        phone = std::make_unique<PeerProcess>(QStringLiteral("vxphone.py"),
            QStringList {"--bind", "127.0.0.1", "--phone-os", QString::number(phoneOs),
                "--os-version", QString::number(apiLevel)});
        QVERIFY(phone->start());
        const QJsonObject ports = phone->ready();

        // The channel set-up of a session start: the command channel and the audio peer.
        ServiceManager* registry = ServiceManager::getInstance();
        AudioService* audio = registry->getAudioService();
        registry->getCmdService()->init(QHostAddress::LocalHost, ports.value("cmd_port").toInt());
        audio->init(QHostAddress::LocalHost, ports.value("audio_port").toInt());
        QVERIFY(!phone->waitFor("cmd", 5000, named("name", "PC_ENCODE_INIT")).isEmpty());

        // The phone's information came before the encoder set-up: the decision is made, and a
        // started audio thread would be running by now.
        auto* volumeButton = child<QToolButton>("volumeButton");
        QCOMPARE(audio->isRunning(), plays);
        QCOMPARE(volumeButton->isEnabled(), plays);
        if (!plays)
            return;
        phone->setCursor(0);
        QVERIFY(!phone->waitFor("connected", 5000, named("channel", "audio")).isEmpty());

        QVERIFY(recorder.start());
        const int packetFrames = kRate / 50;
        phone->send({{"cmd", "play_tone"}, {"freq", 1000}, {"seconds", 1.0}, {"amplitude", 0.5},
            {"packet_ms", 20}});
        QTRY_VERIFY_WITH_TIMEOUT(audio->stats().packets >= 20, 5000);
        child<QSlider>("volumeHSlider")->setValue(30);
        QCOMPARE(audio->volume(), 30);
        QCOMPARE(phone->waitFor("tone_done", 5000).value("why").toString(), QStringLiteral("done"));
        QTRY_COMPARE_WITH_TIMEOUT(audio->stats().bytesPlayed + audio->stats().bytesDropped,
            qint64(kRate * kFrameBytes), 5000);
        if (audio->stats().bytesDropped > 0) {
            expectPlaybackStop(2, true);
            window.reset();
            QSKIP("The machine was too busy: the program skipped a backlog, as it should, and the "
                  "sample check needs the whole tone");
        }
        const int settled = recorder.frames() + kRate / 4;
        QTRY_VERIFY_WITH_TIMEOUT(
            recorder.frames() >= settled && toneHasEnded(recorder, kRate), 10000);

        const QVector<qint16> s = recorder.left();
        const int first = firstLoud(s);
        const int last = lastLoud(s);
        QVERIFY(first >= 0);
        QVERIFY(qAbs(frequency(s, first, last) - 1000.0) < 5.0);
        // Full level first, 30 % at the end.
        QVERIFY(qAbs(level(s, first, first + kRate / 4) - 16384) <= 2);
        QVERIFY(qAbs(level(s, last - kRate / 10, last) - 4915) <= 2);
        // Sample for sample the sent tone, at full level up to a packet boundary and at 30 %
        // from there on (the tone's first sample is 0, one before the first loud one).
        const Walk full
            = follow(s, first - 1, last + 1, 0, [](int n) { return toneSample(1000, 0.5, n); });
        QVERIFY(full.firstWrong > first);
        // Sample 0 of each packet is 0 at any level: the first one that differs is sample 1.
        QCOMPARE(full.firstWrongN % packetFrames, 1);
        const Walk reduced = follow(s, full.firstWrong, last + 1, full.firstWrongN,
            [](int n) { return int(toneSample(1000, 0.5, n) * 0.3); });
        QCOMPARE(reduced.wrong, 0);
        QCOMPARE(reduced.next, kRate);
        QCOMPARE(audio->stats().bytesDropped, qint64(0));

        expectPlaybackStop(2, true);
        window.reset();
    }
};

VX_TEST_MAIN(TestAudioSession)
#include "tst_audiosession.moc"
