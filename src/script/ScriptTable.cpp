/*
 * Runs the script window, where a script is edited, recorded and replayed while its log and
 * progress are shown. A run is a chain of passes: startBtnSlot sets it up, runScript triggers one
 * pass, and stopRunningSlot either begins the next, at once or after a pause, or lets endRun
 * restore the idle state. Log lines and progress from the runner's thread are parked in a queue
 * and two slots, then shown by a queued call. The shown window, the run and the recording each
 * hold their own claim on the dispatcher's frame copy. init must come before the slots are used,
 * since it creates the widgets and the runner.
 */
#include "script/ScriptTable.h"

#include "core/Settings.h"
#include "core/ThreadHandler.h"
#include "script/CodeEditor.h"
#include "script/CodeViewer.h"
#include "script/ImgEditor.h"
#include "script/MyHighLighter.h"
#include "script/ScriptFolders.h"
#include "script/ScriptHost.h"
#include "script/ScriptRecordHook.h"
#include "script/ScriptSettings.h"
#include "script/VxsRunner.h"
#include "session/DispatchService.h"
#include "ui_ScriptTableWidget.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QKeyEvent>
#include <QShortcut>
#include <QSplitter>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

namespace {

ScriptTable* gScriptTable = nullptr;

constexpr int kBelowMainWindowTop = 80;
// The start button waits at most 3 x 10 ms = 30 ms for the runner to say that it runs.
constexpr int kStartWaits = 3;
constexpr int kStartWaitMs = 10;
// The destructor waits at most 10 x 100 ms = 1 s for the runner to become idle.
constexpr int kStopWaits = 10;
constexpr int kStopWaitMs = 100;
// The log pane keeps this many lines; a runner printing faster than the window shows drops its
// oldest unshown lines beyond this many.
constexpr int kLogMaxLines = 5000;
// A looped pass that ends in a script error sooner than this waits out the rest before the next.
constexpr int kFailedPassIntervalMs = 1000;

const QString kStyleLoopOn = QStringLiteral(
    "QSpinBox {\n\tcolor: rgb(77, 77, 77);\n\tborder: 2px solid rgb(77, 77, 77);\n}\n\n"
    "QSpinBox::up-button {\n\twidth: 0px;\n}\n\nQSpinBox::down-button {\n\twidth: 0px;\n}\n");
const QString kStyleLoopOff = QStringLiteral(
    "QSpinBox {\n\tcolor: rgb(255, 255, 255);\n\tborder: 2px solid rgb(255, 255, 255);\n}\n\n"
    "QSpinBox::up-button {\n\twidth: 0px;\n}\n\nQSpinBox::down-button {\n\twidth: 0px;\n}\n");

} // namespace

ScriptTable* ScriptTable::getInstance()
{
    if (!gScriptTable)
        gScriptTable = new ScriptTable;
    return gScriptTable;
}

// Deleting null does nothing, so this may be called without a window. A later getInstance builds a
// new one, which needs init again.
void ScriptTable::releaseInstance()
{
    delete gScriptTable;
    gScriptTable = nullptr;
}

// Goes through the global pointer instead of getInstance, so a late report never creates a window;
// without a window or an editor it is dropped.
void ScriptTable::updateLineStatus(int line, int status, const char* message)
{
    if (gScriptTable && gScriptTable->mCodeEditor)
        gScriptTable->mCodeEditor->updateLineStatusMsg(line, status, message);
}

// The recorder is made here and not in init, because changeEvent and recordEvent use it without
// checking whether init has run.
ScriptTable::ScriptTable()
    : QMainWindow(nullptr)
    , mRecorder(new ScriptRecordHook(nullptr, this))
{ }

ScriptTable::~ScriptTable()
{
    qInfo("Destruct ScriptTable");
    // Every restart and the program's end come through here: a file that cannot be saved now
    // is logged, and nobody is asked.
    mTearingDown = true;
    // A box may have been destroyed already; its QPointer is then null and the delete does
    // nothing.
    for (const QPointer<QWidget>& box : qAsConst(mBoxes))
        delete box.data();
    setLastLoadScript();
    // The runner is asked to stop and given time to finish before its thread handler and then the
    // runner itself are deleted.
    if (mRunner && !mRunner->isIdle()) {
        mRunner->requestStop();
        for (int i = 0; i < kStopWaits && !mRunner->isIdle(); ++i)
            QThread::msleep(kStopWaitMs);
    }
    delete mThreadHandler;
    delete mRunner;
    // Every frame copy the window still holds goes back to the dispatcher.
    holdCopy(&mCopyShown, false);
    holdCopy(&mCopyRun, false);
    holdCopy(&mCopyRecording, false);
    delete mImgEditor;
    delete ui;
}

// Builds the window's content once. The ui pointer doubles as the mark that this has been done, so
// a second call changes nothing, not even the dispatcher.
void ScriptTable::init(QWidget* mainWindow, TouchService* touchService, DispatchService* dispatch)
{
    if (ui)
        return;
    mDispatch = dispatch;
    if (mainWindow) {
        const QRect main = mainWindow->geometry();
        // QRect::right() is left + width - 1, so one more is the first free column: a main window
        // at left 100 with width 400 has right 499, and this window starts at 500.
        move(main.right() + 1, main.top() + kBelowMainWindowTop);
    }

    ui = new Ui::ScriptTableWidget;
    ui->setupUi(this);

    connect(ui->recordBtn, &QToolButton::clicked, this, &ScriptTable::recordBtnSlot);
    connect(ui->saveBtn, &QToolButton::clicked, this, &ScriptTable::saveBtnSlot);
    connect(ui->loadBtn, &QToolButton::clicked, this, &ScriptTable::loadFileSlot);
    connect(ui->startBtn, &QToolButton::clicked, this, &ScriptTable::startBtnSlot);
    connect(ui->cleanBtn, &QToolButton::clicked, this, &ScriptTable::cleanBtnSlot);
    connect(ui->newBtn, &QToolButton::clicked, this, &ScriptTable::newBtnSlot);
    connect(ui->viewBtn, &QToolButton::clicked, this, &ScriptTable::viewBtnSlot);
    connect(ui->settingsBtn, &QToolButton::clicked, this, &ScriptTable::settingsBtnSlot);
    connect(ui->loopsInfBtn, &QPushButton::toggled, this, &ScriptTable::loopsInfBtnSlot);
    mCommentShortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_Slash), this);
    mFindShortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_F), this);
    mFindNextShortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_G), this);
    mFindPreviousShortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_G), this);
    for (QShortcut* shortcut :
        {mCommentShortcut, mFindShortcut, mFindNextShortcut, mFindPreviousShortcut})
        shortcut->setContext(Qt::WindowShortcut);
    connect(mCommentShortcut, &QShortcut::activated, this, &ScriptTable::commentSlot);
    connect(mFindShortcut, &QShortcut::activated, this, &ScriptTable::findShortCutSlot);
    connect(mFindNextShortcut, &QShortcut::activated, this, &ScriptTable::findForwardSlot);
    connect(mFindPreviousShortcut, &QShortcut::activated, this, &ScriptTable::findBackwardSlot);
    connect(ui->screenCapBtn, &QToolButton::clicked, this, &ScriptTable::triggerImgEditor);

    mImgEditor = new ImgEditor(this);
    mImgEditor->listenTo(dispatch);
    connect(mImgEditor, &ImgEditor::insertScript, this, &ScriptTable::insertImagePath);
    connect(mImgEditor, &ImgEditor::imgSave, this, &ScriptTable::imgEditorImgSaveSlot);

    mCodeEditor = new CodeEditor;
    connect(mCodeEditor, &QPlainTextEdit::textChanged, this, &ScriptTable::editorContentChanged);
    connect(mCodeEditor, &CodeEditor::emitLoadImage, this, &ScriptTable::loadImageSlot);
    connect(mCodeEditor, &CodeEditor::emitUpdateCurrentProgress, this,
        &ScriptTable::updateCurrentProgress);
    connect(
        mCodeEditor, &CodeEditor::emitUpdateTotalProgress, this, &ScriptTable::raiseTotalProgress);
    QFont editorFont = mCodeEditor->font();
    editorFont.setFamily(QStringLiteral("Arial"));
    mCodeEditor->setFont(editorFont);
    mCodeEditor->setEditable(1);
    mCodeEditor->setTabChangesFocus(false);
    // eventFilter sees the editor's keys first and turns Tab and Backtab into indentation.
    mCodeEditor->installEventFilter(this);
    mHighLighter = new MyHighLighter(mCodeEditor->document());
    mCodeEditor->setTabStopDistance(4 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));

    mLogWindow = new QTextEdit(QStringLiteral("Log output"), this);
    mLogWindow->moveCursor(QTextCursor::End);
    mLogWindow->insertPlainText(QStringLiteral("\n"));
    mLogWindow->setStyleSheet(QStringLiteral("background:#ffffff; color:#000000;"));
    mLogWindow->document()->setMaximumBlockCount(kLogMaxLines);

    mCodeViewer = new CodeViewer;
    QFont viewerFont = mCodeViewer->font();
    viewerFont.setFamily(QStringLiteral("Arial"));
    mCodeViewer->setFont(viewerFont);
    mViewerHighLighter = new MyHighLighter(mCodeViewer->document());
    mCodeViewer->hide();

    mSplitter = new QSplitter(Qt::Vertical, this);
    // viewBtnSlot relies on this order, editor, viewer, log, when it swaps the first two sizes.
    mSplitter->addWidget(mCodeEditor);
    mSplitter->addWidget(mCodeViewer);
    mSplitter->addWidget(mLogWindow);
    mSplitter->setStretchFactor(0, 4);
    mSplitter->setStretchFactor(1, 4);
    mSplitter->setStretchFactor(2, 1);
    ui->verticalLayout->insertWidget(1, mSplitter);

    mRunner = new VxsRunner(touchService);
    mThreadHandler = new ThreadHandler(mRunner, this, QThread::InheritPriority);
    connect(this, &ScriptTable::triggerRun, mRunner, &VxsRunner::startRunSlot);
    connect(mRunner, &VxsRunner::startRunning, this, &ScriptTable::startRunningSlot);
    connect(mRunner, &VxsRunner::stopRunning, this, &ScriptTable::stopRunningSlot);
    connect(this, &ScriptTable::updateLogWindow, this, &ScriptTable::updateLogWindowSlot);
    // What the runner reports as fast as a script goes is gathered on its thread and shown at
    // the GUI thread's pace.
    connect(
        mRunner, &VxsRunner::updateLogWindow, this,
        [this](const QString& line) { queueRunnerLog(line); }, Qt::DirectConnection);
    connect(
        mRunner, &VxsRunner::updateCurrentProgress, this,
        [this](int value) { queueRunnerProgress(&mPendingCurrent, value); }, Qt::DirectConnection);
    connect(
        mRunner, &VxsRunner::updateTotalProgress, this,
        [this](int value) { queueRunnerProgress(&mPendingTotal, value); }, Qt::DirectConnection);
    // The direct connection runs this inside the runner's emit, so mPassFailed is set before the
    // runner goes on to its next step.
    connect(
        mRunner, &VxsRunner::updateLineStatus, this,
        [this](int line, int status, const QString& message) {
            if (status == LINE_STATUS_ERROR)
                mPassFailed = true;
            mCodeEditor->updateLineStatus(line, status, message);
        },
        Qt::DirectConnection);

    // Queued, so the text is inserted after the recorder's current call has returned and not in
    // the middle of it.
    connect(mRecorder, &ScriptRecordHook::scriptLine, this, &ScriptTable::insertRecordedLine,
        Qt::QueuedConnection);

    ui->currentProgress->setRange(0, 100);
    ui->totalProgress->setRange(0, 100);
    // Queued delivery brings the value to the window's own thread, whichever thread emits the
    // signal.
    connect(this, &ScriptTable::emitUpdateTotalProgress, this, &ScriptTable::updateTotalProgress,
        Qt::QueuedConnection);
    connect(this, &ScriptTable::emitUpdateCurrentProgress, this,
        &ScriptTable::updateCurrentProgress, Qt::QueuedConnection);

    mLoopPause = new QTimer(this);
    mLoopPause->setSingleShot(true);
    connect(mLoopPause, &QTimer::timeout, this, &ScriptTable::continueLoop);

    mFirstShow = true;
    mIsLocalTemp
        = Settings::value(Settings::Key::ScriptIsLocalTemp, Settings::Default::ScriptIsLocalTemp)
              .toBool();
    const QString workspace = getWorkspace();
    // No workspace yet: the script button asks for one before the window opens.
    mTempFolder = workspace.isEmpty() ? QString()
                                      : workspace + QDir::separator() + QStringLiteral(".tmp_vxs");
    // Only remembered here; the first Show event opens it.
    mLastLoadScript
        = Settings::value(Settings::Key::ScriptLastLoadVxs, Settings::Default::ScriptLastLoadVxs)
              .toString();

    mFindEdit = ui->findLineEdit;
    connect(mFindEdit, &QLineEdit::returnPressed, this, &ScriptTable::findForwardSlot);
    connect(ui->findForwardBtn, &QPushButton::clicked, this, &ScriptTable::findForwardSlot);
    connect(ui->findBackwardBtn, &QPushButton::clicked, this, &ScriptTable::findBackwardSlot);

    mSettings = new ScriptSettings(this);
    connect(mSettings, &ScriptSettings::recordClickSensChanged, this,
        &ScriptTable::updateRecordClickSensSlot);
}

// Tracks one user's claim on the frame copy in its flag. The dispatcher is called only when the
// flag changes, so enableCopy and disableCopy stay paired however often a caller repeats itself:
// two Show events in a row enable the copy once, and one Hide gives it back.
void ScriptTable::holdCopy(bool* held, bool on)
{
    if (*held == on)
        return;
    *held = on;
    if (!mDispatch)
        return;
    if (on)
        mDispatch->enableCopy();
    else
        mDispatch->disableCopy();
}

// Derives the buttons' state from the run, the recording and the document, so a change in any of
// these must be followed by a call here. The start button stays usable during a run and the record
// button during a recording, because each also ends what it began. The runner's own state is only
// logged; isStart decides.
void ScriptTable::updateButtonStatus(bool isStart)
{
    if (!ui)
        return;
    const bool running = mRunner->isRunning();
    qInfo("updateButtonStatus, isStart %d, fromTemp %d, modified %d, running %d", isStart ? 1 : 0,
        mIsLocalTemp ? 1 : 0, mCodeEditor->document()->isModified() ? 1 : 0, running ? 1 : 0);
    const bool idle = !isStart && !mIsRecording;
    ui->newBtn->setEnabled(idle);
    // A snippet needs a script to belong to.
    ui->screenCapBtn->setEnabled(idle && !mLastLoadScript.isEmpty());
    ui->recordBtn->setEnabled(!isStart);
    ui->saveBtn->setEnabled(idle && (mIsLocalTemp || mCodeEditor->document()->isModified()));
    ui->loadBtn->setEnabled(idle);
    ui->startBtn->setEnabled(!mIsRecording);
    ui->cleanBtn->setEnabled(idle && hasUnusedImages());
    ui->loopBox->setEnabled(idle);
    mCodeEditor->setEditable(isStart ? 0 : 1);
}

// The loop count is zeroed and the endless button released before the runner is asked to stop, so
// stopRunningSlot finds nothing left to repeat and ends the run. endRun then puts the saved count
// back.
void ScriptTable::stopScript()
{
    if (!ui)
        return;
    ui->loopBox->setValue(0);
    ui->loopsInfBtn->setChecked(false);
    // Called directly because setChecked emits no toggled when the button was already off.
    loopsInfBtnSlot(false);
    if (mRunner->isRunning())
        mRunner->requestStop();
    // Between two passes no pass is there to end: the run ends now.
    if (mLoopPause->isActive()) {
        mLoopPause->stop();
        endRun();
    }
}

void ScriptTable::loopsInfBtnSlot(bool checked)
{
    if (checked) {
        ui->loopBox->setStyleSheet(kStyleLoopOn);
        ui->loopBox->setEnabled(false);
    } else {
        ui->loopBox->setStyleSheet(kStyleLoopOff);
        ui->loopBox->setEnabled(!mIsRunning);
    }
}

// One button starts and stops. A stop clears mIsRunning at once although the runner may need
// longer to finish; until its end is reported, a further press only repeats the request and starts
// nothing.
void ScriptTable::startBtnSlot()
{
    qInfo("[%s:%d]", "startBtnSlot", 210);
    // Read from the store at each press, so an offset changed in the settings dialog applies
    // without building the runner again.
    mRunner->setClickJitter(Settings::value(
        Settings::Key::ScriptReplayRandomOffset, Settings::Default::ScriptReplayRandomOffset)
                                .toInt());
    // A stop is still being carried out: only ask again.
    if (!mIsRunning && (!mRunner->isIdle() || mPassPending)) {
        mRunner->requestStop();
        return;
    }
    mImgEditor->hide();
    mIsRunning = !mIsRunning;
    if (!mIsRunning) {
        stopScript();
        updateButtonStatus(false);
        return;
    }
    // A failed save is reported, but the run goes on.
    if (!saveFile(QString()))
        showInfo(
            QStringLiteral("Unable to save file"), QStringLiteral("Click Save Button to solve"));
    holdCopy(&mCopyRun, true);
    ui->startBtn->setIcon(QIcon(QStringLiteral(":/images/script/script_stop_w.png")));
    ui->startBtn->setText(QStringLiteral("Sto&p"));
    // setText with an ampersand replaces the button's shortcut by the mnemonic, so Ctrl+P has to
    // be set again after it.
    ui->startBtn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_P));
    runScript();
    // Kept for endRun, because startLoopSlot counts the box down. The count is of repeats, not of
    // passes: with 2 the script runs once, then again as the box goes to 1 and to 0, three passes
    // in all.
    mSavedLoops = ui->loopBox->value();
    // Giving up here is no error: mPassPending still marks a pass whose runner starts later.
    for (int i = 0; i < kStartWaits && !mRunner->isRunning(); ++i) {
        qDebug("Request running but didn't start yet? %d", i);
        QThread::msleep(kStartWaitMs);
    }
    updateButtonStatus(true);
}

// Starts one pass, the first or a repeat. The error flag, the clock and mPassPending are set
// before the trigger, so this reset cannot wipe out anything the new pass reports.
void ScriptTable::runScript()
{
    ui->totalProgress->setValue(0);
    updateCurrentProgress(0);
    mCodeEditor->clearErrorLineRecord();
    mPassFailed = false;
    mPassClock.start();
    mPassPending = true;
    emit triggerRun();
}

// The count drops as a repeat starts, not as a pass ends; in endless mode it is left alone.
void ScriptTable::startLoopSlot()
{
    if (!ui->loopsInfBtn->isChecked())
        ui->loopBox->setValue(ui->loopBox->value() - 1);
    runScript();
}

void ScriptTable::startRunningSlot(int)
{
    emit startRunningEvent();
}

// Decides after each pass whether the run goes on. Only state 0 with repeats left, or with the
// endless button on, leads to another pass; any other state ends the run whatever the count.
void ScriptTable::stopRunningSlot(int state)
{
    mPassPending = false;
    const int loops = ui->loopBox->value();
    qInfo("%s: currentLoop: %d, state %d", "void ScriptTable::stopRunningSlot(int)", loops, state);
    if (state == 0 && (loops > 0 || ui->loopsInfBtn->isChecked())) {
        // A loop count set again while the run was ending carries the run on.
        if (!mIsRunning) {
            mIsRunning = true;
            updateButtonStatus(true);
        }
        // A pass that failed after 200 ms waits another 800 ms, which keeps a broken script in
        // endless mode from restarting without pause. A pass without an error, or one that took
        // 1000 ms or more, is followed at once.
        const qint64 passMs = mPassClock.elapsed();
        if (mPassFailed && passMs < kFailedPassIntervalMs)
            mLoopPause->start(int(kFailedPassIntervalMs - passMs));
        else
            startLoopSlot();
        return;
    }
    endRun();
}

// Checks the loop conditions again, since the count or the endless button may have changed during
// the pause.
void ScriptTable::continueLoop()
{
    if (ui->loopBox->value() > 0 || ui->loopsInfBtn->isChecked())
        startLoopSlot();
    else
        endRun();
}

// Undoes what startBtnSlot set up. mIsRunning is cleared before stopRunningEvent goes out, so
// whoever handles that signal finds the run over.
void ScriptTable::endRun()
{
    holdCopy(&mCopyRun, false);
    ui->startBtn->setIcon(QIcon(QStringLiteral(":/images/script/script_play_w.png")));
    ui->startBtn->setText(QStringLiteral("&Play"));
    ui->startBtn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_P));
    mIsRunning = false;
    emit stopRunningEvent();
    ui->loopBox->setValue(mSavedLoops);
    updateButtonStatus(false);
}

void ScriptTable::recordBtnSlot()
{
    mIsRecording = !mIsRecording;
    ui->recordBtn->setText(mIsRecording ? QStringLiteral("&R-Stp") : QStringLiteral("&Rec."));
    ui->recordBtn->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_R));
    if (mIsRecording) {
        ui->recordBtn->setIcon(QIcon(QStringLiteral(":/images/script/script_record_stop_w.png")));
        mRecorder->startRecording(recordingSnippetFolder());
        holdCopy(&mCopyRecording, true);
    } else {
        ui->recordBtn->setIcon(QIcon(QStringLiteral(":/images/script/script_record_w.png")));
        mRecorder->stopRecording();
        holdCopy(&mCopyRecording, false);
    }
    updateButtonStatus(mIsRunning);
}

QString ScriptTable::recordingSnippetFolder()
{
    const QString res = resFolder();
    // No script open: taps become clicks at their points.
    if (res.isEmpty())
        return QString();
    if (ScriptFolders::makeSnippetFolder(res))
        return res;
    // Told once, here: every tap of this recording then becomes a click at its point.
    showInfo(QStringLiteral("Unable to save resource"),
        res + QStringLiteral(" cannot be made\nTaps are recorded without snippets"));
    return QString();
}

bool ScriptTable::isRecording() const
{
    return mRecorder->isRecording();
}

void ScriptTable::recordEvent(int action, double x, double y, int code, const QString& text)
{
    mRecorder->recordEvent(action, x, y, code, text);
}

// The line goes in at the cursor, replacing any selection, so moving the cursor while recording
// moves the place of the next line.
void ScriptTable::insertRecordedLine(const QString& line)
{
    mCodeEditor->insertPlainText(line);
    mCodeEditor->autoIndent();
}

// Called on the runner's thread. One posted drain serves all lines that arrive before it runs, so
// a burst does not flood the event queue. A full queue loses its oldest line for each new one:
// 5003 lines before a drain leave 5000 queued and mLogDropped at 3.
void ScriptTable::queueRunnerLog(const QString& line)
{
    QMutexLocker lock(&mLogMutex);
    if (mLogQueue.size() >= kLogMaxLines) {
        mLogQueue.removeFirst();
        ++mLogDropped;
    }
    mLogQueue.append(line);
    if (!mLogDrainPosted) {
        mLogDrainPosted = true;
        QMetaObject::invokeMethod(this, &ScriptTable::drainRunnerLog, Qt::QueuedConnection);
    }
}

// Takes the whole queue in one swap and writes it out after the lock is released, so the runner
// does not wait for the text widget. The posted flag is cleared under the same lock as the swap: a
// line queued later posts a new drain and cannot be left behind.
void ScriptTable::drainRunnerLog()
{
    QStringList lines;
    int dropped;
    {
        QMutexLocker lock(&mLogMutex);
        lines.swap(mLogQueue);
        dropped = mLogDropped;
        mLogDropped = 0;
        mLogDrainPosted = false;
    }
    // Shown first, because the dropped lines were older than the ones kept.
    if (dropped > 0)
        updateLogWindowSlot(QStringLiteral("(%1 lines of script output dropped)").arg(dropped));
    for (const QString& line : qAsConst(lines))
        updateLogWindowSlot(line);
}

// Keeps only the newest value of each slot. The exchange returns false to the first report since
// the last flush, which posts the call; later ones just overwrite. Reports of 10, 11 and 12 before
// a flush show only 12.
void ScriptTable::queueRunnerProgress(std::atomic<int>* slot, int value)
{
    slot->store(value);
    if (!mProgressPosted.exchange(true))
        QMetaObject::invokeMethod(this, &ScriptTable::flushRunnerProgress, Qt::QueuedConnection);
}

void ScriptTable::flushRunnerProgress()
{
    // Cleared before the slots are emptied. A value stored in between is either taken below or
    // shown by the further flush it posts. With the order reversed, a value stored after the
    // exchange would find the flag still set, post nothing and stay unseen.
    mProgressPosted = false;
    // -1 marks a slot without news, so 0 still counts as progress to show.
    const int current = mPendingCurrent.exchange(-1);
    const int total = mPendingTotal.exchange(-1);
    if (current >= 0)
        updateCurrentProgress(current);
    if (total >= 0)
        updateTotalProgress(total);
}

void ScriptTable::updateLogWindowSlot(QString msg)
{
    if (!mLogWindow) {
        qInfo("mLogWindow is null");
        return;
    }
    // A click in the pane may have moved the cursor, and the text would otherwise be inserted
    // there. The time stamp is that of showing the line, not of the runner's report.
    mLogWindow->moveCursor(QTextCursor::End);
    mLogWindow->insertPlainText(
        QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss] ")) + msg
        + QLatin1Char('\n'));
    mLogWindow->moveCursor(QTextCursor::End);
}

int ScriptTable::getTotalProgressValue()
{
    return ui->totalProgress->value();
}

void ScriptTable::updateTotalProgress(int value)
{
    ui->totalProgress->setValue(value);
}

// Lets the editor move the bar forward only: at 40, a report of 30 is ignored and 55 is taken.
// Going back is left to updateTotalProgress and to the reset in runScript.
void ScriptTable::raiseTotalProgress(int value)
{
    if (getTotalProgressValue() < value)
        updateTotalProgress(value);
}

void ScriptTable::updateCurrentProgress(int value)
{
    qDebug() << "updateCurrentProgress: " << value;
    ui->currentProgress->setValue(value);
}

bool ScriptTable::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        qDebug() << "ScriptTable::" << event->type();
        holdCopy(&mCopyShown, true);
        if (mFirstShow) {
            mFirstShow = false;
            // The remembered script is tried first, and a temporary one only when it does not
            // load.
            if (!loadFile(mLastLoadScript) && !saveTempFile()) {
                // No script at all: nothing is written for one until Save or New makes one.
                mLastLoadScript.clear();
                mIsLocalTemp = false;
                updateWindowTitle(QString());
                updateButtonStatus(mIsRunning);
            }
        } else if (ui) {
            updateButtonStatus(mIsRunning);
        }
        break;
    case QEvent::Hide:
        qDebug() << "ScriptTable::" << event->type();
        holdCopy(&mCopyShown, false);
        if (mImgEditor)
            mImgEditor->hide();
        if (mSettings)
            mSettings->hide();
        break;
    case QEvent::KeyPress:
        // Gets here when the focused child has not used the key itself. close() leads to
        // closeEvent, which hides the window.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

// Closing only hides. The ignored event keeps the window alive with its text, and a run or
// recording in progress goes on; the Hide event gives back the copy held for the shown window.
void ScriptTable::closeEvent(QCloseEvent* event)
{
    qInfo("[%s]", "closeEvent");
    hide();
    setLastLoadScript();
    event->ignore();
}

void ScriptTable::changeEvent(QEvent* event)
{
    // A disabled workspace records nothing.
    if (event->type() == QEvent::EnabledChange)
        mRecorder->setEnabled(isEnabled());
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        if (mImgEditor)
            mImgEditor->hide();
        if (mSettings)
            mSettings->hide();
    }
    QMainWindow::changeEvent(event);
}

// Lets the window be dragged by any spot whose press no child takes. The pointer's distance from
// the window's corner is kept: a press at (500, 300) on a window at (420, 250) stores (80, 50),
// and a move to (510, 300) puts the window at (430, 250).
void ScriptTable::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        mIsDragging = true;
        mDragOffset = event->globalPos() - pos();
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void ScriptTable::mouseMoveEvent(QMouseEvent* event)
{
    // The button is checked as well as the flag, so the window does not follow the pointer if the
    // release never arrived here.
    if (mIsDragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPos() - mDragOffset);
    QMainWindow::mouseMoveEvent(event);
}

void ScriptTable::mouseReleaseEvent(QMouseEvent* event)
{
    mIsDragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

// Takes Tab and Backtab before the editor can act on them; Shift+Tab arrives as Backtab. Press and
// release are both consumed, so the editor never sees half a keystroke, but only the press
// indents.
bool ScriptTable::eventFilter(QObject* obj, QEvent* ev)
{
    if (obj == mCodeEditor
        && (ev->type() == QEvent::KeyPress || ev->type() == QEvent::KeyRelease)) {
        const int key = static_cast<QKeyEvent*>(ev)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // A running script's text stays as it is.
            if (ev->type() == QEvent::KeyPress && !mCodeEditor->isReadOnly())
                mCodeEditor->indentSelection(key == Qt::Key_Tab);
            ev->accept();
            return true;
        }
    }
    return QMainWindow::eventFilter(obj, ev);
}

void ScriptTable::triggerFind(bool forward)
{
    const QString text = mFindEdit->text();
    if (text.isEmpty())
        return;
    qDebug() << "triggerFind: " << text << ", forward: " << (forward ? "true" : "false");
    mCodeEditor->findText(text, forward);
}

void ScriptTable::triggerFind()
{
    triggerFind(true);
}

void ScriptTable::findForwardSlot()
{
    triggerFind(true);
}

void ScriptTable::findBackwardSlot()
{
    triggerFind(false);
}

void ScriptTable::findShortCutSlot()
{
    // With this reason QLineEdit selects its whole text, so typing replaces the previous search
    // term.
    mFindEdit->setFocus(Qt::ShortcutFocusReason);
}

void ScriptTable::commentSlot()
{
    if (!mCodeEditor->isReadOnly())
        mCodeEditor->toggleComment();
}

// Swaps the editor for a read-through copy of its text, taken at the moment of the click. The
// sizes are read before anything is shown or hidden, as a hidden pane counts 0. Exchanging the
// first two gives the new pane the height of the old: 400, 0, 100 becomes 0, 400, 100, and the log
// keeps its height.
void ScriptTable::viewBtnSlot()
{
    QList<int> sizes = mSplitter->sizes();
    if (sizes.size() == 3)
        sizes = {sizes.at(1), sizes.at(0), sizes.at(2)};
    if (ui->viewBtn->isChecked()) {
        mCodeViewer->setPlainText(mCodeEditor->toPlainText());
        mCodeViewer->show();
        mCodeEditor->hide();
        mCodeViewer->showScript();
    } else {
        mCodeEditor->show();
        mCodeViewer->hide();
    }
    mSplitter->setSizes(sizes);
}

void ScriptTable::triggerImgEditor()
{
    saveFile(QString());
    // Set at each opening, since another script may have been opened since the last one.
    mImgEditor->setSnippetFolder(resFolder());
    mImgEditor->requestUpdateImage();
    mImgEditor->show();
    mImgEditor->raise();
    mImgEditor->activateWindow();
}

// An image editor that is already visible is not raised again and just changes its picture.
void ScriptTable::loadImageSlot(QString fullPath)
{
    mImgEditor->setSnippetFolder(resFolder());
    if (!mImgEditor->isVisible()) {
        mImgEditor->show();
        mImgEditor->raise();
        mImgEditor->activateWindow();
    }
    mImgEditor->loadImage(fullPath);
}

void ScriptTable::insertImagePath(QString path)
{
    mCodeEditor->insertPlainText(path);
    // Text with a line break brings a new script line that needs indenting; a bare path lands
    // inside the line being written and leaves its indentation alone.
    if (path.contains(QLatin1Char('\n')))
        mCodeEditor->autoIndent();
    updateButtonStatus(mIsRunning);
}

// A newly saved snippet may be one the script does not use yet, and that decides whether the clean
// button is enabled.
void ScriptTable::imgEditorImgSaveSlot()
{
    updateButtonStatus(mIsRunning);
}

// An edit can change both the modified state and which images are unused, and the save and clean
// buttons depend on these.
void ScriptTable::editorContentChanged()
{
    qInfo("textChanged changed");
    updateButtonStatus(mIsRunning);
}

void ScriptTable::settingsBtnSlot()
{
    mSettings->show();
    mSettings->raise();
    mSettings->activateWindow();
}

// Hands a newly stored sensitivity to the existing recorder, so the change needs no new window.
void ScriptTable::updateRecordClickSensSlot(int value)
{
    mRecorder->setClickSensitivity(value);
}
