#include "script/ScriptRecordHook.h"

ScriptRecordHook::ScriptRecordHook(std::unique_ptr<ScriptRecorder> recorder, QObject* parent)
    : QObject(parent)
    , mRecorder(recorder ? std::move(recorder) : std::make_unique<ScriptRecorder>())
{ }

ScriptRecordHook::~ScriptRecordHook() = default;

void ScriptRecordHook::startRecording(const QString& snippetFolder)
{
    QMutexLocker lock(&mMutex);
    mRecorder->setSnippetFolder(snippetFolder);
    mRecorder->start();
    mRecording = true;
}

void ScriptRecordHook::stopRecording()
{
    mRecording = false;
    // Once recording is off the workspace may move or remove the snippet folder: every snippet
    // that a line names is written first. At most a few are ever waiting.
    QMutexLocker lock(&mMutex);
    const int waiting = mRecorder->waitingSnippets();
    if (waiting > 0)
        qInfo("Recording stopped, %d snippets still to be written", waiting);
    mRecorder->finishSnippets();
}

void ScriptRecordHook::setEnabled(bool enabled)
{
    mEnabled = enabled;
}

void ScriptRecordHook::setClickSensitivity(int value)
{
    QMutexLocker lock(&mMutex);
    mRecorder->setClickSensitivity(value);
}

bool ScriptRecordHook::isRecording() const
{
    return mEnabled.load() && mRecording.load();
}

void ScriptRecordHook::recordEvent(
    int action, double xRatio, double yRatio, int code, const QString& text)
{
    QMutexLocker lock(&mMutex);
    mRecorder->receiveEvent(action, xRatio, yRatio, code, text);
    while (mRecorder->hasPending()) {
        const QString line = mRecorder->takeScriptLine();
        if (!line.isEmpty())
            emit scriptLine(line);
    }
}
