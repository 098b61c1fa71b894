// The main window's update prompt, its tool windows and the log upload reached from the
// preferences dialog. The test program is built three folders below its own "toolstest" folder,
// so the maintenance tool the window starts is a stub the test writes there.
#include "DialogAnswerer.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "WindowParts.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "gamepad/GamePad.h"
#include "link/BoardService.h"
#include "main/MainWindow.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"
#include "preferences/PreferencesDialog.h"
#include "robot/RobotWindow.h"
#include "script/CodeEditor.h"
#include "script/ScriptTable.h"
#include "session/CmdService.h"
#include "session/TextLabel.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <memory>

using vxtest::DialogAnswerer;

namespace {

// VX_TEST_TMP names the folder shared with the stub: the script writes its call log under the same
// variable, which it inherits through the environment of the test program.
QString sandboxFile(const QString& name)
{
    return QDir(qEnvironmentVariable("VX_TEST_TMP")).filePath(name);
}

// Arguments of every run of the stub, one per line.
QString toolCalls()
{
    // The stub appends to this file, so two runs give the lines of both. A missing file reads as
    // an empty string, which lets a test compare against an empty QString to say that the tool was
    // not run.
    QFile file(sandboxFile(QStringLiteral("maintenancetool.calls")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Written as title, bar, text, the form in which the tests flatten the boxes they saw before
// comparing whole lists.
const QString kAskToSave
    = QStringLiteral("Save modules?|Your module is not saved yet\nClick Ok to save module");

// The record of a new module with its radius changed to 77, saved as "Fresh" before any still:
// no centre and no Fn point, the default joystick (off, first move 40, keys E S F D).
const char kFreshWithoutStill[]
    = "58 0a df 1a 10 01 00 00 00 00 80 bf 00 00 80 bf 00 00 4d 00 28 00 45 00 53 00 46 00 44 00"
      "00 00";
// Sixteen bytes, repeated ten times in the expected record, so this part takes 160 bytes.
const char kEnabledFnWithoutPoint[] = "00 00 80 bf 00 00 80 bf 01 00 00 00 ff ff ff ff";
// The ASCII bytes of the name typed into the save dialog. With the 27 zero bytes that follow it in
// the expected record, the name fills 32 bytes.
const char kNameFresh[] = "46 72 65 73 68";

// Each run first logs its arguments, so even the run that crashes leaves a trace. Marker files in
// the sandbox pick the behaviour: one makes the shell kill itself with a signal, which is a crash
// and not an exit code, the other prints an update list. The closing exit 0 matters: without it a
// check with no marker would end with the failed status of the last file test.
const QByteArray kStub = R"(#!/bin/sh
printf '%s\n' "$@" >> "$VX_TEST_TMP/maintenancetool.calls"
if [ "$1" = "--checkupdates" ]; then
    [ -f "$VX_TEST_TMP/tool-crashes" ] && kill -SEGV $$
    [ -f "$VX_TEST_TMP/updates-available" ] && echo '<updates><update name="vexorin"/></updates>'
fi
exit 0
)";

} // namespace

// Each test starts from cleared settings and a freshly written stub, and builds the window itself
// because some settings have to be in place before the constructor runs. The other windows (key
// mapping editor, preferences, robot) are looked up among the top-level widgets, so leftovers of
// one test would be found by the next unless cleanup removed them.
class TestMainWindowTools : public QObject
{
    Q_OBJECT

private:
    // Owns the window under test. Tests that check the teardown reset it themselves; the second
    // reset in cleanup then finds it empty and does nothing.
    std::unique_ptr<MainWindow> window;
    // Set once in initTestCase. After that init writes a stub here before each test and cleanup
    // removes it.
    QString toolPath;

    // Writes the settings first and builds the window second, since the road (ADB or board) is
    // chosen through EnableEmulator. The returned pointer is borrowed: it dangles as soon as the
    // window member is reset.
    MainWindow* makeWindow(bool adbRoad = false)
    {
        QSettings settings;
        settings.setValue(Settings::Key::UseOpenGl, false);
        settings.setValue(Settings::Key::EnableEmulator, adbRoad);
        // Flushes both values to storage before the window is built and reads them.
        settings.sync();
        window = std::make_unique<MainWindow>();
        return window.get();
    }

    // Needs makeWindow to have run, as it goes through the window member. The result is null when
    // no child has that name and type, so a renamed widget shows up as a null pointer in the
    // caller.
    template<typename T = QWidget>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Returns false on a failed open, a short write or refused permissions, and init turns that
    // into a test failure instead of letting a test run against half a script.
    bool writeStub()
    {
        QFile stub(toolPath);
        if (!stub.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || stub.write(kStub) != kStub.size())
            return false;
        // Closed before it is made executable and run: this flushes the script to disk, and Linux
        // refuses to execute a file that is still open for writing.
        stub.close();
        return stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    void initTestCase()
    {
        // Several tests close the main window while events are being processed. With Qt's default,
        // closing the last window would ask the whole test program to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        // cleanPath folds the parent steps: from /x/toolstest/a/b/c the path becomes
        // /x/toolstest/maintenancetool.
        toolPath
            = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../../maintenancetool");
        // Guards the build layout. Later steps overwrite and delete whatever lies at this path, so
        // a program built at another depth must stop here, before the first test touches a file.
        QVERIFY2(QFileInfo(toolPath).dir().dirName() == "toolstest", qPrintable(toolPath));
    }

    void cleanupTestCase()
    {
        // The ADB road may have started an adb server in the test's namespace.
        QProcess adb;
        // With the three channels on the null device there are no pipes that somebody would have
        // to read.
        adb.setStandardInputFile(QProcess::nullDevice());
        adb.setStandardOutputFile(QProcess::nullDevice());
        adb.setStandardErrorFile(QProcess::nullDevice());
        adb.start(QStringLiteral("adb"), {QStringLiteral("kill-server")});
        // Waits ten seconds at most and ignores the result, so a machine without adb does not fail
        // the cleanup.
        adb.waitForFinished(10000);
    }

    void init()
    {
        // The identity comes before the clear because a default-constructed QSettings finds its
        // storage through the application's organization and name.
        Settings::applyIdentity();
        QSettings().clear();
        // The call log grows across runs and the markers steer the stub, so leftovers of an
        // earlier test would change both what it does and what is read back. Removing a file that
        // is not there just returns false.
        QFile::remove(sandboxFile("maintenancetool.calls"));
        QFile::remove(sandboxFile("updates-available"));
        QFile::remove(sandboxFile("tool-crashes"));
        QVERIFY(writeStub());
    }

    void cleanup()
    {
        // The window goes before the tool it may start.
        window.reset();
        // Objects handed to deleteLater normally wait for the event loop. Delivering their delete
        // events here removes them now, so the next test does not find them among the top-level
        // widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::remove(toolPath);
    }

    void toolPathBesideTheInstallation()
    {
        MainWindow* w = makeWindow();
        // An announced message is also a demand: Qt Test fails the test if it does not arrive. It
        // has to be announced before the call that logs it.
        QTest::ignoreMessage(QtInfoMsg, "checkUpdate trigger");
        // The expected path keeps its parent steps, unlike toolPath, which was cleaned: the window
        // returns the joined string as it is.
        QCOMPARE(w->maintenanceToolPath(),
            QCoreApplication::applicationDirPath() + "/../../../maintenancetool");
    }

    void versionReportStartsTheUpdater()
    {
        MainWindow* w = makeWindow();
        w->show();
        DialogAnswerer answerer;
        // The answer is queued before the slot is called because the box is shown and answered
        // inside that call; the checks right after it already rely on that.
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(QtInfoMsg, "QProcess detached: Success");
        w->updateVersionSlot(2, 2, 0, 1);
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Update Confirm"));
        QCOMPARE(answerer.seen().first().text,
            QStringLiteral(
                "The Phone side App version v2.2.0.1 is newer\nplease execute update\n "));
        // The tool runs detached, so its log appears some time after the slot has returned and has
        // to be polled. The exact text also proves a single run with a single argument.
        QTRY_COMPARE(toolCalls(), QStringLiteral("--updater\n"));
        // The program closes its windows.
        QVERIFY(!w->isVisible());
    }

    void declinedPromptStartsNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("window closed") << 1;
        // Return is sent to the box itself, without choosing a button. The row holds the rule that
        // the default button must not be the one that starts the updater.
        QTest::newRow("Enter picks the default") << 2;
    }

    void declinedPromptStartsNothing()
    {
        QFETCH(int, how);
        MainWindow* w = makeWindow();
        w->show();
        DialogAnswerer answerer;
        answerer.then([how](QWidget* box) {
            if (how == 0)
                DialogAnswerer::press(QMessageBox::Cancel)(box);
            else if (how == 1)
                box->close();
            else
                QTest::keyClick(box, Qt::Key_Return);
        });
        // Set up just before the call. Both outcomes of a start log a line beginning with
        // "QProcess detached" (Success or Failed), so the absence of that line shows that no start
        // was even tried. The call log would be weaker proof, as a detached tool could still write
        // to it later.
        vxtest::MessageWatch watch;
        w->updateVersionSlot(2, 2, 0, 1);
        QCOMPARE(answerer.seen().size(), 1);
        QVERIFY(w->isVisible());
        QVERIFY(watch.messages().filter("QProcess detached").isEmpty());
    }

    void tooNewPhoneAppOnTheAdbRoad()
    {
        MainWindow* w = makeWindow(true);
        w->show();
        DialogAnswerer answerer;
        // Two boxes come one after the other from one call: the error is acknowledged with Ok,
        // then the update prompt is declined, so the updater is not started and the window stays.
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        answerer.then(DialogAnswerer::press(QMessageBox::Cancel));
        w->updateVersionCheck(QStringLiteral("<b>2.3.0.0</b>"));
        QVERIFY(vxtest::animateLabel(w)->isHidden());
        QCOMPARE(answerer.seen().size(), 2);
        QCOMPARE(answerer.seen().at(0).title, QStringLiteral("ERROR"));
        QCOMPARE(answerer.seen().at(0).text,
            QStringLiteral("Please update Vexorin version to <b>2.3.0.0</b> or latest one\n "));
        QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Update Confirm"));
        QCOMPARE(answerer.seen().at(1).text, QStringLiteral("<b>2.3.0.0</b>"));
        // The version name comes from the phone: never rich text.
        QCOMPARE(answerer.seen().at(0).format, Qt::PlainText);
        QCOMPARE(answerer.seen().at(1).format, Qt::PlainText);
    }

    void toolThatCannotStart()
    {
        MainWindow* w = makeWindow();
        w->show();
        // Removes the stub that init wrote, after the window is built but before the prompt is
        // answered, so the start itself is what fails.
        QFile::remove(toolPath);
        DialogAnswerer answerer;
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(QtInfoMsg, "QProcess detached: Failed");
        w->updateVersionSlot(1, 0, 0, 0);
        // The window closes as it does after a successful start; here the log line is what tells
        // the two outcomes apart.
        QVERIFY(!w->isVisible());
    }

    void manualCheck_data()
    {
        // The marker is the name of the file created to steer the stub, line is the expected log
        // message (empty when none is checked), and boxes counts the prompts.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("boxes");
        QTest::newRow("switched off") << false << QString() << QString() << QString() << 0;
        QTest::newRow("no updates") << true << QString() << "--checkupdates\n"
                                    << "No updates available" << 0;
        QTest::newRow("updates") << true << "updates-available"
                                 << "--checkupdates\n"
                                 << QString() << 1;
        // The call is still expected in the log, because the stub records its arguments before it
        // kills itself.
        QTest::newRow("tool crashes") << true << "tool-crashes"
                                      << "--checkupdates\n"
                                      << "Error checking for updates" << 0;
    }

    void manualCheck()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, marker);
        QFETCH(QString, calls);
        QFETCH(QString, line);
        QFETCH(int, boxes);
        MainWindow* w = makeWindow();
        // Set after the window was built, so the switch has to be picked up later than the
        // constructor. With one row off and three on, a value fixed at construction would fail at
        // least one row.
        QSettings().setValue(Settings::Key::CheckUpdate, enabled);
        if (!marker.isEmpty())
            QVERIFY(QFile(sandboxFile(marker)).open(QIODevice::WriteOnly));
        DialogAnswerer answerer;
        // Queued for every row, used in the one that opens the prompt. Cancel keeps the updater
        // from being started, so the call log stays at the check alone.
        answerer.then(DialogAnswerer::press(QMessageBox::Cancel));
        vxtest::MessageWatch watch;
        // Reached through the preferences dialog's signal.
        w->triggerPreferences();
        vxtest::topLevel<PreferencesDialog>()->checkUpdateSlot();
        // The tool answers while the window keeps running.
        QTRY_COMPARE(toolCalls(), calls);
        if (!line.isEmpty())
            QTRY_VERIFY(watch.seen(line));
        QTRY_COMPARE(answerer.seen().size(), boxes);
        // With zero boxes expected the poll above passes at once. The 200 ms give an unwanted box
        // time to appear before the count is compared again; the row that expects a box needs no
        // such wait.
        QTest::qWait(boxes ? 0 : 200);
        QCOMPARE(answerer.seen().size(), boxes);
        if (boxes) {
            QCOMPARE(answerer.seen().first().text,
                QStringLiteral("There is new version online \nExecute Update?"));
        }
        vxtest::topLevel<PreferencesDialog>()->hide();
    }

    void logUploadFromThePreferences_data()
    {
        QTest::addColumn<bool>("adbRoad");
        QTest::newRow("board road") << false;
        QTest::newRow("ADB road") << true;
    }

    void logUploadFromThePreferences()
    {
        // On the board road the device name given with the MAC address becomes part of the log's
        // name, on the ADB road no name is set and the name goes on differently right after "VX_".
        QFETCH(bool, adbRoad);
        MainWindow* w = makeWindow(adbRoad);
        if (!adbRoad)
            w->sessionController()->updateWifiMac(
                QStringLiteral("aa:bb:cc:dd:ee:ff"), QStringLiteral("Vexordun-9"));
        w->triggerPreferences();
        // A log server nobody listens to: the upload starts and fails on the connection.
        QSettings().setValue(Settings::Key::LogUploadUrl, QStringLiteral("ftp://127.0.0.1/"));
        DialogAnswerer answerer;
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(QtWarningMsg, "upload to cloud error: 1");
        vxtest::MessageWatch watch;
        vxtest::topLevel<PreferencesDialog>()->uploadLogSlot();
        // The failure is reported asynchronously, so the box is awaited for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 1, 10000);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("upload to cloud error: 1"));
        const QStringList started
            = watch.messages().filter(QRegularExpression("^upload to cloud: VX_"));
        // One start line for one request: a second would mean that the upload was started twice.
        QCOMPARE(started.size(), 1);
        QVERIFY2(started.first().startsWith(
                     adbRoad ? "upload to cloud: VX_20" : "upload to cloud: VX_Vexordun-9_"),
            qPrintable(started.first()));
        vxtest::topLevel<PreferencesDialog>()->hide();
    }

    void scriptWorkspace()
    {
        // A workspace whose temporary folder cannot be made: a file stands in its place.
        const QString workspace = sandboxFile(QStringLiteral("script-ws"));
        const QString temp = workspace + QStringLiteral("/.tmp_vxs");
        QVERIFY(QDir().mkpath(workspace));
        QVERIFY(vxtest::writeFile(temp, "x"));
        QSettings().setValue(Settings::Key::Workspace, workspace);
        MainWindow* w = makeWindow();
        ScriptTable* script = ScriptTable::getInstance();
        // First stage: with the tools disabled the button logs that it was triggered and goes no
        // further, so not even the workspace is checked.
        w->setToolEnable(false);
        vxtest::MessageWatch watch;
        w->loadScriptSlot();
        QVERIFY(watch.seen("loadScriptSlot is trigger, isVisible 0, isMinimized 0"));
        QVERIFY(!watch.seen("Invalid workspace."));
        QVERIFY(script->isHidden());
        // Enabled, but no usable workspace and the folder question cancelled: the window stays
        // closed.
        w->setToolEnable(true);
        // An answerer built with an answer uses it for each box that comes, where answers added
        // with then are used one at a time. Here three boxes are answered by the same Ok.
        DialogAnswerer answerer(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("cannot create temp folder at: " + temp));
        QTest::ignoreMessage(QtWarningMsg, "tempPath is empty");
        QTest::ignoreMessage(QtWarningMsg, "Invalid workspace.");
        w->loadScriptSlot();
        QVERIFY(script->isHidden());
        QCOMPARE(answerer.seen().size(), 3);
        QCOMPARE(answerer.seen().at(2).title, QStringLiteral("Workspace invalid"));
        // Once the folder can be made, the button opens the window.
        QVERIFY(QFile::remove(temp));
        w->loadScriptSlot();
        QVERIFY(script->isVisible());
        QVERIFY(QFileInfo(temp).isDir());
        // Still three: the successful opening added no question.
        QCOMPARE(answerer.seen().size(), 3);
        script->hide();
    }

    // A restart tears the workspace down without asking anything, even when the current
    // script's file has gone meanwhile: the failure is only logged.
    void restartWithTheScriptGone()
    {
        // A usable workspace this time, so that the script window opens and has a current script
        // with a file behind it.
        const QString workspace = sandboxFile(QStringLiteral("script-gone-ws"));
        QVERIFY(QDir().mkpath(workspace));
        QSettings().setValue(Settings::Key::Workspace, workspace);
        MainWindow* w = makeWindow();
        w->setToolEnable(true);
        w->loadScriptSlot();
        ScriptTable* script = ScriptTable::getInstance();
        // On screen before it goes: the focus it asked for must not reach a window already gone.
        QVERIFY(QTest::qWaitForWindowExposed(script));
        script->codeEditor()->setPlainText(QStringLiteral("print(1);\n"));
        // The path is kept now because the script window is gone by the time it is checked.
        const QString file = script->lastLoadScript();
        // Takes the whole folder away, so the save during the teardown cannot write the script
        // back and must take its failure path.
        QVERIFY(QDir(script->folderOf()).removeRecursively());

        // Ready to press Ok on whatever comes up, so an unexpected box is recorded and reported
        // below instead of blocking the run.
        DialogAnswerer answerer(DialogAnswerer::press(QMessageBox::Ok));
        const int code = vxtest::runUntilExit(
            [w] { w->sessionController()->updateStatus(0, QStringLiteral("heartbeat_error")); });
        QCOMPARE(code, APP_REBOOT_CODE);
        // Announced after the restart request and before the reset, since the teardown is where
        // the save is tried. The path is escaped because characters such as the dot have a meaning
        // in a regular expression; the reason after the colon is left open.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^Cannot save script %1: ").arg(QRegularExpression::escape(file))));
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Neither asked during the teardown nor left on screen after it (a box of an earlier
        // test may still be there).
        const QString box = QStringLiteral("Unable to open file");
        for (const DialogAnswerer::Seen& seen : answerer.seen())
            QVERIFY(seen.title != box);
        for (QWidget* left : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<QMessageBox*>(left) && left->isVisible()
                && left->windowTitle() == box));
        QVERIFY(!QFileInfo::exists(file));
        // The setting still names the lost file: a failed save does not clear the last script.
        QCOMPARE(QSettings().value(Settings::Key::ScriptLastLoadVxs).toString(), file);
    }

    void scriptRunState()
    {
        MainWindow* w = makeWindow();
        auto* play = child<QToolButton>("scriptPlayBtn");
        // The window is not shown in this test, so isVisible would be false whatever the button's
        // state. isHidden tells whether the button itself was hidden.
        QVERIFY(play->isHidden());
        // The signals are emitted by hand on the shared script table, so no script has to run to
        // see how the window reacts.
        emit ScriptTable::getInstance()->startRunningEvent();
        QVERIFY(!play->isHidden());
        QVERIFY(play->isEnabled());
        QTest::ignoreMessage(QtInfoMsg, "scriptStopRunSlot");
        emit ScriptTable::getInstance()->stopRunningEvent();
        QVERIFY(play->isHidden());
        QVERIFY(!play->isEnabled());
        Q_UNUSED(w)
    }

    void gamePadEditorRestored()
    {
        MainWindow* w = makeWindow();
        vxtest::topLevel<GamePad>()->showMinimized();
        // The window system applies the minimised state in its own time, so the state is polled
        // here and again after the restore.
        QTRY_VERIFY(vxtest::topLevel<GamePad>()->isMinimized());
        w->triggerGamePadSlot();
        QTRY_VERIFY(!vxtest::topLevel<GamePad>()->isMinimized());
        QVERIFY(vxtest::topLevel<GamePad>()->isVisible());
        vxtest::topLevel<GamePad>()->hide();
    }

    // The editor's unsaved key mappings are asked about when the main window closes: Ok saves,
    // and a save that did not happen keeps the window open; Cancel closes without saving.
    void unsavedKeyMappingsAreAskedAboutOnClose()
    {
        MainWindow* w = makeWindow();
        w->show();
        GamePad* pad = vxtest::topLevel<GamePad>();
        // The changed radius is the unsaved edit that the whole test turns on; the next check
        // proves that the editor noticed it.
        pad->findChild<QSpinBox*>(QStringLiteral("radiusSpinBox"))->setValue(77);
        QVERIFY(pad->isModified());
        DialogAnswerer answerer;
        // The phone's modules never came: nothing can be saved.
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        QVERIFY(!w->close());
        // They came (none), but no command channel takes the file.
        pad->loadGamepadFile(QSharedPointer<QByteArray>::create());
        // Second attempt: Ok to saving, then the name dialog is filled in and accepted. The save
        // gets as far as sending and fails there, so the window must stay and the edit must still
        // count as unsaved.
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        answerer.then([](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText("Fresh");
            static_cast<QDialog*>(dialog)->accept();
        });
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QVERIFY(pad->isModified());
        answerer.then(DialogAnswerer::press(QMessageBox::Cancel));
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());

        QStringList said;
        // Flattening each box to title and text lets one comparison check the number, the order
        // and the wording of all six. The name dialog has no text, so its entry ends at the bar.
        for (const DialogAnswerer::Seen& seen : answerer.seen())
            said << seen.title + QLatin1Char('|') + seen.text;
        const QString ask
            = QStringLiteral("Save modules?|Your module is not saved yet\nClick Ok to "
                             "save module");
        QCOMPARE(said,
            QStringList({ask,
                "Save Module Warning|The phone's modules have not arrived yet\nThe module is not "
                "saved\n",
                ask, "Gamepad Save Module|",
                "Save Module Warning|The phone is not connected\nThe module is not saved\n", ask}));
    }

    // A restart the user starts asks about the unsaved key mappings as closing does: Ok saves
    // first, and a save that did not happen keeps the session; Cancel restarts without saving.
    // Each row: how the restart is started, whether a phone takes the file, the answers given,
    // what was asked, whether the program restarted and the file the phone received.
    void aRestartTheUserStartsAsksAboutKeyMappings_data()
    {
        // The answers are given in the order of the boxes. In the row where a confirmed disconnect
        // cannot save, they are ok to disconnecting, ok to saving, the name, ok to the warning:
        // four boxes, no restart, and the edit stays unsaved.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("restarts");
        QTest::addColumn<bool>("saved");

        const QString disconnect = QStringLiteral("Start a new connection|Current connection will "
                                                  "be stopped.\nAre you sure to continue?");
        const QString name = QStringLiteral("Gamepad Save Module|");
        const QString notSent = QStringLiteral(
            "Save Module Warning|The phone is not connected\nThe module is not saved\n");
        QTest::newRow("disconnect, Ok saves first")
            << "disconnect" << true << QStringList {"ok", "ok", "name"}
            << QStringList {disconnect, kAskToSave, name} << true << true;
        QTest::newRow("disconnect, a save that did not happen keeps the session")
            << "disconnect" << false << QStringList {"ok", "ok", "name", "ok"}
            << QStringList {disconnect, kAskToSave, name, notSent} << false << false;
        QTest::newRow("disconnect, Cancel restarts without saving")
            << "disconnect" << true << QStringList {"ok", "cancel"}
            << QStringList {disconnect, kAskToSave} << true << false;
        // With its own question switched off, disconnecting goes straight to the key mappings, so
        // a single Cancel is enough to restart.
        QTest::newRow("disconnect without its own question")
            << "disconnect unasked" << false << QStringList {"cancel"} << QStringList {kAskToSave}
            << true << false;
        QTest::newRow("preferences, Ok saves first")
            << "preferences" << true << QStringList {"ok", "name"} << QStringList {kAskToSave, name}
            << true << true;
        QTest::newRow("preferences, a save that did not happen keeps the session")
            << "preferences" << false << QStringList {"ok", "name", "ok"}
            << QStringList {kAskToSave, name, notSent} << false << false;
        QTest::newRow("preferences, Cancel restarts without saving")
            << "preferences" << false << QStringList {"cancel"} << QStringList {kAskToSave} << true
            << false;
    }

    void aRestartTheUserStartsAsksAboutKeyMappings()
    {
        QFETCH(QString, how);
        QFETCH(bool, phone);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, asked);
        QFETCH(bool, restarts);
        QFETCH(bool, saved);

        std::unique_ptr<PeerProcess> peer;
        if (phone) {
            peer = std::make_unique<PeerProcess>(QStringLiteral("vxphone.py"),
                QStringList {"--bind", "127.0.0.1", "--no-video-events", "--os-version", "28"});
            QVERIFY(peer->start());
        }
        if (how == QLatin1String("disconnect unasked"))
            QSettings().setValue(Settings::Key::AskDisconnect, false);
        MainWindow* w = makeWindow();
        w->show();
        GamePad* pad = vxtest::topLevel<GamePad>();
        if (phone) {
            // The service belongs to the session that the window set up, so it is fetched after
            // makeWindow.
            CmdService* cmd = ServiceManager::existingInstance()->getCmdService();
            // The spy is in place before the connection starts, so an early arrival of the file is
            // counted too.
            QSignalSpy arrived(cmd, &CmdService::emitGamePadFile);
            cmd->init(QHostAddress::LocalHost, peer->ready().value("cmd_port").toInt());
            // Until the phone's modules have arrived the editor refuses to save with a different
            // warning, so the edit waits for them.
            QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
        } else {
            // An empty set stands for modules that have arrived. The save can then fail for one
            // reason, the missing connection, which is what these rows are about.
            pad->loadGamepadFile(QSharedPointer<QByteArray>::create());
        }
        pad->findChild<QSpinBox*>(QStringLiteral("radiusSpinBox"))->setValue(77);
        QVERIFY(pad->isModified());

        DialogAnswerer answerer;
        // Turns the row's words into queued answers: "name" fills in and accepts the name dialog,
        // "ok" and "cancel" press that button.
        for (const QString& answer : answers) {
            if (answer == QLatin1String("name")) {
                answerer.then([](QWidget* dialog) {
                    dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText("Fresh");
                    static_cast<QDialog*>(dialog)->accept();
                });
            } else {
                answerer.then(DialogAnswerer::press(
                    answer == QLatin1String("ok") ? QMessageBox::Ok : QMessageBox::Cancel));
            }
        }
        std::function<void()> start = [w] { w->disconnectVxDev(); };
        if (how == QLatin1String("preferences")) {
            w->triggerPreferences();
            auto* preferences = vxtest::topLevel<PreferencesDialog>();
            // Another road: the session must start again.
            start = [preferences] {
                preferences->findChild<QCheckBox*>(QStringLiteral("useEmulatorCkb"))->toggle();
                preferences->accept();
            };
        }
        const int code = vxtest::runUntilExit(start);
        // kNoExit is the result when the session is kept, so the same line checks both that a
        // restart happens and that it does not.
        QCOMPARE(code, restarts ? APP_REBOOT_CODE : vxtest::kNoExit);
        // An answer left over would mean that an expected box did not come.
        QCOMPARE(answerer.pending(), 0);
        QStringList said;
        for (const DialogAnswerer::Seen& seen : answerer.seen())
            said << seen.title + QLatin1Char('|') + seen.text;
        QCOMPARE(said, asked);
        // Restarting does not clear the flag, saving does: after Cancel the program restarts with
        // the edit still marked as unsaved.
        QCOMPARE(pad->isModified(), !saved);
        if (phone) {
            // Everything the phone received, up to a marker sent now.
            ServiceManager::existingInstance()->getCmdService()->sendFeature(
                QStringLiteral("flow_end"), 1);
            // The marker travels down the same command channel as the file, so once the phone has
            // reported it, a file sent earlier has been reported as well. Without it an empty list
            // could just mean that the file was still on its way.
            QVERIFY(!peer->waitFor("cmd", 10000,
                             [](const QJsonObject& e) {
                                 return e.value("fields").toObject().value("key").toString()
                                     == QLatin1String("flow_end");
                             })
                         .isEmpty());
            QStringList files;
            for (const QJsonObject& e : peer->eventsNamed("cmd")) {
                if (e.value("name").toString() == QLatin1String("PC_GAMEPAD_FILE"))
                    files << e.value("hex").toString();
            }
            // Stays empty when nothing was to be saved, so the comparison catches a file sent by
            // mistake as well as a missing or doubled one.
            QStringList expected;
            if (saved) {
                // The sizes add up to 260 bytes: 32 for the head, 10 times 16 for the Fn parts, 5
                // for the name and 63 zero bytes. In hex that is 520 characters, plus the four in
                // front.
                const QByteArray record = vxtest::fromHex(kFreshWithoutStill)
                    + vxtest::fromHex(kEnabledFnWithoutPoint).repeated(10)
                    + vxtest::fromHex(kNameFresh) + QByteArray(27 + 36, '\0');
                expected << QStringLiteral("8111") + QString::fromLatin1(record.toHex());
            }
            QCOMPARE(files, expected);
        }
        // The window goes before the phone does.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A restart the user did not start tears the editor down without a question, however much
    // is unsaved.
    void aRestartNobodyAskedForAsksNothingAboutKeyMappings_data()
    {
        // Each cause is set off by hand through the status update or a service's reconnect signal,
        // so neither a phone nor a box has to be connected.
        QTest::addColumn<int>("cause");
        QTest::newRow("a lost heartbeat") << 0;
        QTest::newRow("the phone's restart request") << 1;
        QTest::newRow("the box's stop") << 2;
    }

    void aRestartNobodyAskedForAsksNothingAboutKeyMappings()
    {
        QFETCH(int, cause);
        MainWindow* w = makeWindow();
        GamePad* pad = vxtest::topLevel<GamePad>();
        pad->show();
        QVERIFY(QTest::qWaitForWindowExposed(pad));
        // With modules loaded and an edit made, the editor is in the state in which a restart by
        // the user would ask. The silence checked below is therefore not for want of something to
        // save.
        pad->loadGamepadFile(QSharedPointer<QByteArray>::create());
        pad->findChild<QSpinBox*>(QStringLiteral("radiusSpinBox"))->setValue(77);
        QVERIFY(pad->isModified());
        DialogAnswerer answerer(DialogAnswerer::press(QMessageBox::Ok));
        const int code = vxtest::runUntilExit([w, cause] {
            ServiceManager* services = ServiceManager::existingInstance();
            if (cause == 0)
                w->sessionController()->updateStatus(0, QStringLiteral("heartbeat_error"));
            else if (cause == 1)
                emit services->getCmdService()->reconnect();
            else
                emit services->getBoardService()->reconnect();
        });
        QCOMPARE(code, APP_REBOOT_CODE);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Counted after the teardown, so a question asked while the editor was being destroyed
        // would show up too.
        QCOMPARE(answerer.seen().size(), 0);
        // Looks for a message box still on screen that the answerer did not deal with. No title is
        // compared here: whichever box is visible fails the test.
        for (QWidget* left : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<QMessageBox*>(left) && left->isVisible()));
    }

    void robotWindowToggles()
    {
        MainWindow* w = makeWindow();
        w->triggerRobotWindow();
        RobotWindow* robot = vxtest::topLevel<RobotWindow>();
        // The window is expected to exist after the first trigger; the check stops the test before
        // a null pointer is used.
        QVERIFY(robot);
        QVERIFY(robot->isVisible());
        QCOMPARE(robot->windowTitle(), QStringLiteral("Vexorin AI - no model..."));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = robot->frameGeometry();
        // The frame, title bar included, is centred on the whole screen, each half rounded down on
        // its own. A frame of 801 by 600 on a 1920 by 1080 screen belongs at 960 - 400 = 560 and
        // 540 - 300 = 240.
        QCOMPARE(frame.topLeft(),
            QPoint(
                screen.width() / 2 - frame.width() / 2, screen.height() / 2 - frame.height() / 2));
        w->triggerRobotWindow();
        QVERIFY(!robot->isVisible());
        w->triggerRobotWindow();
        // The same pointer after hiding and showing again, so state held by the window survives a
        // toggle.
        QCOMPARE(vxtest::topLevel<RobotWindow>(), robot);
        QVERIFY(robot->isVisible());
        // Made once: toggling shows and hides the same window.
        QCOMPARE(vxtest::topLevels<RobotWindow>().size(), 1);
        robot->hide();
    }
};

// The class with Q_OBJECT lives in this source file and not in a header, so the moc output has to
// be included at its end for the slots and the meta-object to be compiled.
VX_TEST_MAIN(TestMainWindowTools)
#include "tst_mainwindow_tools.moc"
