// An AI model's events, end to end: the main window hands the robot window its frames, the
// events plug-in answers a frame with a drag, a finger beyond the pointer table and a key, and
// the simulated phone records what arrives on its touch channel.
#include "DialogAnswerer.h"
#include "PeerProcess.h"
#include "PluginTrace.h"
#include "VxTest.h"
#include "WindowParts.h"
#include "core/Settings.h"
#include "main/MainWindow.h"
#include "main/ServiceManager.h"
#include "robot/RobotWindow.h"
#include "session/TouchService.h"

#include <QFileDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QSettings>
#include <QToolButton>
#include <memory>

using robottest::pluginPath;
using robottest::PluginTrace;
using vxtest::DialogAnswerer;

namespace {

constexpr int kWaitMs = 5000;
constexpr int kTouchAction = 0x8001;

#define MINUS1 "ffffffffffffffffff01"

// As the decoder hands pictures to the window: in the raster engine's xRGB.
QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestRobotPhone : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PeerProcess> phone;
    std::unique_ptr<MainWindow> window;

    QStringList touchActions() const
    {
        QStringList hex;
        for (const QJsonObject& e : phone->eventsNamed(QStringLiteral("touch"))) {
            if (e.value(QLatin1String("type")).toInt() == kTouchAction)
                hex << e.value(QLatin1String("hex")).toString();
        }
        return hex;
    }

private slots:
    void initTestCase()
    {
        vxtest::dropPlatformHints(vxtest::kSizeHintsNote);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanup()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        phone.reset();
    }

    void modelEventsBecomeTouches()
    {
        PluginTrace trace;
        phone = std::make_unique<PeerProcess>(
            QStringLiteral("vxphone.py"), QStringList {QStringLiteral("--bind"), "127.0.0.1"});
        QVERIFY(phone->start(15000));
        const auto touchPort = quint16(phone->ready().value(QLatin1String("touch_port")).toInt());

        Settings::applyIdentity();
        QSettings store;
        store.clear();
        store.setValue(Settings::Key::EnableEmulator, false);
        store.setValue(Settings::Key::UseOpenGl, false);
        store.sync();
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // The touch channel on the phone; display 540 x 1170 on a 1080 x 2340 panel.
        TouchService* touch = ServiceManager::getInstance()->getTouchService();
        touch->init(QHostAddress::LocalHost, touchPort);
        QVERIFY(!phone
                     ->waitFor(QStringLiteral("connected"), kWaitMs,
                         [](const QJsonObject& e) {
                             return e.value(QLatin1String("channel")) == QLatin1String("touch");
                         })
                     .isEmpty());
        touch->setMonitorGeometry(QRect(0, 0, 540, 1170));
        touch->setTouchSize(1080, 2340);

        window->triggerRobotWindow();
        RobotWindow* robot = vxtest::topLevel<RobotWindow>();
        QVERIFY(robot && robot->isVisible());
        // A frame before the model is loaded tells it the frames' size; models get RGBA (17).
        window->updateImageSlot(solid(320, 240, Qt::red));

        DialogAnswerer answerer;
        answerer.then([](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(pluginPath("events"));
            static_cast<QDialog*>(dialog)->accept();
        });
        robot->findChild<QToolButton*>(QStringLiteral("loaderBtn"))->click();
        QCOMPARE(robot->windowTitle(), QStringLiteral("Vexorin AI - events"));
        QVERIFY(trace.has("init 320 240 17 32"));
        robot->findChild<QToolButton*>(QStringLiteral("playBtn"))->click();

        // The touch service drops the finger beyond its table; everything else reaches the phone
        // with the point scaled to the panel and the pointer id in place of the finger.
        QTest::ignoreMessage(
            QtWarningMsg, "TouchService: touch code 16 out of range, action 0 dropped");
        window->updateImageSlot(solid(320, 240, Qt::red));
        const QStringList expected {
            "8001080010c80118642000", // down (100, 50) -> (200, 100)
            "8001080210f00118782000", // move (120, 60) -> (240, 120)
            "8001080110f00118782000", // up
            "80010800"
            "10" MINUS1 "18" MINUS1 "2004", // key 4 pressed
            "80010801"
            "10" MINUS1 "18" MINUS1 "2004", // and released
        };
        QVERIFY2(QTest::qWaitFor([&] { return touchActions().size() >= 5; }, kWaitMs),
            qPrintable(touchActions().join(", ")));
        QCOMPARE(touchActions(), expected);
        QCOMPARE(trace.count("nextEvent"), 6);
    }
};

VX_TEST_MAIN(TestRobotPhone)
#include "tst_robotphone.moc"
