#include "ScriptTable.h"

#include "MainWindow.h"
#include "Settings.h"
#include "ThreadHandler.h"
#include "VxsRunner.h"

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
{
    setWindowTitle(tr("Script"));
}

ScriptTable::~ScriptTable()
{
    delete runnerThread;
    delete runner;
}

void ScriptTable::init(MainWindow* window)
{
    if (window)
        move(window->geometry().right() + 1, window->geometry().top() + kBelowMainWindowTop);
    if (!runner) {
        runner = new VxsRunner;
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

void ScriptTable::recordEvent(int action, double xRatio, double yRatio, int code, QString text)
{
    QMutexLocker lock(&recordMutex);
    Q_UNUSED(action)
    Q_UNUSED(xRatio)
    Q_UNUSED(yRatio)
    Q_UNUSED(code)
    Q_UNUSED(text)
}
