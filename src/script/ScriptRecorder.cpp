/*
 * Queues the actions sent to the phone, with the pauses between them, and turns them oldest first
 * into lines of script text. receiveEvent fills the queue and raises mPending once it may be read;
 * takeScriptLine takes one entry per call and lowers mPending when it finds the queue empty. A
 * touch down alone does not raise it, because only a later event can tell a tap from a press. That
 * verdict travels in mUseImage, so lines should be taken only while hasPending is true.
 */
#include "script/ScriptRecorder.h"

#include "core/Settings.h"
#include "script/ImageUtils.h"
#include "session/TouchProtocol.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <limits>

namespace {

// Points are tested with their fractions truncated toward zero: only keys and texts (-1) fall
// below 0.
bool hasNoPoint(double x, double y)
{
    // A point at -0.4 truncates to 0 and still counts as a point; -1 does not.
    return int(x) < 0 || int(y) < 0;
}

} // namespace

ScriptRecorder::ScriptRecorder(SnippetWriter::Grab grab)
    : mSnippets(std::make_unique<SnippetWriter>(std::move(grab)))
{
    setClickSensitivity(
        Settings::value(Settings::Key::ScriptRecordSens, Settings::Default::ScriptRecordSens)
            .toInt());
}

ScriptRecorder::~ScriptRecorder() = default;

void ScriptRecorder::start()
{
    // 0 also means that no event has come yet, so the wait before the first action is not recorded
    // as a pause.
    mLastElapsed = 0;
    mDownTime = 0;
    mUseImage = false;
    mPending = false;
    mTimer.start();
}

void ScriptRecorder::setClickSensitivity(int value)
{
    // The setting counts tens of milliseconds: 30 becomes 300 ms.
    mClickSensitivity = value * 10;
}

qint64 ScriptRecorder::elapsed() const
{
    return mTimer.isValid() ? mTimer.elapsed() : 0;
}

void ScriptRecorder::receiveEvent(int action, double x, double y, int code, const QString& text)
{
    const qint64 now = elapsed();
    const qint64 pause = mLastElapsed > 0 ? now - mLastElapsed : 0;
    mLastElapsed = now;

    Event event;
    event.action = action;
    event.x = x;
    event.y = y;
    event.code = code;
    event.text = text;
    // With a sensitivity of 300, a pause of 300 ms gets an entry and one of 299 does not, unless
    // earlier events are still waiting to be read. The entry is queued ahead of its event, so the
    // msleep line comes first.
    if (mClickSensitivity <= pause || mPending) {
        Event wait = event;
        wait.action = kPauseAction;
        wait.elapsed = int(qMin<qint64>(pause, std::numeric_limits<int>::max()));
        mEvents.enqueue(wait);
    }

    // Tested before the touch actions, so a key's down, which has no point, neither sets mDownTime
    // nor takes a still.
    if (action >= kTouchActionFirstSpecial || hasNoPoint(x, y)) {
        mPending = true;
    } else if (action == TOUCH_ACTION_UP) {
        mPending = true;
        // Down at 1000 and up at 1100 with a sensitivity of 300 is a tap, giving one click line.
        // Up at 1500 is not: the queue then holds down, a pause of 500 and up, which become press,
        // msleep and release.
        mUseImage = now - mDownTime < mClickSensitivity;
    } else if (action == TOUCH_ACTION_DOWN) {
        // A down waits in the queue until the next event shows whether it was a tap.
        mDownTime = now;
        // Taken at the down, since the screen may already have changed when the up arrives.
        mDownStill = mSnippets->takeStill();
    } else if (action == TOUCH_ACTION_MOVE) {
        mPending = true;
        // Rules out a tap for the coming up: with 300 this is -301, so now - mDownTime is at least
        // 301 and never below 300.
        mDownTime = -mClickSensitivity - 1;
    } else {
        // Such an action does not raise mPending; it waits in the queue and later comes out
        // through the default case of takeScriptLine.
        qWarning("Receive wired event %d, %f, %f, elapse: %d, mUseImage %d, keycode %d", action, x,
            y, int(pause), int(mUseImage), code);
    }
    mEvents.enqueue(event);
}

QString ScriptRecorder::takeScriptLine()
{
    // A caller looping on hasPending therefore makes one last call that returns an empty string.
    if (mEvents.isEmpty()) {
        mPending = false;
        return QString();
    }
    const Event event = mEvents.dequeue();
    const int action = event.action;

    if (action == kPauseAction)
        return QStringLiteral("msleep(%1);\n").arg(event.elapsed);
    if (hasNoPoint(event.x, event.y) && action == TOUCH_ACTION_DOWN)
        return QStringLiteral("keycode(%1);\n").arg(event.code);
    // A key's up gives no line, because the keycode line written for its down stands for press and
    // release together.
    if (hasNoPoint(event.x, event.y) && action < kTouchActionFirstSpecial)
        return QString();
    if (action == TOUCH_ACTION_SCROLL_UP || action == TOUCH_ACTION_SCROLL_DOWN) {
        return QStringLiteral("wheel(%1, pos(%2, %3));\n")
            .arg(action == TOUCH_ACTION_SCROLL_UP ? 0 : 1)
            .arg(number(event.x), number(event.y));
    }
    if (action == TOUCH_ACTION_TEXT)
        return inputLines(event.text);
    if (action >= kTouchActionFirstSpecial)
        return QString();

    switch (action) {
    case TOUCH_ACTION_DOWN:
        if (mUseImage)
            return snippetClick(event);
        return QStringLiteral("press(pos(%1, %2));\n").arg(number(event.x), number(event.y));
    case TOUCH_ACTION_UP:
        // The click line stands for the whole tap. Clearing the flag here keeps it from turning a
        // later down into a click before that down's own up has been judged.
        if (mUseImage) {
            mUseImage = false;
            return QString();
        }
        qInfo("release string");
        return QStringLiteral("release(pos(%1, %2));\n").arg(number(event.x), number(event.y));
    case TOUCH_ACTION_MOVE:
        return QStringLiteral("move(pos(%1, %2));\n").arg(number(event.x), number(event.y));
    default:
        return QStringLiteral("// Unsupported action %1 keycode %2\n").arg(action).arg(event.code);
    }
}

QString ScriptRecorder::snippetClick(const Event& event)
{
    // Built first because both ways out without a snippet return it.
    const QString point
        = QStringLiteral("click(pos(%1, %2));\n").arg(number(event.x), number(event.y));
    // Without a folder for snippets (it could not be made) a tap is a click at its point.
    if (mSnippetFolder.isEmpty())
        return point;
    const QString name = ImageUtils::timestampFileName(mSnippetFolder);
    // The snippet is cut and written after the line is given: a write that fails then shows when
    // the script is verified. One the writer cannot take any more is recorded as a click at the
    // point, which needs no file.
    if (!mSnippets->write(mDownStill, name, event.x, event.y))
        return point;
    return QStringLiteral("click(%1);\n").arg(textLiteral(getRelativePath(name)));
}

void ScriptRecorder::finishSnippets()
{
    mSnippets->finish();
}

int ScriptRecorder::waitingSnippets() const
{
    return mSnippets->waiting();
}

QString ScriptRecorder::inputLines(const QString& text)
{
    // A text literal ends at its line, so each line of the text is typed by a line of its own.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList parts = text.split(lineBreak);
    QString lines;
    for (const QString& part : parts) {
        // Blank lines within a longer text are skipped, so "a", an empty line and "b" give two
        // input lines; a text that is empty as a whole still gives one.
        if (part.isEmpty() && parts.size() > 1)
            continue;
        lines += QStringLiteral("input(%1);\n").arg(textLiteral(part));
    }
    return lines;
}

QString ScriptRecorder::getRelativePath(const QString& path)
{
    const QFileInfo info(path);
    // For /s/demo/res/1.png this gives res/1.png where the separator is a slash.
    const QString relative = info.dir().dirName() + QDir::separator() + info.fileName();
    qInfo("getRelativePath: %s", qUtf8Printable(relative));
    return relative;
}

QString ScriptRecorder::textLiteral(const QString& text)
{
    QString body = text;
    body.replace(QLatin1Char('"'), QLatin1String("\\\""));
    // Checked after the quotes are replaced: a text ending in a quote now ends in \" and needs no
    // blank, while one ending in a bare backslash would otherwise swallow the closing quote.
    if (body.endsWith(QLatin1Char('\\')))
        body += QLatin1Char(' ');
    return QLatin1Char('"') + body + QLatin1Char('"');
}

QString ScriptRecorder::number(double value)
{
    const QString text = QString::number(value, 'g', 6);
    if (!text.contains(QLatin1Char('e')))
        return text;
    // 0.00005 comes out of the first form as 5e-05; here it is 0.000050, and chopping zeros leaves
    // 0.00005. For 2000000 the chopping stops at the point, so the zeros before it survive and
    // only the point goes.
    QString fixed = QString::number(value, 'f', 6);
    while (fixed.endsWith(QLatin1Char('0')))
        fixed.chop(1);
    if (fixed.endsWith(QLatin1Char('.')))
        fixed.chop(1);
    return fixed;
}
