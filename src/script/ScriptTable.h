#pragma once

#include "script/FileStamp.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <atomic>

class CodeEditor;
class CodeViewer;
class DispatchService;
class ImgEditor;
class MyHighLighter;
class QLineEdit;
class QShortcut;
class QSplitter;
class QTextEdit;
class QTimer;
class ScriptRecordHook;
class ScriptSettings;
class ThreadHandler;
class TouchService;
class VxsRunner;

namespace Ui {
class ScriptTableWidget;
}

// The script workspace window: the user writes, records, views, runs and loops scripts here.
// Tool buttons, the find bar, the loop controls and two progress bars stand at the top, the code
// editor (or in its place the viewer) above a log pane in the middle, the last file operation's
// result at the bottom. It owns the runner, which it moves into a thread of its own, the
// recorder's hook, the snippet editor and the settings dialog, and it keeps the current script
// on disk (ScriptTableFiles.cpp): a temporary one below the workspace's ".tmp_vxs" folder until
// the user saves it elsewhere.
//
// One window per pass of the application loop. GUI thread, except what the runner reaches from
// its own thread: its signals, which arrive queued or are gathered under a lock and shown by
// the GUI thread at a bounded pace (log lines, progress, line states), updateLineStatus and
// workPath (which changes only while no script runs).
class ScriptTable : public QMainWindow
{
    Q_OBJECT
public:
    static ScriptTable* getInstance();
    static void releaseInstance();

    // Builds the window, placed beside `mainWindow` (which may be null). `touchService` carries
    // the runner's actions to the phone; the window switches the decoder's frame copies through
    // `dispatch` while it is shown, runs or records. Either may be null.
    void init(QWidget* mainWindow, TouchService* touchService, DispatchService* dispatch);
    void stopScript();
    bool selectWorkspace();
    // One input event for the recorder, from any thread; its lines reach the editor on the GUI
    // thread.
    void recordEvent(int action, double x, double y, int code, const QString& text);
    // A line state for the editor, from any thread.
    static void updateLineStatus(int line, int status, const char* message);

    bool isRecording() const;
    bool isRunningScript() const { return mIsRunning; }
    // What the touch and text services hand every action to while recording.
    ScriptRecordHook* recordHook() const { return mRecorder; }
    QString workPath() const { return mWorkPath; }
    QString lastLoadScript() const { return mLastLoadScript; }
    bool isLocalTemp() const { return mIsLocalTemp; }
    QString tempFolder() const { return mTempFolder; }
    // Frame copies the window holds now (shown, a run, recording).
    int heldFrameCopies() const { return int(mCopyShown) + int(mCopyRun) + int(mCopyRecording); }

    CodeEditor* codeEditor() const { return mCodeEditor; }
    CodeViewer* codeViewer() const { return mCodeViewer; }
    QTextEdit* logWindow() const { return mLogWindow; }
    ImgEditor* imgEditor() const { return mImgEditor; }
    ScriptSettings* settingsDialog() const { return mSettings; }
    VxsRunner* runner() const { return mRunner; }

    // Files (ScriptTableFiles.cpp).
    QString getWorkspace() const;
    void setWorkspace(const QString& path);
    bool isAccessible(const QString& path);
    QString folderOf() const;
    QString resFolder() const;
    void setWorkPath(const QString& path);
    void updateWindowTitle(const QString& path);
    // Writes the editor's text into the existing script file `path` (empty: the current one).
    // `always` is the user's own Save; the writes that come with Play, Img. and closing leave
    // alone a file that is still the one read or last written while the text is unchanged.
    bool saveFile(const QString& path, bool always = false);
    // Makes `path` the current script; a file that cannot be read whole is refused with a box
    // and changes nothing.
    bool loadFile(const QString& path);
    // Makes a new empty temporary script the current one; when it cannot be made a box says why
    // and nothing changes.
    bool saveTempFile();
    // Removes every temporary script that no running copy of the program holds.
    void removeFolder();
    bool hasUnusedImages() const;
    void setLastLoadScript();
    // `isStart`: a run is in progress. Callers pass the window's own run state, which spans
    // every pass and the pauses between them, never the runner's, which is idle in a pause.
    void updateButtonStatus(bool isStart);

signals:
    void triggerRun();
    void emitUpdateCurrentProgress(int value);
    void emitUpdateTotalProgress(int value);
    void updateLogWindow(QString msg);
    void startRunningEvent();
    void stopRunningEvent();

public slots:
    void recordBtnSlot();
    bool saveBtnSlot();
    void loadFileSlot();
    void startBtnSlot();
    void newBtnSlot();
    void startLoopSlot();
    void viewBtnSlot();
    void cleanBtnSlot();
    void loopsInfBtnSlot(bool checked);
    void settingsBtnSlot();
    void triggerImgEditor();
    void updateRecordClickSensSlot(int value);
    int getTotalProgressValue();
    void updateTotalProgress(int value);
    void updateCurrentProgress(int value);
    void insertImagePath(QString path);
    void imgEditorImgSaveSlot();
    void startRunningSlot(int state);
    void stopRunningSlot(int state);
    void updateLogWindowSlot(QString msg);
    void editorContentChanged();
    void commentSlot();
    void loadImageSlot(QString fullPath);
    void findShortCutSlot();
    void findForwardSlot();
    void findBackwardSlot();
    void triggerFind(bool forward);
    void triggerFind();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ScriptTable();
    ~ScriptTable() override;

    void runScript();
    void continueLoop();
    void endRun();
    void holdCopy(bool* held, bool on);
    void insertRecordedLine(const QString& line);
    void raiseTotalProgress(int value);
    // What the runner reports from its thread, gathered for the GUI thread.
    void queueRunnerLog(const QString& line);
    void drainRunnerLog();
    void queueRunnerProgress(std::atomic<int>* slot, int value);
    void flushRunnerProgress();
    void refuseSave(const QString& title, const QString& text);
    // Save of a temporary script (or of none): a new folder of its own, the snippets moved there.
    bool saveUnderName();
    // Whether the current script may be replaced: asks when Save has something to keep.
    bool confirmDiscard();
    // A new empty temporary script, held for this copy, with its "res" folder; its path, or
    // empty with the reason in `error`.
    QString makeTempScript(QString* error);
    // Makes the empty script file `path`, which is not there yet; says why when it cannot.
    bool createScriptFile(const QString& path);
    // The whole of `text` as the script file at `path`, which exists; `stamp` then tells it.
    bool writeScript(const QString& path, const QString& text, FileStamp* stamp);
    bool readScript(const QString& path, QString* text, FileStamp* stamp, QString* error);
    void markSaved(const QString& path, const QString& text, const FileStamp& stamp);
    // The folder for the snippets of a recording, made when missing; empty when it cannot be.
    QString recordingSnippetFolder();
    // A box that leaves the handler running on; while the window is torn down, only a log line.
    void showInfo(const QString& title, const QString& text);
    void saveFailed(const QString& path, const QString& error);

    VxsRunner* mRunner = nullptr;
    ThreadHandler* mThreadHandler = nullptr;
    bool mIsRecording = false;
    bool mIsRunning = false;
    Ui::ScriptTableWidget* ui = nullptr;
    bool mFirstShow = false;
    CodeEditor* mCodeEditor = nullptr;
    QTextEdit* mLogWindow = nullptr;
    QString mWorkPath;
    ImgEditor* mImgEditor = nullptr;
    ScriptRecordHook* mRecorder = nullptr;
    bool mIsDragging = false;
    QPoint mDragOffset;
    bool mIsLocalTemp = false;
    QString mTempFolder;
    QString mLastLoadScript;
    // The editor's text as it was last loaded from or written to mLastLoadScript, and that file
    // as it was then: a file whose text the user did not change is not written back by the
    // automatic writes while it is still that file (it may not even be UTF-8).
    QString mFileText;
    FileStamp mFileStamp;
    // Set by the destructor: nothing may be asked then.
    bool mTearingDown = false;
    // Boxes shown and not yet closed; they go with the window.
    QList<QPointer<QWidget>> mBoxes;
    MyHighLighter* mHighLighter = nullptr;
    MyHighLighter* mViewerHighLighter = nullptr;
    QShortcut* mCommentShortcut = nullptr;
    QShortcut* mFindShortcut = nullptr;
    QShortcut* mFindNextShortcut = nullptr;
    QShortcut* mFindPreviousShortcut = nullptr;
    CodeViewer* mCodeViewer = nullptr;
    QSplitter* mSplitter = nullptr;
    QLineEdit* mFindEdit = nullptr;
    int mSavedLoops = 0;
    ScriptSettings* mSettings = nullptr;

    DispatchService* mDispatch = nullptr;
    bool mCopyShown = false;
    bool mCopyRun = false;
    bool mCopyRecording = false;

    // A pass asked of the runner whose end it has not reported yet: Play then only asks for a
    // stop, so a late report is never taken for the end of a new run.
    bool mPassPending = false;
    // A pass that fails at once under looping is not repeated at full speed.
    std::atomic<bool> mPassFailed {false};
    QElapsedTimer mPassClock;
    QTimer* mLoopPause = nullptr;

    QMutex mLogMutex;
    QStringList mLogQueue;
    int mLogDropped = 0;
    bool mLogDrainPosted = false;
    std::atomic<int> mPendingCurrent {-1};
    std::atomic<int> mPendingTotal {-1};
    std::atomic<bool> mProgressPosted {false};
};
