/*
 * Runs a script in two parses on the runner's thread, swapping the table of host functions between
 * them. startRunSlot publishes the runner in gActive, lets the verifier parse the file and, if
 * that passes, installs the VxsRunnerHost table and parses again for real. The static table
 * functions carry no object, so they find their runner through gActive. State and path are shared
 * with other threads under mMutex, while the stop flag and the jitter range are atomics. finishRun
 * returns the runner to idle on both ways out.
 */
#include "script/VxsRunner.h"

#include "core/Settings.h"
#include "script/ImageUtils.h"
#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"
#include "session/TouchProtocol.h"
#include "session/TouchService.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// The runner whose run is under way; the host entries and the error reporter act for it. One
// parse at a time in the process, always on that runner's thread.
std::atomic<VxsRunner*> gActive {nullptr};

// A click's pause after its touch up, and a raw touch's after it was sent.
constexpr int kClickPauseMs = 100;
constexpr int kRawEventPauseMs = 10;
// msleep reports progress and looks at the stop flag at least this often.
constexpr int kSleepStepMs = 50;
// With more than this left, msleep takes one step of 50 ms; otherwise it sleeps the rest in one
// go, so 180 ms becomes 50, 50 and 80.
constexpr int kSleepStepThresholdMs = 100;

// Zero and negative times return at once: cast to unsigned long, a negative one would become an
// enormous sleep.
void sleepMs(qint64 ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

// The runner's table ("VxsRunner"): plain functions, as the script language calls them.
struct VxsRunnerHost
{
    static void click(int type, double x, double y, int intervalMs)
    {
        VxsRunner* runner = gActive.load();
        if (!runner)
            return;
        // Only a point with both coordinates negative becomes (0, 0); (-1, 0.5) goes on unchanged.
        if (x < 0 && y < 0) {
            x = 0;
            y = 0;
        }
        // A double click presses twice, the second time from the first press's point.
        const int presses = type == 1 ? 2 : 1;
        for (int i = 0; i < presses; ++i) {
            runner->jitter(&x, &y);
            qInfo("dispatchParserClickEvent: [%d] %f, %f", TOUCH_ACTION_DOWN, x, y);
            send(runner, TOUCH_ACTION_DOWN, x, y, TouchCode::Mouse);
            // A stop (or the thread's end) cuts the hold short, but the touch is always
            // released: a long hold must not keep the program from closing.
            runner->waitUnlessStopped(intervalMs);
            qInfo("dispatchParserClickEvent: [%d] %f, %f", TOUCH_ACTION_UP, x, y);
            send(runner, TOUCH_ACTION_UP, x, y, TouchCode::Mouse);
            // Tested after the release, so a stop during the first hold of a double click only
            // drops the second press.
            if (runner->stopRequested())
                return;
            sleepMs(kClickPauseMs);
        }
    }

    // Sends a single touch step, so the script must pair downs and ups itself. Each step gets its
    // own random offset: a down and an up at the same point can land slightly apart.
    static void rawEvent(int type, double x, double y)
    {
        VxsRunner* runner = gActive.load();
        if (!runner)
            return;
        if (x < 0 && y < 0) {
            x = 0;
            y = 0;
        }
        const int action = type == 5 ? TOUCH_ACTION_UP
            : type == 6              ? TOUCH_ACTION_MOVE
                                     : TOUCH_ACTION_DOWN;
        runner->jitter(&x, &y);
        qDebug("dispatchParserRawEvent: [%d] %f, %f", action, x, y);
        send(runner, action, x, y, TouchCode::ScriptRaw);
        sleepMs(kRawEventPauseMs);
    }

    static void key(int keycode)
    {
        VxsRunner* runner = gActive.load();
        if (!runner || !runner->mTouchService)
            return;
        qInfo("dispatchParserKeyEvent: [%d]", keycode);
        runner->mTouchService->sendTouchAction(TOUCH_ACTION_DOWN, -1, -1, keycode, QString());
        runner->mTouchService->sendTouchAction(TOUCH_ACTION_UP, -1, -1, keycode, QString());
    }

    static void inputString(const char* text)
    {
        VxsRunner* runner = gActive.load();
        if (!runner || !runner->mTouchService)
            return;
        const QString decoded = QString::fromUtf8(text);
        // Scripts type passwords too: the log keeps the length only.
        qInfo("dispatchParserInputEvent: [%d characters]", int(decoded.size()));
        runner->mTouchService->sendTouchAction(TOUCH_ACTION_TEXT, -1, -1, TouchCode::Text, decoded);
    }

    // Answers 0 both when the path does not resolve and when nothing is found; getClickPos reports
    // failure as -1 instead.
    static int findImage(const char* path, double* x, double* y)
    {
        VxsRunner* runner = gActive.load();
        if (!runner)
            return 0;
        qInfo("calling searchImage with given path %s", path);
        const QString full
            = ImageUtils::resolveSnippetPath(runner->mScriptFolder, QString::fromUtf8(path));
        if (full.isEmpty())
            return 0;
        qInfo("calling searchImage with path %s", qUtf8Printable(full));
        return ImageUtils::findSnippet(full, x, y) ? 1 : 0;
    }

    static int getClickPos(const char* path, double* x, double* y)
    {
        VxsRunner* runner = gActive.load();
        if (!runner)
            return -1;
        const QString full
            = ImageUtils::resolveSnippetPath(runner->mScriptFolder, QString::fromUtf8(path));
        if (full.isEmpty() || !ImageUtils::snippetClickPos(full, x, y))
            return -1;
        return 1;
    }

    static void msleep(int ms)
    {
        VxsRunner* runner = gActive.load();
        if (!runner)
            return;
        QElapsedTimer timer;
        timer.start();
        emit runner->updateCurrentProgress(0);
        for (;;) {
            const qint64 elapsed = timer.elapsed();
            if (elapsed >= ms || runner->stopRequested())
                break;
            // A wait of 0 or less has already left the loop, so the division is defined. The
            // result stays within 0 to 99: 150 of 400 ms gives 37.
            emit runner->updateCurrentProgress(int(elapsed * 100 / ms));
            const qint64 remaining = ms - elapsed;
            sleepMs(remaining > kSleepStepThresholdMs ? kSleepStepMs : remaining);
        }
        emit runner->updateCurrentProgress(100);
    }

    static void print(const char* text)
    {
        if (VxsRunner* runner = gActive.load())
            runner->appendScriptLog(QString::fromUtf8(text));
    }

    static bool isInterrupt()
    {
        VxsRunner* runner = gActive.load();
        return !runner || runner->stopRequested();
    }

    static void lineStatus(int line, int status)
    {
        if (VxsRunner* runner = gActive.load())
            emit runner->updateLineStatus(line, status, QString());
    }

    // Direction 0 scrolls up, any other value down. Unlike click, it logs the point before the
    // jitter and leaves a negative point as it is.
    static void wheel(int direction, double x, double y)
    {
        VxsRunner* runner = gActive.load();
        if (!runner)
            return;
        qInfo("dispatchParserWheelEvent: [%d] %f, %f", direction, x, y);
        runner->jitter(&x, &y);
        send(runner, direction != 0 ? TOUCH_ACTION_SCROLL_DOWN : TOUCH_ACTION_SCROLL_UP, x, y,
            TouchCode::Wheel);
    }

    // The language's diagnostics (it has logged them): the log pane's line and the red line.
    static void reportError(int line, const char* message)
    {
        VxsRunner* runner = gActive.load();
        if (!runner)
            return;
        const QString text = QString::fromUtf8(message);
        emit runner->updateLogWindow(
            QStringLiteral("[Line: %1]: %2").arg(QString::number(line), text));
        emit runner->updateLineStatus(line, LINE_STATUS_ERROR, text);
    }

private:
    // Without a touch service the action is dropped here, while the script's searches and waits go
    // on as usual.
    static void send(VxsRunner* runner, int action, double x, double y, int code)
    {
        if (runner->mTouchService)
            runner->mTouchService->sendTouchByRatioText(action, x, y, code, QString());
    }
};

namespace {

// Filled by position, so the order must match the fields of ScriptHostCallbacks. Swapping
// findImage with getClickPos, or inputString with print, would still compile because their
// signatures are equal.
const ScriptHostCallbacks kRunnerTable
    = {"VxsRunner", VxsRunnerHost::click, VxsRunnerHost::rawEvent, VxsRunnerHost::key,
        VxsRunnerHost::inputString, VxsRunnerHost::findImage, VxsRunnerHost::getClickPos,
        VxsRunnerHost::msleep, VxsRunnerHost::print, VxsRunnerHost::isInterrupt,
        VxsRunnerHost::lineStatus, VxsRunnerHost::wheel};

} // namespace

VxsRunner::VxsRunner(TouchService* touchService)
    : mClickJitter(Settings::Default::ScriptReplayRandomOffset)
    , mTouchService(touchService)
{ }

VxsRunner::~VxsRunner()
{
    qInfo("%s", "virtual VxsRunner::~VxsRunner()");
    // The exchange clears gActive only if it still points to this runner, leaving another runner's
    // entry alone.
    VxsRunner* self = this;
    gActive.compare_exchange_strong(self, nullptr);
}

// An idle runner ignores the request; otherwise it would sit in the stopping state with no
// finishRun to take it out. State and flag change under one lock, so they cannot interleave with
// the reset in startRunSlot.
void VxsRunner::requestStop()
{
    QMutexLocker lock(&mMutex);
    if (mRunState == RUN_STATE_IDLE)
        return;
    mRunState = RUN_STATE_STOPPING;
    mStopFlag = true;
}

// False while a stop is pending, too: use isIdle to learn whether the run is over.
bool VxsRunner::isRunning() const
{
    QMutexLocker lock(&mMutex);
    return mRunState == RUN_STATE_RUNNING;
}

bool VxsRunner::isIdle() const
{
    QMutexLocker lock(&mMutex);
    return mRunState == RUN_STATE_IDLE;
}

int VxsRunner::runState() const
{
    QMutexLocker lock(&mMutex);
    return mRunState;
}

void VxsRunner::setScriptPath(const QString& path)
{
    QMutexLocker lock(&mMutex);
    mScriptPath = path;
}

QString VxsRunner::scriptPath() const
{
    QMutexLocker lock(&mMutex);
    return mScriptPath;
}

void VxsRunner::setClickJitter(int range)
{
    mClickJitter = range;
}

void VxsRunner::appendScriptLog(const QString& text)
{
    emit updateLogWindow(text);
}

void VxsRunner::waitUnlessStopped(qint64 ms) const
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 remaining = ms - timer.elapsed();
        if (remaining <= 0 || stopRequested())
            return;
        sleepMs(qMin<qint64>(remaining, kSleepStepMs));
    }
}

// Call it on the runner's thread only: the interruption test asks whichever thread is calling.
bool VxsRunner::stopRequested() const
{
    // Ending the runner's thread (the program closing) stops a run as a stop request does.
    return mStopFlag.load() || QThread::currentThread()->isInterruptionRequested();
}

void VxsRunner::jitter(double* x, double* y) const
{
    // For a range of 5 and a non-negative random number, the offset runs from -0.002 to 0.002; for
    // 4, from -0.002 to 0.001. A range of 0 must leave first, as the remainder would divide by
    // zero.
    const int range = mClickJitter.load();
    if (range == 0)
        return;
    // Each coordinate is moved on its own. 0.999 moved by 0.002 is held at 1.0, but one that
    // starts outside 0 to 1 is not held, since that would pull it onto the edge.
    for (double* value : {x, y}) {
        const double moved = *value + ((script_rand() % range) - range / 2) * 0.001;
        // The offset never takes a point across the screen's edge.
        *value = *value >= 0.0 && *value <= 1.0 ? qBound(0.0, moved, 1.0) : moved;
    }
}

void VxsRunner::startRunSlot()
{
    qInfo("%s trigger", "void VxsRunner::startRunSlot()");
    QString path;
    {
        QMutexLocker lock(&mMutex);
        mRunState = RUN_STATE_RUNNING;
        // Cleared here, before the verify pass, so that a stop pressed during that pass stops
        // the run pass too.
        mStopFlag = false;
        path = mScriptPath;
    }
    emit startRunning(0);

    // The script language opens files by their local 8-bit name.
    const QByteArray localPath = QFile::encodeName(path);
    mScriptFolder = QFileInfo(path).path();
    // Set before either pass: the verifier's table does not use it, but reportError does, so
    // errors of the verify pass reach the log pane.
    gActive = this;
    setScriptErrorReporter(VxsRunnerHost::reportError);

    setParserCallbacks(VxsVerifier::callbacks());
    const bool failed = mVerifier.verify(localPath, mScriptFolder);
    qInfo("VxsVerifier:parseResult: %d", failed ? 1 : 0);
    appendScriptLog(QStringLiteral("=== Start running ==="));
    if (failed) {
        appendScriptLog(QStringLiteral("Verify Fail, please check error log"));
        finishRun(1);
        return;
    }

    // From here the script's calls act for real. This table stays installed after the run, when
    // the cleared gActive keeps its functions from acting.
    setParserCallbacks(&kRunnerTable);
    const int result = runScriptFile(localPath.constData());
    qInfo("VxsRunner:parseResult:%d", result);
    appendScriptLog(QStringLiteral("=== End running ==="));
    emit updateTotalProgress(100);
    finishRun(0);
}

// Idle is set and gActive cleared before the signal, so a receiver that asks isIdle at once may
// start another run.
void VxsRunner::finishRun(int state)
{
    {
        QMutexLocker lock(&mMutex);
        qDebug() << "Current runState is: " << mRunState;
        mRunState = RUN_STATE_IDLE;
    }
    gActive = nullptr;
    emit stopRunning(state);
}
