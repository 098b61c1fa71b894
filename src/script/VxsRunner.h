#pragma once

#include "script/VxsVerifier.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

class TouchService;

// Runs one script file on a worker thread of its own (the workspace moves it there with a
// ThreadHandler): a verify pass, which parses the whole file without running it and checks the
// snippet files it names, then, when that found nothing wrong, the run pass. It is the script
// language's host: its table turns the script's clicks, raw touches, keys, text and wheel steps
// into actions of the touch service it was handed, searches the live screen for snippets, waits
// with progress reports, prints into the log pane, reports line states and answers the stop
// poll. Snippet paths are resolved inside the script's own folder.
//
// Threads: startRunSlot and everything a run calls happen on the runner's thread;
// requestStop, isRunning, isIdle, setScriptPath and setClickJitter may be called from any thread
// (the GUI thread). Every signal is emitted on the runner's thread; connect the widgets queued.
class VxsRunner : public QObject
{
    Q_OBJECT
public:
    enum RunState {
        RUN_STATE_IDLE = 0,
        RUN_STATE_RUNNING = 1,
        RUN_STATE_STOPPING = 2,
    };

    // `touchService` carries every action of the run; without one nothing is sent.
    explicit VxsRunner(TouchService* touchService);
    ~VxsRunner() override;

    void requestStop();
    bool isRunning() const;
    bool isIdle() const;
    int runState() const;

    // The script that the next run verifies and runs.
    void setScriptPath(const QString& path);
    QString scriptPath() const;
    // The spread R of the random offset added to every replayed point: offsets of
    // ((r mod R) - R/2) thousandths of the screen; 0 sends the points as the script gives them.
    void setClickJitter(int range);
    int clickJitter() const { return mClickJitter.load(); }

    // One line into the workspace's log pane.
    void appendScriptLog(const QString& text);

signals:
    // 0 at the start of every run.
    void startRunning(int state);
    // 1 when the verify pass failed and nothing ran, 0 when the run pass ended (normally, by a
    // stop request or by a script error).
    void stopRunning(int state);
    // The wait of msleep in percent, and the whole run (100 at its end).
    void updateCurrentProgress(int value);
    void updateTotalProgress(int value);
    void updateLogWindow(const QString& message);
    // A script line's evaluation state (1 running, 2 done, 3 error with its message).
    void updateLineStatus(int line, int status, const QString& message);

public slots:
    // One run: the verify pass, then the run pass.
    void startRunSlot();

private:
    friend struct VxsRunnerHost;

    void finishRun(int state);
    // Adds the jitter to a replayed point; a point on the screen stays on it.
    void jitter(double* x, double* y) const;
    bool stopRequested() const;
    // Sleeps `ms` on the runner's thread, returning early (within one wait step) on a stop.
    void waitUnlessStopped(qint64 ms) const;

    mutable QMutex mMutex;
    RunState mRunState = RUN_STATE_IDLE;
    QString mScriptPath;
    // The folder of the script being run; snippet paths are resolved in it. Runner's thread.
    QString mScriptFolder;
    std::atomic<bool> mStopFlag {false};
    std::atomic<int> mClickJitter;
    TouchService* mTouchService;
    VxsVerifier mVerifier;
};
