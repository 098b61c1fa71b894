/*
 * Builds the real main window on a cleared settings store and checks what the user sees and what
 * gets stored. A test usually calls makeWindow() with the settings it needs, drives the session
 * controller, tool bar or window directly, then reads labels, buttons and QSettings back. init()
 * empties the store before each run, and cleanup() destroys the window and checks that the service
 * registry went with it. Modal message boxes block their caller, so their answer is armed
 * beforehand with answerMessageBox(). Restarts are seen as the exit code that
 * vxtest::runUntilExit() returns.
 */
#include "VxTest.h"
#include "WindowParts.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "link/BoardProtocol.h"
#include "main/MainWindow.h"
#include "main/NetworkWatch.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"
#include "main/ToolBar.h"
#include "preferences/PreferencesDialog.h"
#include "script/ScriptTable.h"
#include "session/AudioService.h"
#include "session/DispatchService.h"
#include "session/DisplayLabel.h"
#include "session/GLDisplayLabel.h"
#include "session/TextLabel.h"
#include "session/VideoService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QWindow>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QToolButton>

// Runs in a network namespace with only loopback (the board road's discovery finds no network
// to search, and nothing here reaches a real one) and on a private X display.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Sole owner of the window under test. The pointer makeWindow() returns is valid until this is
    // reset, and child() needs it to be set.
    std::unique_ptr<MainWindow> window;

    // Stores the given settings first, because the window is built from what the store holds. Keys
    // not given keep their present value, so a second call in one test sees what the first window
    // saved. Reset the old window before calling again: make_unique() builds the new one before
    // the assignment destroys the old, and two would exist at once.
    MainWindow* makeWindow(const QVariantMap& settings = {})
    {
        Settings::applyIdentity();
        QSettings store;
        for (auto it = settings.begin(); it != settings.end(); ++it)
            store.setValue(it.key(), it.value());
        store.sync();
        window = std::make_unique<MainWindow>();
        return window.get();
    }

    // Searches all descendants by object name and type; a wrong name or type gives null, which the
    // callers dereference unchecked.
    template<typename T = QWidget>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Answers the next modal message box: optionally ticks its check box, then presses `button`.
    static void answerMessageBox(QMessageBox::StandardButton button, bool tick, QString* text)
    {
        // Must be called before the action that opens the box: the timer then fires inside the
        // box's own event loop while the caller is blocked. The pointer in text is copied into the
        // lambda, so the string has to live until the box is answered; null means the text is not
        // wanted.
        QTimer::singleShot(50, [=] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Only once it is on screen (see DialogAnswerer).
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) {
                // Tries again after another 50 ms, with no limit on the number of tries, so arm an
                // answer just where a box is sure to open.
                answerMessageBox(button, tick, text);
                return;
            }
            // Title and text are joined with "|" so that one comparison covers both. They are read
            // before the click, which closes the box.
            if (text)
                *text = box->windowTitle() + "|" + box->text();
            if (tick && box->checkBox())
                box->checkBox()->setChecked(true);
            // The box must offer this button, since button() returns null for one it does not
            // have.
            box->button(button)->click();
        });
    }

private slots:
    void initTestCase()
    {
        // A message box closing must not end the loop the way the last window would.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // QTest calls this before every data row as well, so no row sees settings stored by the one
    // before.
    void init()
    {
        Settings::applyIdentity();
        QSettings().clear();
    }

    void cleanup()
    {
        window.reset();
        // Objects passed to deleteLater() wait for an event loop, and none is running here. They
        // have to go before the registry check and before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(ServiceManager::existingInstance(), nullptr);
    }

    void boardRoadConstruction()
    {
        // The counter runs on through the whole process, so one new registry shows as a step of 1,
        // not as a fixed number.
        const int generation = ServiceManager::generation();
        MainWindow* w = makeWindow();
        QCOMPARE(ServiceManager::generation(), generation + 1);
        // The still-frame consumers: the game-pad editor and the script workspace's snippet editor.
        QCOMPARE(ServiceManager::getInstance()->getDispatchService()->listenerCount(), 2);
        QCOMPARE(QSettings().value(Settings::Key::AppDirPath).toString(),
                 QCoreApplication::applicationDirPath());
        QCOMPARE(vxtest::titleLabel(w)->text(), QStringLiteral("Detecting Vexorin Device"));
        QVERIFY(vxtest::glDisplayLabel(w)); // use_opengl defaults to true
        // isHidden() reports an explicit hide and so works on a window that was never shown;
        // isVisible() would be false for every child here.
        QVERIFY(vxtest::glDisplayLabel(w)->isHidden());
        QCOMPARE(vxtest::displayLabel(w)->objectName(), QStringLiteral("displayLabel"));
        QVERIFY(!vxtest::displayLabel(w)->pixmap(Qt::ReturnByValue).isNull()); // the idle logo
        QVERIFY(gP2pMode == false);
        QVERIFY(gIsEmulator == false);
    }

    // EnableEmulator selects this road. With UseOpenGl off the OpenGL label is not created at all,
    // whereas boardRoadConstruction() finds it created but hidden.
    void adbRoadConstruction()
    {
        MainWindow* w = makeWindow({ { Settings::Key::EnableEmulator, true },
                                     { Settings::Key::UseOpenGl, false } });
        QCOMPARE(vxtest::titleLabel(w)->text(), QStringLiteral("Detecting Device..."));
        QVERIFY(!vxtest::glDisplayLabel(w));
        QVERIFY(gIsEmulator == true);
    }

    void displaySizeRule_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("none") << QSize() << false;
        // Both sides must be above 256: a 256 on either side rejects the stored size however large
        // the other is, and 257 by 257 is accepted.
        QTest::newRow("256 wide") << QSize(256, 900) << false;
        QTest::newRow("256 high") << QSize(900, 256) << false;
        QTest::newRow("257 square") << QSize(257, 257) << true;
        QTest::newRow("ordinary") << QSize(500, 700) << true;
    }

    void displaySizeRule()
    {
        QFETCH(QSize, stored);
        QFETCH(bool, accepted);
        QVariantMap settings;
        // A default QSize is -1 by -1 and invalid, so the "none" row leaves the key out of the
        // store altogether.
        if (stored.isValid())
            settings.insert(Settings::Key::DisplaySize, stored);
        MainWindow* w = makeWindow(settings);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Half the screen width and three quarters of its height, each rounded down to a multiple
        // of 4 by integer division. A 1920 x 1080 screen gives 960 wide, and 270 * 3 = 810, then
        // 810 / 4 * 4 = 808 high.
        const QSize computed((screen.width() / 2) / 4 * 4, ((screen.height() / 4) * 3) / 4 * 4);
        QCOMPARE(w->displaySize(), accepted ? stored : computed);
    }

    void geometryIsSavedOnTeardown()
    {
        MainWindow* w = makeWindow();
        w->move(123, 45);
        // Taken before the reset, since w dangles after it.
        const QSize size = w->size();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QSettings settings;
        QCOMPARE(settings.value(Settings::Key::Size).toSize(), size);
        // The move above is what makes this check meaningful: 123, 45 is the position set by the
        // test, not a default.
        QCOMPARE(settings.value(Settings::Key::Pos).toPoint(), QPoint(123, 45));
        QVERIFY(settings.value(Settings::Key::DisplaySize).toSize().width() > 0);

        // The stored position is used at the next start.
        makeWindow();
        QCOMPARE(window->pos(), QPoint(123, 45));
    }

    void toolbarStartsWithOnlySettingsUsable()
    {
        makeWindow();
        // Disabled and hidden are separate states: homeButton is visible but disabled, while
        // backButton is both. disconnectButton appears in the hidden list alone.
        const QStringList disabled { "powerBtn", "backButton", "switchButton", "homeButton",
                                     "screenCapButton", "volumeButton", "rotateButton",
                                     "scriptBtn", "gameButton", "robotBtn" };
        for (const QString& name : disabled)
            QVERIFY2(!child<QToolButton>(qPrintable(name))->isEnabled(), qPrintable(name));
        QVERIFY(child<QToolButton>("optionBtn")->isEnabled());
        for (const char* name : { "disconnectButton", "backButton", "switchButton", "scriptPlayBtn", "robotBtn" })
            QVERIFY2(child<QToolButton>(name)->isHidden(), name);
        // The slider is folded away by a maximum width of 0 rather than hidden, which is why
        // volumeSlider() watches the width.
        QCOMPARE(child<QSlider>("volumeHSlider")->maximumWidth(), 0);
        QCOMPARE(child<QSlider>("volumeHSlider")->value(), 100);

        // Signals are public in Qt, so the test can switch the tools on without running a session.
        emit window->triggerSetToolEnable(true);
        for (const char* name : { "powerBtn", "homeButton", "rotateButton", "gameButton", "scriptBtn" })
            QVERIFY2(child<QToolButton>(name)->isEnabled(), name);
        // The volume button follows the audio switch, not the tools.
        QVERIFY(!child<QToolButton>("volumeButton")->isEnabled());
        QVERIFY(ScriptTable::getInstance()->isEnabled());
    }

    // An empty windowTitle means the title must stay as it was, and inputBarHeight -1 means the
    // same for the input bar. An empty status is compared as it stands: the label must be empty.
    void connectionStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("titleText");
        QTest::addColumn<QString>("windowTitle");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("animation");
        QTest::addColumn<int>("inputBarHeight");
        const int open = 255;
        const int unchanged = -1;
        QTest::newRow("2 box name") << 2 << "Vexormesh-7" << "Connecting..." << "Vexorin - Vexormesh-7"
                                    << "connected" << true << unchanged;
        // The name match is case-sensitive: in lower case the state still shows "Connecting...",
        // but window title and status label stay untouched.
        QTest::newRow("2 other case") << 2 << "vexormesh-7" << "Connecting..." << "" << "" << true
                                      << unchanged;
        QTest::newRow("2 empty") << 2 << "" << "Connecting..." << "" << "" << true << unchanged;
        QTest::newRow("3 unauthorised") << 3 << "" << "Fail to Connect\nadb is unauthorized\n" << ""
                                        << "" << false << unchanged;
        QTest::newRow("4 app too old") << 4 << "" << "Please update your APK." << "" << "" << false
                                       << unchanged;
        QTest::newRow("5 projecting") << 5 << "" << "Start projection..." << "" << "" << true << open;
        QTest::newRow("0 tcp_connected") << 0 << "tcp_connected" << "Detecting Vexorin Device"
                                         << "Vexorin - Wait Adb connected..." << "disconnect" << true << 0;
        // A state without a case of its own leaves the texts a new window starts with.
        QTest::newRow("unknown state") << 9 << "x" << "Detecting Vexorin Device" << "" << "" << true
                                       << unchanged;
    }

    void connectionStates()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(QString, titleText);
        QFETCH(QString, windowTitle);
        QFETCH(QString, status);
        QFETCH(bool, animation);
        QFETCH(int, inputBarHeight);
        MainWindow* w = makeWindow();
        // Read before updateStatus(), so that rows marked as unchanged have something to compare
        // with.
        const QString titleBefore = w->windowTitle();
        const int barBefore = vxtest::inputBar(w)->maximumHeight();
        w->sessionController()->updateStatus(state, text);
        QCOMPARE(vxtest::titleLabel(w)->text(), titleText);
        QCOMPARE(w->windowTitle(), windowTitle.isEmpty() ? titleBefore : windowTitle);
        QCOMPARE(vxtest::connectedLabel(w)->text(), status);
        QCOMPARE(vxtest::animateLabel(w)->isHidden(), !animation);
        QCOMPARE(vxtest::inputBar(w)->maximumHeight(), inputBarHeight < 0 ? barBefore : inputBarHeight);
        // Holds for the "2 box name" row alone; the lower-case and empty names of the other state
        // 2 rows are left out.
        if (state == 2 && text.startsWith("Vexor"))
            QCOMPARE(w->sessionController()->deviceName(), text);
    }

    void heartbeatErrorRestartsEvenDuringAnUpdate()
    {
        MainWindow* w = makeWindow();
        // Puts the controller into an update first; the heartbeat error must still lead to the
        // reboot code.
        w->sessionController()->handleDownloadMode(UPDATE_STATE_DOWNLOAD_MODE);
        const int code = vxtest::runUntilExit([w] { w->sessionController()->updateStatus(0, "heartbeat_error"); });
        QCOMPARE(code, APP_REBOOT_CODE);
        QCOMPARE(vxtest::titleLabel(w)->text(), QStringLiteral("Detecting device..."));
        QVERIFY(!w->sessionController()->isSessionStarted());
    }

    void closingIsRefusedWhileFlashing()
    {
        MainWindow* w = makeWindow();
        // Shown first, so that isVisible() at the end can tell a refused close from a window that
        // was never up.
        w->show();
        emit w->triggerSetToolEnable(true);
        w->sessionController()->handleDownloadMode(UPDATE_STATE_FLASHING);
        // The tools go dark with the update.
        QVERIFY(!child<QToolButton>("homeButton")->isEnabled());
        QString text;
        answerMessageBox(QMessageBox::Ok, false, &text);
        // close() returns false when the window ignores the close event. It blocks until the armed
        // answer presses OK.
        QVERIFY(!w->close());
        QCOMPARE(text, QStringLiteral("Vexordun is updating|Please wait it done and don't power off Vexordun."));
        QVERIFY(w->isVisible());
    }

    void disconnectButtonAsksOnceWhenTold()
    {
        MainWindow* w = makeWindow();
        // Cancel: nothing happens, nothing stored.
        QString text;
        // The check box is ticked here too, to show that Cancel discards it: the key must still be
        // missing afterwards.
        answerMessageBox(QMessageBox::Cancel, true, &text);
        QCOMPARE(vxtest::runUntilExit([w] { w->disconnectVxDev(); }, 800), vxtest::kNoExit);
        QCOMPARE(text, QStringLiteral("Start a new connection|Current connection will be stopped.\nAre you sure to continue?"));
        QVERIFY(!QSettings().contains(Settings::Key::AskDisconnect));

        // OK with "Don't ask again.": restart, and the answer is kept.
        answerMessageBox(QMessageBox::Ok, true, nullptr);
        QCOMPARE(vxtest::runUntilExit([w] { w->disconnectVxDev(); }), APP_REBOOT_CODE);
        // Stored as "do not ask", the value that disconnectWithoutAskingRestarts() sets up by
        // hand.
        QCOMPARE(QSettings().value(Settings::Key::AskDisconnect).toInt(), 0);
    }

    // No answer is armed, because with the question switched off the restart must come without a
    // box.
    void disconnectWithoutAskingRestarts()
    {
        MainWindow* w = makeWindow({ { Settings::Key::AskDisconnect, false } });
        QCOMPARE(vxtest::runUntilExit([w] { w->disconnectVxDev(); }), APP_REBOOT_CODE);
    }

    void qrConnectCode_data()
    {
        QTest::addColumn<bool>("p2p");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("titleText");
        // The SSID form is the box name, a dash and the MAC address without its colons.
        QTest::newRow("ssid") << false << "127.0.0.1" << "Vexormesh-01"
                              << "vexorin://SSID=Vexormesh-01-aabbccddeeff"
                              << "Vexormesh connected.\nScan QR Code to Connect.";
        QTest::newRow("ssid sharing") << false << "127.0.0.23" << "Vexordun-2"
                                      << "vexorin://SSID=Vexordun-2-aabbccddeeff;NETWORK=SHARING"
                                      << "Vexordun connected.\nScan QR Code or Detect NFC.";
        // The peer-to-peer form adds "-DIRECT" to the name and keeps the colons in the address.
        QTest::newRow("p2p") << true << "127.0.0.1" << "Vexormesh-01"
                             << "vexorin://NAME=Vexormesh-01-DIRECT;ADDR=aa:bb:cc:dd:ee:ff"
                             << "Vexormesh connected.\nScan QR Code to Connect.";
        // An empty name still yields a code, with nothing before the dash, but the title label
        // keeps its starting text.
        QTest::newRow("empty name") << false << "127.0.0.1" << ""
                                    << "vexorin://SSID=-aabbccddeeff" << "Detecting Vexorin Device";
    }

    void qrConnectCode()
    {
        QFETCH(bool, p2p);
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(QString, titleText);
        MainWindow* w = makeWindow({ { Settings::Key::P2pMode, p2p } });
        w->show();
        // The address goes in first, because the code is already on display when updateWifiMac()
        // returns.
        w->sessionController()->getRemoteAddressSlot(QHostAddress(address), 9);
        w->sessionController()->updateWifiMac("aa:bb:cc:dd:ee:ff", name);
        QVERIFY(w->isQrShown());
        QCOMPARE(vxtest::titleLabel(w)->text(), titleText);
        // Read the code back from what the display shows, with an independent decoder.
        const QPixmap shown = vxtest::displayLabel(w)->pixmap(Qt::ReturnByValue);
        QCOMPARE(vxtest::decodeQr(shown.toImage()), expected);

        // The session start hides it and brings the OpenGL surface back.
        w->sessionController()->initService(false);
        QVERIFY(!w->isQrShown());
        QVERIFY(vxtest::displayLabel(w)->isHidden());
        // The label was hidden from construction on, so this shows that the session start reveals
        // it.
        QVERIFY(!vxtest::glDisplayLabel(w)->isHidden());
    }

    void boxNamesStayPlainText()
    {
        MainWindow* w = makeWindow();
        // A QLabel left on automatic format would render such a name as bold text; the format
        // check below rules that out.
        w->sessionController()->updateWifiMac("aa:bb", "Vexormesh<b>bold</b>");
        QCOMPARE(vxtest::titleLabel(w)->textFormat(), Qt::PlainText);
        QCOMPARE(w->windowTitle(), QStringLiteral("Vexorin - Vexormesh<b>bold</b>"));
    }

    void nameTooLongForACodeShowsNone()
    {
        MainWindow* w = makeWindow();
        // The name alone has 9 + 3000 = 3009 characters, above the 2953 bytes that the largest QR
        // code can hold.
        const QString name = "Vexormesh" + QString(3000, QLatin1Char('x'));
        // Both messages must be announced before the call. QTest also fails the test if an
        // announced message does not arrive, so these lines check the warnings as well as silence
        // them.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("too long for a code"));
        QTest::ignoreMessage(QtWarningMsg, "no connect code shown");
        w->sessionController()->updateWifiMac("aa:bb", name);
        QVERIFY(!w->isQrShown());
    }

    void noMacShowsTheNotConnectedBox()
    {
        MainWindow* w = makeWindow();
        QString text;
        answerMessageBox(QMessageBox::Ok, false, &text);
        // No MAC address has been reported to this window, so asking for the code opens the box
        // instead.
        w->showQrCode(true);
        QCOMPARE(text, QStringLiteral("Not connected with Vexorin Device|Check the connection with Vexorin Device"));
        QVERIFY(!w->isQrShown());
    }

    void sessionStartOnTheBoardRoad()
    {
        MainWindow* w = makeWindow();
        // The argument is the road: false for the board, true for adb.
        w->sessionController()->initService(false);
        QVERIFY(w->sessionController()->isSessionStarted());
        QVERIFY(!child<QToolButton>("disconnectButton")->isHidden());
        QVERIFY(ServiceManager::getInstance()->getDispatchService()->isStarted());
    }

    void volumeSlider()
    {
        MainWindow* w = makeWindow();
        auto* slider = child<QSlider>("volumeHSlider");
        auto* volume = child<QToolButton>("volumeButton");
        // Without audio the button does nothing.
        w->toolBar()->triggerVolume();
        QCOMPARE(slider->maximumWidth(), 0);

        w->toolBar()->enableAudioSlot(true);
        QVERIFY(volume->isEnabled());
        w->toolBar()->triggerVolume();
        QTRY_COMPARE_WITH_TIMEOUT(slider->maximumWidth(), 200, 3000);
        // It folds away by itself three seconds later.
        QTRY_COMPARE_WITH_TIMEOUT(slider->maximumWidth(), 0, 6000);
        QTRY_VERIFY(!child<QToolButton>("rotateButton")->isHidden());

        // The values sit on the edges of the icon ranges: 0 is mute, 49 still shows the low icon
        // and 50 the high one. Each differs from the slider's value before it, starting at 100,
        // because setValue() signals nothing when the value stays the same.
        const QList<QPair<int, QString>> icons { { 0, "ic_volume_mute" }, { 49, "ic_volume_down" },
                                                 { 50, "ic_volume_up" } };
        for (const auto& icon : icons) {
            slider->setValue(icon.first);
            QVERIFY2(volume->property("vxIcon").toString().contains(icon.second), qPrintable(icon.second));
            QCOMPARE(QSettings().value(Settings::Key::AudioVolume).toInt(), icon.first);
        }
        // 50 is the last value of the loop, so the slider drives the audio service as well as the
        // stored setting.
        QCOMPARE(ServiceManager::getInstance()->getAudioService()->volume(), 50);
    }

    void preferencesDialogIsMadeOnce()
    {
        MainWindow* w = makeWindow();
        // The name is reported before the dialog is first opened, and modelName() must return it.
        w->sessionController()->updateStatus(2, "Vexordun-9");
        w->triggerPreferences();
        PreferencesDialog* dialog = vxtest::topLevel<PreferencesDialog>();
        QVERIFY(dialog);
        w->triggerPreferences();
        // Comparing the whole list shows both that no second dialog was made and that the first
        // was not replaced.
        QCOMPARE(vxtest::topLevels<PreferencesDialog>(), QList<PreferencesDialog*> {dialog});
        QCOMPARE(dialog->version(), QStringLiteral("2.1.9.0"));
        QCOMPARE(dialog->modelName(), QStringLiteral("Vexordun-9"));
        // Pictures are always decoded in software, whatever this machine has: the box says so
        // and cannot be changed.
        auto* hwDecode = dialog->findChild<QCheckBox*>("hwDecodeCkb");
        QCOMPARE(hwDecode->text(), QStringLiteral("Hardware Decode (Not Available)"));
        QVERIFY(!hwDecode->isEnabled());
        // Hiding the main window hides its children.
        w->show();
        w->hide();
        QVERIFY(dialog->isHidden());
    }
};

VX_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
