// The main window's ways out to the tool windows, the log upload and the installer's
// maintenance tool.
#include "main/MainWindow.h"

#include "core/LogService.h"
#include "core/Settings.h"
#include "gamepad/GamePad.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"
#include "robot/Analyzer.h"
#include "robot/RobotWindow.h"
#include "script/ScriptTable.h"
#include "session/TextLabel.h"
#include "session/TouchService.h"
#include "session/VideoService.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {

constexpr int kCheckUpdateWaitMs = 30000;

ServiceManager* registry()
{
    return ServiceManager::getInstance();
}

// Only a minimised window goes through showNormal(), since show() would leave it minimised; the
// other branch keeps a maximised window maximised. Raising and activating then bring forward a
// window that was already open behind others.
void showRestored(QWidget* window)
{
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

// ---- Log ----

void MainWindow::uploadLog()
{
    qInfo("uploadLog");
    registry()->getLogService()->logToCloud(mSession->deviceName());
}

// ---- Update prompt ----

QString MainWindow::maintenanceToolPath()
{
    qInfo("checkUpdate trigger");
    qDebug() << "App path : " << QCoreApplication::applicationDirPath();
    QString path
        = QCoreApplication::applicationDirPath() + QStringLiteral("/../../../maintenancetool");
    path.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
    return path;
}

// Blocks in a modal box until the user answers. Cancel is the default button, so pressing Enter
// straight away does not start the update.
void MainWindow::launchUpdater(QString msg)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Update Confirm"), msg,
        QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    // The text may carry the phone app's version name.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Ok)
        return;
    // Detached, so the tool goes on running after this program has closed.
    const bool started
        = QProcess::startDetached(maintenanceToolPath(), {QStringLiteral("--updater")});
    qInfo("QProcess detached: %s", started ? "Success" : "Failed");
    // The tool updates this program, so it closes either way.
    QApplication::closeAllWindows();
}

// Each arg() call fills the lowest-numbered marker left, so the order of the calls matters: 2, 5,
// 0 and 17 give v2.5.0.17.
void MainWindow::updateVersionSlot(int major, int minor, int patch, int build)
{
    launchUpdater(QStringLiteral("The Phone side App version v%1.%2.%3.%4 is newer\nplease "
                                 "execute update\n ")
                      .arg(major)
                      .arg(minor)
                      .arg(patch)
                      .arg(build));
}

// Shows two boxes in turn: a notice that can only be acknowledged, then the confirmation in
// launchUpdater(), which gets msg as its whole text.
void MainWindow::updateVersionCheck(QString msg)
{
    mAnimateLabel->hide();
    QMessageBox box(QMessageBox::Information, QStringLiteral("ERROR"),
        QStringLiteral("Please update Vexorin version to %1 or latest one\n ").arg(msg),
        QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    launchUpdater(msg);
}

void MainWindow::checkUpdate()
{
    if (!QSettings().value(Settings::Key::CheckUpdate, Settings::Default::CheckUpdate).toBool())
        return;
    // The tool answers in its own time: the window keeps running meanwhile and hears the answer
    // through the process's signals; a tool that takes too long is ended.
    auto* tool = new QProcess(this);
    // With the null device as input, a tool that asks a question reads end of file instead of
    // waiting for an answer.
    tool->setStandardInputFile(QProcess::nullDevice());
    // Owned by the process object, so the time limit goes away together with it.
    auto* limit = new QTimer(tool);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, tool, [tool] {
        qDebug("Error checking for updates");
        // Cuts the handlers below first, so that the kill is not reported as a result of the
        // check.
        tool->disconnect();
        tool->kill();
        connect(tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), tool,
            &QObject::deleteLater);
        // The time limit is not stopped when the tool ends, and the box opened by launchUpdater()
        // runs its own event loop, so this can fire on a process that has already finished. No
        // finished() would follow then, so the deletion is requested directly.
        if (tool->state() == QProcess::NotRunning)
            tool->deleteLater();
    });
    // A process that fails to start never emits finished(), so it is cleaned up here. The deletion
    // is deferred, which keeps tool and limit valid if the failure is reported from within
    // start().
    connect(tool, &QProcess::errorOccurred, tool, [tool](QProcess::ProcessError error) {
        // A crash or a failure to start; a crash is followed by finished(), handled there.
        if (error != QProcess::FailedToStart)
            return;
        qDebug("Error checking for updates");
        tool->disconnect();
        tool->deleteLater();
    });
    connect(tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [this, tool](int, QProcess::ExitStatus status) {
            tool->disconnect();
            tool->deleteLater();
            if (status != QProcess::NormalExit) {
                qDebug("Error checking for updates");
                return;
            }
            // The output alone decides: anything printed counts as an update, and the exit code is
            // not looked at.
            if (tool->readAllStandardOutput().isEmpty()) {
                qDebug("No updates available");
                return;
            }
            launchUpdater(QStringLiteral("There is new version online \nExecute Update?"));
        });
    tool->start(maintenanceToolPath(), {QStringLiteral("--checkupdates")});
    limit->start(kCheckUpdateWaitMs);
}

// ---- Script workspace ----

void MainWindow::loadScriptSlot()
{
    ScriptTable* script = ScriptTable::getInstance();
    qInfo("loadScriptSlot is trigger, isVisible %d, isMinimized %d", script->isVisible() ? 1 : 0,
        script->isMinimized() ? 1 : 0);
    // The workspace follows setToolEnable.
    if (!script->isEnabled())
        return;
    // Without a valid workspace the window is left as it was, neither shown nor raised.
    if (!script->selectWorkspace()) {
        qWarning("Invalid workspace.");
        return;
    }
    showRestored(script);
}

void MainWindow::stopScript()
{
    // The button hides when the runner reports its stop.
    ScriptTable::getInstance()->stopScript();
}

// ---- Game-pad editor ----

void MainWindow::triggerGamePadSlot()
{
    showRestored(mGamePad);
}

// ---- AI-model window ----

void MainWindow::triggerRobotWindow()
{
    // Built on first use; after that each call only toggles visibility, so the window and its
    // analyzer live on while hidden.
    if (!mRobotWindow)
        initRobotWindow();
    mRobotWindow->setVisible(!mRobotWindow->isVisible());
}

void MainWindow::initRobotWindow()
{
    // A repeated call replaces the window with one laid out for the current video size. Deleting
    // the old one also drops its connections, and on the first call the pointer is null, which
    // delete accepts.
    delete mRobotWindow;
    mRobotWindow = new RobotWindow(this);
    Analyzer* analyzer = mRobotWindow->analyzer();
    // Queued, so the window updates later from its event loop and not inside the analyzer's emit.
    connect(analyzer, &Analyzer::updateAnalyzeImage, mRobotWindow, &RobotWindow::updateAnalyzeImage,
        Qt::QueuedConnection);
    connect(analyzer, &Analyzer::insertEvent, this, &MainWindow::analyzerInsertEvent);
    int width = 0;
    int height = 0;
    registry()->getVideoService()->getVideoSize(&width, &height);
    qInfo("get video geometry (w,h) = (%d, %d)", width, height);
    mRobotWindow->setWindowTitle(QStringLiteral("Vexorin AI - no model..."));
    mRobotWindow->initUi(width, height);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = mRobotWindow->frameGeometry();
    // Centres the window by its outer frame: on a 1920 wide screen an 800 wide frame starts at 960
    // - 400 = 560.
    mRobotWindow->move(
        screen.width() / 2 - frame.width() / 2, screen.height() / 2 - frame.height() / 2);
}

// Passes the analyzer's action and coordinates on unchanged; no scaling happens here.
void MainWindow::analyzerInsertEvent(int action, int x, int y, int code)
{
    registry()->getTouchService()->sendTouchAction(action, x, y, code, QString());
}
