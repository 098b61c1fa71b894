#include "script/ScriptTable.h"

#include "core/Settings.h"
#include "core/ThreadHandler.h"
#include "script/ScriptRecordHook.h"
#include "script/VxsRunner.h"

#include <QEvent>

namespace {
ScriptTable* gScriptTable = nullptr;
constexpr int kBelowMainWindowTop = 80;
} // namespace

ScriptTable* ScriptTable::getInstance()
{
    if (!gScriptTable)
        gScriptTable = new ScriptTable;
    return gScriptTable;
}

void ScriptTable::releaseInstance()
{
    delete gScriptTable;
    gScriptTable = nullptr;
}

ScriptTable::ScriptTable()
    : QMainWindow(nullptr)
    , recorder(new ScriptRecordHook(nullptr, this))
{
    setWindowTitle(tr("Script"));
}

ScriptTable::~ScriptTable()
{
    if (runner)
        runner->requestStop();
    delete runnerThread;
    delete runner;
}

void ScriptTable::init(const QWidget* window, TouchService* touchService)
{
    if (window)
        move(window->geometry().right() + 1, window->geometry().top() + kBelowMainWindowTop);
    if (!runner) {
        runner = new VxsRunner(touchService);
        runnerThread = new ThreadHandler(runner, this, QThread::InheritPriority);
    }
    isLocalTemp = Settings::value(Settings::Key::ScriptIsLocalTemp, true).toBool();
    lastLoadScript = Settings::value(Settings::Key::ScriptLastLoadVxs, QString()).toString();
}

void ScriptTable::stopScript()
{
    loopCount = 0;
    if (runner && runner->isRunning())
        runner->requestStop();
}

bool ScriptTable::selectWorkspace()
{
    return false;
}

bool ScriptTable::isRecording() const
{
    return recorder->isRecording();
}

void ScriptTable::changeEvent(QEvent* event)
{
    // A disabled workspace records nothing.
    if (event->type() == QEvent::EnabledChange)
        recorder->setEnabled(isEnabled());
    QMainWindow::changeEvent(event);
}
