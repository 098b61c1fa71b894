// The real program on the ADB road, in a private network namespace and on a private X display:
// it starts Debian's adb server itself, finds the simulated device (vxadbd.py on the first
// emulator port), forwards its three ports, launches the phone-side server and mirrors the
// simulated phone (vxphone.py), whose channels the device relays. Touches reach the phone, and
// the device's end is noticed by the heartbeat, which restarts the program in-process.
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>

using vxtest::runTool;

namespace {

constexpr int kWaitMs = 30000;
const QString kModel = QStringLiteral("VXPHONE_E2E");
const QString kSecondModel = QStringLiteral("VXPHONE_TWO");

std::function<bool(const QJsonObject&)> channelIs(const char* channel)
{
    const QString wanted = QLatin1String(channel);
    return [wanted](const QJsonObject& e) { return e.value(QLatin1String("channel")) == wanted; };
}

// Reads `probe` until `done` accepts its value or the time is up (a probe may take long, so
// the wait is counted in wall time); returns the last value.
template<typename T>
T pollFor(const std::function<T()>& probe, const std::function<bool(const T&)>& done)
{
    QElapsedTimer clock;
    clock.start();
    T seen = probe();
    while (!done(seen) && clock.elapsed() < kWaitMs) {
        QTest::qWait(200);
        seen = probe();
    }
    return seen;
}

} // namespace

class TestAdbProgram : public QObject
{
    Q_OBJECT

    std::unique_ptr<QProcess> mProgram;
    std::unique_ptr<PeerProcess> mPhone;
    std::unique_ptr<PeerProcess> mDevice;
    std::unique_ptr<PeerProcess> mSecond;
    QString mStreams;
    std::unique_ptr<QTemporaryDir> mShots;

    QString windowName(const QString& id)
    {
        QByteArray out;
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}, &out);
        return QString::fromUtf8(out).trimmed();
    }

    // The visible windows whose names contain `name`.
    QStringList findWindows(const QString& name)
    {
        QByteArray ids;
        if (!runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), name},
                &ids))
            return QStringList();
        return QString::fromLatin1(ids).split('\n', Qt::SkipEmptyParts);
    }

    QImage grabScreen()
    {
        const QString shot = mShots->filePath(QStringLiteral("shot.png"));
        return vxtest::grabScreen(shot) ? QImage(shot) : QImage();
    }

private slots:
    void initTestCase()
    {
        const QString sandbox = qEnvironmentVariable("VX_TEST_TMP");
        QVERIFY2(!sandbox.isEmpty() && !qEnvironmentVariableIsEmpty("DISPLAY"),
            "needs run-test.sh --netns --xvfb");
        QVERIFY(QDir(sandbox).mkpath(QStringLiteral("adb-vendor-keys")));
        qputenv("ADB_VENDOR_KEYS",
            QDir(sandbox).filePath(QStringLiteral("adb-vendor-keys")).toLocal8Bit());
        qputenv("TMPDIR", sandbox.toLocal8Bit());

        QString error;
        mStreams = vxtest::makeStreams(&error);
        QVERIFY2(!mStreams.isEmpty(), qPrintable(error));

        // The ADB road; the program reads the same private store.
        Settings::applyIdentity();
        Settings::setValue(Settings::Key::EnableEmulator, true);
    }

    void init()
    {
        mShots = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("tst_adbprogram-XXXXXX")));
        QVERIFY(mShots->isValid());
    }

    void cleanup()
    {
        vxtest::endProgram(mProgram, mShots.get());
        mDevice.reset();
        mSecond.reset();
        mPhone.reset();
        runTool(QStringLiteral("adb"), {QStringLiteral("kill-server")});
        mShots.reset();
    }

    void mirrorsThePhoneAndRestartsWhenTheDeviceGoes()
    {
        mPhone = std::make_unique<PeerProcess>(QStringLiteral("vxphone.py"),
            QStringList {QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--stream"), mStreams + QStringLiteral("/red-320x640.h264"),
                QStringLiteral("--touch-size"), QStringLiteral("1080x2340"),
                QStringLiteral("--no-video-events")});
        QVERIFY(mPhone->start());
        const QJsonObject ports = mPhone->ready();
        const auto relay = [&](int devicePort, const char* key) {
            return QStringLiteral("%1:%2")
                .arg(devicePort)
                .arg(ports.value(QLatin1String(key)).toInt());
        };
        // The phone-side server's ports on the device lead to the simulated phone.
        mDevice = std::make_unique<PeerProcess>(QStringLiteral("vxadbd.py"),
            QStringList {QStringLiteral("--port"), QStringLiteral("5555"),
                QStringLiteral("--model"), kModel, QStringLiteral("--relay"),
                relay(10240, "cmd_port"), QStringLiteral("--relay"), relay(13240, "touch_port"),
                QStringLiteral("--relay"), relay(11240, "video_port")});
        QVERIFY(mDevice->start());

        mProgram = std::make_unique<QProcess>();
        mProgram->setProcessChannelMode(QProcess::MergedChannels);
        mProgram->start(QStringLiteral(VX_PROGRAM), QStringList());
        QVERIFY2(mProgram->waitForStarted(kWaitMs), qPrintable(mProgram->errorString()));

        // The launch goes through app_process with the package path the device reports.
        const QJsonObject launch = mDevice->waitFor(QStringLiteral("shell"), kWaitMs,
            [](const QJsonObject& e) { return e.value("kind") == QLatin1String("launch"); });
        QVERIFY2(!launch.isEmpty(), "the program did not launch the phone-side server");
        QCOMPARE(launch.value("command").toString(),
            QStringLiteral("sh -c 'CLASSPATH=/data/app/com.lumo.vexorin-1/base.apk "
                           "/system/bin/app_process /system/bin com.lumo.vexorin.Main'"));
        for (const char* channel : {"cmd", "video", "touch"}) {
            mPhone->setCursor(0);
            QVERIFY2(!mPhone->waitFor(QStringLiteral("connected"), kWaitMs, channelIs(channel))
                          .isEmpty(),
                qPrintable(QStringLiteral("no %1 channel through the forwards").arg(channel)));
        }

        // The window carries the model, and shows the phone's red picture.
        const QString window = pollFor<QString>(
            [&] { return findWindows(QStringLiteral("Model:") + kModel).value(0); },
            [](const QString& id) { return !id.isEmpty(); });
        QVERIFY2(!window.isEmpty(), "no window titled with the model");
        QCOMPARE(windowName(window), QStringLiteral("Vexorin - Model:") + kModel);
        QByteArray shell;
        QVERIFY(runTool(QStringLiteral("xdotool"),
            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &shell));
        QHash<QString, int> geometry;
        for (const QString& line : QString::fromLatin1(shell).split('\n', Qt::SkipEmptyParts))
            geometry.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        const int x = geometry.value("X") + geometry.value("WIDTH") / 2;
        const int y = geometry.value("Y") + geometry.value("HEIGHT") / 3;
        const QColor centre = pollFor<QColor>(
            [&] {
                const QImage screen = grabScreen();
                return screen.isNull() ? QColor() : screen.pixelColor(x, y);
            },
            [](const QColor& c) {
                return c.isValid() && c.red() > 200 && c.green() < 60 && c.blue() < 60;
            });
        QVERIFY2(
            centre.isValid() && centre.red() > 200 && centre.green() < 60 && centre.blue() < 60,
            qPrintable(QStringLiteral("not the phone's red at the window's centre: %1")
                           .arg(centre.name())));

        // A click on the picture is a touch down and up at the phone.
        mPhone->setCursor(mPhone->events().size());
        QVERIFY(runTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                QStringLiteral("click"), QStringLiteral("1")}));
        const QJsonObject down = mPhone->waitFor(QStringLiteral("touch"), kWaitMs,
            [](const QJsonObject& e) { return e.value("fields").toObject().contains("action"); });
        QVERIFY2(!down.isEmpty(), "no touch reached the phone");
        QCOMPARE(down.value("fields").toObject().value("action").toInt(), 0);
        const QJsonObject up = mPhone->waitFor(QStringLiteral("touch"), kWaitMs,
            [](const QJsonObject& e) { return e.value("fields").toObject().contains("action"); });
        QCOMPARE(up.value("fields").toObject().value("action").toInt(), 1);

        // A second device joins, then the first one goes: the heartbeat notices, and the
        // program starts over in-process (the old session would keep watching its lost
        // forwards); the new run finds the second device and launches the phone side there.
        // (X window ids are no proof: a new connection may get the old ids back.)
        mSecond = std::make_unique<PeerProcess>(QStringLiteral("vxadbd.py"),
            QStringList {QStringLiteral("--port"), QStringLiteral("6001"),
                QStringLiteral("--model"), kSecondModel, QStringLiteral("--relay"),
                relay(10240, "cmd_port"), QStringLiteral("--relay"), relay(13240, "touch_port"),
                QStringLiteral("--relay"), relay(11240, "video_port")});
        QVERIFY(mSecond->start());
        QVERIFY(runTool(
            QStringLiteral("adb"), {QStringLiteral("connect"), QStringLiteral("127.0.0.1:6001")}));
        QVERIFY(mSecond->waitFor(QStringLiteral("shell"), 2000).isEmpty());
        const qint64 pid = mProgram->processId();
        mDevice->stop();
        QVERIFY2(!mSecond
                      ->waitFor(QStringLiteral("shell"), kWaitMs,
                          [](const QJsonObject& e) {
                              return e.value("kind") == QLatin1String("launch");
                          })
                      .isEmpty(),
            "the program did not start over on the second device");
        const QString second = pollFor<QString>(
            [&] { return findWindows(QStringLiteral("Model:") + kSecondModel).value(0); },
            [](const QString& id) { return !id.isEmpty(); });
        QVERIFY2(!second.isEmpty(), "no window titled with the second model");
        QCOMPARE(windowName(second), QStringLiteral("Vexorin - Model:") + kSecondModel);
        QCOMPARE(mProgram->state(), QProcess::Running);
        QCOMPARE(mProgram->processId(), pid);
    }
};

VX_TEST_MAIN(TestAdbProgram)
#include "tst_adbprogram.moc"
