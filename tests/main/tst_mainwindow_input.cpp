#include "FramePeer.h"
#include "VxTest.h"
#include "WindowParts.h"
#include "core/Settings.h"
#include "gamepad/GamePad.h"
#include "link/BoardProtocol.h"
#include "main/MainWindow.h"
#include "main/InputHandler.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"
#include "session/DisplayLabel.h"
#include "session/GLDisplayLabel.h"
#include "session/TextService.h"
#include "session/TextSocket.h"
#include "session/TouchService.h"

#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <memory>

// Real mouse, wheel and key events on the real main window become the exact frames a phone
// on loopback receives. A private X display; a namespace with only loopback.
namespace {

// -1 as a protocol-buffer int32: ten bytes.
#define MINUS1 "ff ff ff ff ff ff ff ff ff 01"
#define KEY_DOWN "80 01 08 00 10 " MINUS1 " 18 " MINUS1 " 20 "
#define KEY_UP "80 01 08 01 10 " MINUS1 " 18 " MINUS1 " 20 "

// Display 540 x 1170 on a 1080 x 2340 panel: the surface point (100, 50) reaches the phone as
// (200, 100), (120, 60) as (240, 120).
const QPoint kPoint1(100, 50);
const QPoint kPoint2(120, 60);
const QString kDown1 = "80 01 08 00 10 c8 01 18 64 20 00";
const QString kMove1 = "80 01 08 02 10 c8 01 18 64 20 00";
const QString kMove2 = "80 01 08 02 10 f0 01 18 78 20 00";
const QString kUp2 = "80 01 08 01 10 f0 01 18 78 20 00";

QStringList keyPair(const char* code)
{
    return {QStringLiteral(KEY_DOWN) + code, QStringLiteral(KEY_UP) + code};
}

} // namespace

class TestMainWindowInput : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<vxtest::FramePeer> phone;
    std::unique_ptr<vxtest::FramePeer> ime;
    QStringList received;

    TouchService* touch() const { return ServiceManager::getInstance()->getTouchService(); }
    QLineEdit* line() const { return vxtest::inputLine(window); }
    QWidget* surface() const
    {
        if (vxtest::glDisplayLabel(window) && vxtest::glDisplayLabel(window)->isVisible())
            return vxtest::glDisplayLabel(window);
        return vxtest::displayLabel(window);
    }

    // The window shown and in session on one road, its touch channel on the loopback phone.
    bool start(bool adb, bool openGl = false)
    {
        Settings::applyIdentity();
        QSettings store;
        store.clear();
        store.setValue(Settings::Key::EnableEmulator, adb);
        store.setValue(Settings::Key::UseOpenGl, openGl);
        store.sync();
        window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        window->sessionController()->initService(adb);
        window->sessionController()->updateStatus(CONNECT_STATE_PROJECTING, QString());
        if (openGl) {
            // The session start brings the OpenGL surface in once the QR code goes.
            window->setQrCodeDispaly(true);
            window->setQrCodeDispaly(false);
            if (!QTest::qWaitForWindowExposed(window.get())
                || surface() != vxtest::glDisplayLabel(window))
                return false;
        }
        phone = std::make_unique<vxtest::FramePeer>();
        touch()->init(QHostAddress::LocalHost, phone->port());
        if (!phone->accept() || !touch()->touchSocket()->getSocket()->waitForConnected(5000))
            return false;
        touch()->setMonitorGeometry(QRect(0, 0, 540, 1170));
        touch()->setTouchSize(1080, 2340);
        if (!settle())
            return false;
        const QStringList size {"80 00 00 00 04 38 00 00 09 24"};
        return received == (adb ? QStringList() : size);
    }

    // Sends a key as a marker and waits for it: `received` then holds every frame that arrived
    // since the last call, in order.
    bool settle()
    {
        const QString marker = KEY_DOWN "63";
        touch()->sendTouchAction(0, -1, -1, 99, QString());
        if (!QTest::qWaitFor([&] { return phone->frames().contains(marker); }, 5000))
            return false;
        received = phone->frames();
        received.removeAll(marker);
        phone->clear();
        return true;
    }

    // Waits until the phone has a frame, keeping every frame seen so far.
    bool waitFor(const QString& frame)
    {
        return QTest::qWaitFor([&] { return phone->frames().contains(frame); }, 5000);
    }

    QWindow* handle() const { return window->windowHandle(); }
    QPoint inWindow(QPoint local) const { return surface()->mapTo(window.get(), local); }

    // Delivered as the platform delivers a wheel turn.
    void wheel(QPoint local, int delta, Qt::KeyboardModifiers modifiers)
    {
        QWidget* target = surface();
        QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(),
            QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(target, &event);
    }

    void sendKey(QObject* target, QEvent::Type type, int key, bool autoRepeat,
        const QString& text = QString())
    {
        QKeyEvent event(type, key, Qt::NoModifier, text, autoRepeat);
        QCoreApplication::sendEvent(target, &event);
    }

    void connectTextChannel()
    {
        ime = std::make_unique<vxtest::FramePeer>();
        TextService* text = ServiceManager::getInstance()->getTextService();
        text->init(QHostAddress::LocalHost, ime->port());
        QVERIFY(ime->accept());
        QVERIFY(text->textSocket()->getSocket()->waitForConnected(5000));
    }

    static void roads_data()
    {
        QTest::addColumn<bool>("adb");
        QTest::addColumn<bool>("openGl");
        QTest::addColumn<int>("tick");
        QTest::newRow("adb, plain surface") << true << false << 20;
        QTest::newRow("board, OpenGL surface") << false << true << 10;
    }

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void cleanup()
    {
        window.reset();
        phone.reset();
        ime.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void drag_data() { roads_data(); }

    // DOWN at once, MOVEs on every tick with the latest point, UP on the first tick after the
    // release at the release point; then the stream ends.
    void drag()
    {
        QFETCH(bool, adb);
        QFETCH(bool, openGl);
        QFETCH(int, tick);
        QVERIFY(start(adb, openGl));
        // Moves without a button pressed change nothing.
        QTest::mouseMove(handle(), inWindow(kPoint2));
        QTest::mousePress(handle(), Qt::LeftButton, {}, inWindow(kPoint1));
        QVERIFY(waitFor(kDown1));
        QVERIFY(window->inputHandler()->touchTimer()->isActive());
        QCOMPARE(window->inputHandler()->touchTimer()->interval(), tick);
        QVERIFY(waitFor(kMove1));
        QTest::mouseMove(handle(), inWindow(kPoint2));
        QVERIFY(waitFor(kMove2));
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, inWindow(kPoint2));
        QVERIFY(waitFor(kUp2));
        QTRY_VERIFY(!window->inputHandler()->touchTimer()->isActive());
        QVERIFY(settle());

        QStringList expected {kDown1};
        const int firstMoves = received.lastIndexOf(kMove1);
        const int secondMoves = received.lastIndexOf(kMove2);
        QVERIFY(firstMoves >= 1 && secondMoves > firstMoves);
        for (int i = 1; i < received.size() - 1; ++i)
            expected << (i <= firstMoves ? kMove1 : kMove2);
        expected << kUp2;
        QCOMPARE(received, expected);
    }

    void otherButtons_data()
    {
        QTest::addColumn<bool>("adb");
        QTest::addColumn<QStringList>("back");
        QTest::newRow("adb") << true << keyPair("04");
        QTest::newRow("board") << false << keyPair("f1 01");
    }

    // Right: the phone's Back key, no touch. Middle: nothing at all.
    void otherButtons()
    {
        QFETCH(bool, adb);
        QFETCH(QStringList, back);
        QVERIFY(start(adb));
        QTest::mouseClick(handle(), Qt::MiddleButton, {}, inWindow(kPoint1));
        QTest::mouseClick(handle(), Qt::RightButton, {}, inWindow(kPoint1));
        QVERIFY(!window->inputHandler()->touchTimer()->isActive());
        QVERIFY(settle());
        QCOMPARE(received, back);
    }

    void qrCodeIgnoresTheMouse()
    {
        QVERIFY(start(false));
        window->setQrCodeDispaly(true);
        QTest::mousePress(handle(), Qt::LeftButton, {}, inWindow(kPoint1));
        window->setQrCodeDispaly(false);
        // Its release after the code went sends nothing either: no DOWN started a stream.
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, inWindow(kPoint1));
        window->setQrCodeDispaly(true);
        wheel(kPoint1, 240, Qt::NoModifier);
        QTest::mouseClick(handle(), Qt::RightButton, {}, inWindow(kPoint1));
        QVERIFY(!window->inputHandler()->touchTimer()->isActive());
        QVERIFY(settle());
        QCOMPARE(received, QStringList());
    }

    void wheel_data()
    {
        QTest::addColumn<bool>("adb");
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<bool>("control");
        QTest::addColumn<QStringList>("expected");
        const QString at = " 10 c8 01 18 64 20 06";
        QTest::newRow("thirds of a notch")
            << true << QList<int> {40, 40, 40} << false << QStringList {"80 01 08 6a" + at};
        QTest::newRow("two notches, one action")
            << false << QList<int> {240} << false << QStringList {"80 01 08 6a" + at};
        QTest::newRow("remainder kept") << true << QList<int> {-130, -110} << false
                                        << QStringList {"80 01 08 6b" + at, "80 01 08 6b" + at};
        QTest::newRow("remainder cancels")
            << true << QList<int> {-130, 10, 119} << false << QStringList {"80 01 08 6b" + at};
        QTest::newRow("control: wheel") << true << QList<int> {120, -60, -60} << true
                                        << QStringList {"80 01 08 68" + at, "80 01 08 69" + at};
    }

    void wheel()
    {
        QFETCH(bool, adb);
        QFETCH(QList<int>, deltas);
        QFETCH(bool, control);
        QFETCH(QStringList, expected);
        QVERIFY(start(adb));
        for (int delta : deltas)
            wheel(kPoint1, delta, control ? Qt::ControlModifier : Qt::NoModifier);
        QVERIFY(settle());
        QCOMPARE(received, expected);
    }

    void hardwareButtons_data()
    {
        QTest::addColumn<bool>("adb");
        QTest::newRow("adb") << true;
        QTest::newRow("board") << false;
    }

    // Each button is a press and at once a release of the road's code.
    void hardwareButtons()
    {
        QFETCH(bool, adb);
        QVERIFY(start(adb));
        const QList<std::tuple<const char*, const char*, const char*>> buttons {
            {"triggerHomeKey", "03", "ac 01"},
            {"triggerBackKey", "04", "f1 01"},
            {"triggerAppSwitch", "bb 01", "c4 04"},
            {"triggerPowerKey", "1a", "66"},
            {"triggerVolumeUpKey", "18", "80 01"},
            {"triggerVolumeDownKey", "19", "81 01"},
        };
        for (const auto& [slot, adbCode, boardCode] : buttons) {
            QVERIFY(QMetaObject::invokeMethod(window->inputHandler(), slot));
            QVERIFY(settle());
            QCOMPARE(received, keyPair(adb ? adbCode : boardCode));
        }
    }

    // ADB road: keys that leave an empty line empty go to the phone on release; characters are
    // typed into the line and Enter sends the whole text.
    void adbInputLine()
    {
        QVERIFY(start(true));
        QCOMPARE(line()->styleSheet(),
            QStringLiteral("QLineEdit { border: none;\n background-color: rgb(255, 255, "
                           "255)\n;color: rgb(0,0,0);}"));
        QVERIFY(line()->isEnabled());
        QTest::keyPress(line(), Qt::Key_Backspace);
        QVERIFY(settle());
        QCOMPARE(received, QStringList());
        QTest::keyRelease(line(), Qt::Key_Backspace);
        QVERIFY(settle());
        QCOMPARE(received, keyPair("43"));

        vxtest::MessageWatch watch;
        QTest::keyClick(line(), Qt::Key_A);
        QCOMPARE(line()->text(), QStringLiteral("a"));
        QTest::keyClicks(line(), QStringLiteral("bc"));
        QVERIFY(settle());
        QCOMPARE(received, QStringList());
        QTest::keyClick(line(), Qt::Key_Return);
        QVERIFY(line()->text().isEmpty());
        QVERIFY(settle());
        QCOMPARE(
            received, QStringList {"80 01 08 67 10 " MINUS1 " 18 " MINUS1 " 20 05 2a 03 61 62 63"});
        // The typed text can be a password; the log can be uploaded.
        QVERIFY(watch.messages().filter("abc").isEmpty());
    }

    void shiftInTheLine_data()
    {
        QTest::addColumn<bool>("adb");
        QTest::addColumn<QString>("code");
        QTest::newRow("adb") << true << "3b";
        QTest::newRow("board with the text channel") << false << "e1 01";
    }

    // Shift never reaches the line; released on an empty line it goes to the phone.
    void shiftInTheLine()
    {
        QFETCH(bool, adb);
        QFETCH(QString, code);
        QVERIFY(start(adb));
        if (!adb) {
            connectTextChannel();
            ime->write(vxtest::fromHex("00 00 00 02 00 00 00 02 10 01"));
            QTRY_VERIFY(window->inputHandler()->isTextConnected());
        }
        QTest::keyPress(line(), Qt::Key_Shift);
        QVERIFY(settle());
        QCOMPARE(received, QStringList());
        QTest::keyRelease(line(), Qt::Key_Shift);
        QVERIFY(settle());
        QCOMPARE(received, keyPair(qPrintable(code)));
        QVERIFY(line()->text().isEmpty());
    }

    // Until the session starts, text typed into the line is held back.
    void bypassModeSendsNoText()
    {
        QVERIFY(start(true));
        window->inputHandler()->setBypassMode(true);
        line()->setText(QStringLiteral("held back"));
        window->inputHandler()->sendInputText();
        QCOMPARE(line()->text(), QStringLiteral("held back"));
        QVERIFY(settle());
        QCOMPARE(received, QStringList());
    }

    // Board road without the phone's input method: every key goes to the phone as a USB HID
    // usage. A held key comes from X11 as auto-repeated release/press pairs: DOWN for the press
    // and each repeat, one UP at the end.
    void boardKeysWithoutTextChannel()
    {
        QVERIFY(start(false));
        QVERIFY(!window->inputHandler()->isTextConnected());
        QCOMPARE(line()->styleSheet(),
            QStringLiteral("QLineEdit { border: none;\n background-color: rgb(0, 0, "
                           "0)\n;color: rgb(255,255,255);}"));
        for (QObject* target :
            {static_cast<QObject*>(line()), static_cast<QObject*>(window.get())}) {
            sendKey(target, QEvent::KeyPress, Qt::Key_A, false, "a");
            sendKey(target, QEvent::KeyRelease, Qt::Key_A, true, "a");
            sendKey(target, QEvent::KeyPress, Qt::Key_A, true, "a");
            sendKey(target, QEvent::KeyRelease, Qt::Key_A, true, "a");
            sendKey(target, QEvent::KeyPress, Qt::Key_A, true, "a");
            sendKey(target, QEvent::KeyRelease, Qt::Key_A, false, "a");
            QVERIFY(settle());
            QCOMPARE(
                received, QStringList({KEY_DOWN "04", KEY_DOWN "04", KEY_DOWN "04", KEY_UP "04"}));
            QVERIFY(line()->text().isEmpty());
        }
        // Shift is a key of its own; the keypad's + has its own usage.
        QTest::keyClick(window.get(), Qt::Key_B, Qt::ShiftModifier);
        QTest::keyClick(window.get(), Qt::Key_Plus, Qt::KeypadModifier);
        QTest::keyClick(window.get(), Qt::Key_Plus);
        QTest::keyClick(window.get(), Qt::Key_F1); // no usage: not sent
        QVERIFY(settle());
        QCOMPARE(received,
            // B's usage 5 is the text code: an empty text rides along.
            QStringList({KEY_DOWN "e1 01", KEY_DOWN "05 2a 00", KEY_UP "05 2a 00", KEY_UP "e1 01",
                KEY_DOWN "57", KEY_UP "57", KEY_DOWN "2e", KEY_UP "2e"}));
    }

    // With the phone's input method connected, the line's text goes to the text channel.
    void boardTextChannel()
    {
        QVERIFY(start(false));
        connectTextChannel();
        ime->write(vxtest::fromHex("00 00 00 02 00 00 00 02 10 01"));
        QTRY_VERIFY(window->inputHandler()->isTextConnected());
        QCOMPARE(line()->styleSheet(),
            QStringLiteral("QLineEdit { border: none;\n background-color: rgb(255, 255, "
                           "255)\n;color: rgb(0,0,0);}"));
        QVERIFY(line()->isEnabled());
        QCOMPARE(window->focusWidget(), line());
        QTest::keyClick(line(), Qt::Key_H);
        QTest::sendKeyEvent(QTest::Click, line(), Qt::Key_Eacute, QStringLiteral("é"), {});
        QTest::keyClicks(line(), QStringLiteral("llo"));
        QCOMPARE(line()->text(), QStringLiteral("héllo"));
        QTest::keyClick(line(), Qt::Key_Enter);
        QTRY_COMPARE(ime->frames(), QStringList {"68 c3 a9 6c 6c 6f"});
        QVERIFY(line()->text().isEmpty());
        QTest::keyClick(line(), Qt::Key_Backspace);
        QVERIFY(settle());
        QCOMPARE(received, keyPair("2a"));

        ime->write(vxtest::fromHex("00 00 00 02 00 00 00 02 10 00"));
        QTRY_VERIFY(!window->inputHandler()->isTextConnected());
        QVERIFY(!line()->isEnabled());
    }

    // A running key-mapping module takes every key; unmapped ones go to the phone with the
    // event's modifiers, auto-repeats nowhere.
    void gamePadRunning()
    {
        QVERIFY(start(true));
        window->inputHandler()->switchGamePad();
        QVERIFY(vxtest::topLevel<GamePad>()->isRunning());
        QVERIFY(!line()->isEnabled());
        QCOMPARE(line()->styleSheet(),
            QStringLiteral("QLineEdit { border: none;\n background-color: rgb(0, 0, "
                           "0)\n;color: rgb(0,0,0);}"));
        sendKey(window.get(), QEvent::KeyPress, Qt::Key_C, true);
        QTest::keyClick(window.get(), Qt::Key_B, Qt::ShiftModifier);
        QVERIFY(settle());
        QCOMPARE(received,
            // Qt reports Shift's own press with the Shift bit set and its release without it.
            QStringList({KEY_DOWN "bb 80 80 10", KEY_DOWN "9e 80 80 10", KEY_UP "9e 80 80 10",
                KEY_UP "3b"}));
        // A text-channel report changes nothing while the game pad runs.
        window->inputHandler()->textConnected(true);
        QVERIFY(!line()->isEnabled());
        window->inputHandler()->gamePadStartStopSlot(0);
        QVERIFY(!vxtest::topLevel<GamePad>()->isRunning());
        QVERIFY(line()->isEnabled());
    }
};

VX_TEST_MAIN(TestMainWindowInput)
#include "tst_mainwindow_input.moc"
