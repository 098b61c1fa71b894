/*
 * Runs the script driver against a table of callbacks that write down what they are asked to do,
 * so that a test can compare a pass with a list of strings. A pass clears the shared globals,
 * points descriptors 1 and 2 at files, calls the driver, then restores the streams and appends the
 * result. Before a callback adds its entry, it moves the finished stdout lines into the same list,
 * which keeps calls and prints in order. install() has to come first, since it registers the table
 * and the error reporter.
 */
#include "ScriptTranscript.h"

#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ScriptTranscript {

namespace {

// Sends one of the process's standard streams into a file for the length of a pass.
class StreamCapture
{
public:
    explicit StreamCapture(int fd)
        : fd(fd)
    { }

    void start(const QString& path)
    {
        // Text still in the stdio buffer dates from before the pass and must leave through the old
        // descriptor, or it would land in the file.
        fflush(fd == 1 ? stdout : stderr);
        const QByteArray name = QFile::encodeName(path);
        writeFd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        readFd = ::open(name.constData(), O_RDONLY);
        saved = ::dup(fd);
        ::dup2(writeFd, fd);
        readPos = 0;
        pending.clear();
    }

    // Everything written since the last call.
    QByteArray take()
    {
        fflush(fd == 1 ? stdout : stderr);
        QByteArray out;
        char buffer[4096];
        for (;;) {
            // pread moves no file offset, so readPos alone says what was already handed out; end
            // of file and an error both end the loop.
            const ssize_t n = ::pread(readFd, buffer, sizeof buffer, readPos);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<int>(n));
            readPos += n;
        }
        return out;
    }

    void stop()
    {
        fflush(fd == 1 ? stdout : stderr);
        ::dup2(saved, fd);
        ::close(saved);
        ::close(writeFd);
    }

    void closeReader() { ::close(readFd); }

    QByteArray pending; // an unfinished line

private:
    const int fd;
    int writeFd = -1;
    int readFd = -1;
    int saved = -1;
    off_t readPos = 0;
};

StreamCapture gOut(1);
StreamCapture gErr(2);
QStringList gTranscript;
QStringList gLineStatus;
QStringList gLogs;
QByteArray gStandardError;
int gInterruptAt = 0;
int gPolls = 0;
bool gCapturing = false;

// Moves finished stdout lines into the transcript; `all` also the unfinished one.
void drainOut(bool all)
{
    if (!gCapturing)
        return;
    // Bytes are decoded only once a line is complete, so a UTF-8 character split between two reads
    // stays whole. With "ab", a newline and "cd" pending, "out ab" is added and "cd" waits for a
    // later call.
    gOut.pending += gOut.take();
    int newline;
    while ((newline = gOut.pending.indexOf('\n')) >= 0) {
        gTranscript << QStringLiteral("out ") + QString::fromUtf8(gOut.pending.left(newline));
        gOut.pending.remove(0, newline + 1);
    }
    if (all && !gOut.pending.isEmpty()) {
        gTranscript << QStringLiteral("out ") + QString::fromUtf8(gOut.pending);
        gOut.pending.clear();
    }
}

void record(const QString& entry)
{
    // Lines printed before this call come first; an unfinished one is held back and follows the
    // entry once its newline arrives.
    drainOut(false);
    gTranscript << entry;
}

QString num(double d)
{
    return QString::number(d);
}

void clickEvent(int type, double x, double y, int intervalMs)
{
    record(QStringLiteral("click %1 %2 %3 %4").arg(type).arg(num(x), num(y)).arg(intervalMs));
}

void rawEvent(int type, double x, double y)
{
    record(QStringLiteral("raw %1 %2 %3").arg(type).arg(num(x), num(y)));
}

void keyEvent(int keycode)
{
    record(QStringLiteral("key %1").arg(keycode));
}

void inputString(const char* text)
{
    record(QStringLiteral("input ") + QString::fromUtf8(text));
}

int snippetAnswer(const char* path, double* x, double* y)
{
    const QByteArray name(path);
    if (name.startsWith("missing"))
        return -1;
    if (name.startsWith("absent"))
        return 0;
    *x = 0.25;
    *y = 0.75;
    return 1;
}

int findImage(const char* path, double* x, double* y)
{
    record(QStringLiteral("find ") + QString::fromUtf8(path));
    return snippetAnswer(path, x, y);
}

int getClickPos(const char* path, double* x, double* y)
{
    record(QStringLiteral("clickpos ") + QString::fromUtf8(path));
    return snippetAnswer(path, x, y);
}

void msleep(int ms)
{
    record(QStringLiteral("msleep %1").arg(ms));
}

void print(const char* text)
{
    record(QStringLiteral("print ") + QString::fromUtf8(text));
}

bool isInterrupt()
{
    ++gPolls;
    // Polls count from 1 in each pass: with gInterruptAt at 3 the first two answer false, the
    // third and later ones true.
    return gInterruptAt > 0 && gPolls >= gInterruptAt;
}

void updateLineStatus(int line, int status)
{
    gLineStatus << QStringLiteral("%1:%2").arg(line).arg(status);
}

void wheelEvent(int direction, double x, double y)
{
    record(QStringLiteral("wheel %1 %2 %3").arg(direction).arg(num(x), num(y)));
}

void reportError(int line, const char* message)
{
    // The line number is filled in before the message is appended, so a "%1" inside the message
    // stays as it is.
    record(QStringLiteral("ERR %1 ").arg(line) + QString::fromUtf8(message));
}

const ScriptHostCallbacks kTable = {"Recorder", clickEvent, rawEvent, keyEvent, inputString,
    findImage, getClickPos, msleep, print, isInterrupt, updateLineStatus, wheelEvent};

QMutex gLogMutex;

void keepLog(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Indexed by QtMsgType, whose values run debug 0, warning 1, critical 2, fatal 3, info 4.
    // Nothing is printed here, so log text does not mix with the captured standard error.
    static const char* const levels[] = {"debug", "warning", "critical", "fatal", "info"};
    if (type == QtDebugMsg)
        return;
    QMutexLocker lock(&gLogMutex);
    gLogs << QString::fromLatin1(levels[type]) + QLatin1Char(' ') + text;
}

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QStringList pass(const char* path, bool verify)
{
    gTranscript.clear();
    gLineStatus.clear();
    clearLogLines();
    gPolls = 0;
    gOut.start(workDir().filePath(QStringLiteral("stdout")));
    gErr.start(workDir().filePath(QStringLiteral("stderr")));
    gCapturing = true;
    const int result = verify ? verifyScriptFile(path) : runScriptFile(path);
    // The rest of stdout, even without a newline, is taken while the reader is open and before the
    // result is appended, so the result is the last entry.
    drainOut(true);
    gCapturing = false;
    gStandardError = gErr.take();
    gOut.stop();
    gErr.stop();
    gOut.closeReader();
    gErr.closeReader();
    gTranscript << QStringLiteral("%1 %2").arg(verify ? 'V' : 'R').arg(result);
    return gTranscript;
}

QByteArray writeScript(const QByteArray& script)
{
    // Each script overwrites the same file; it is closed, and so flushed, when this function
    // returns, before the pass starts.
    const QString path = workDir().filePath(QStringLiteral("script.vxs"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(script) != script.size())
        qFatal("cannot write %s", qPrintable(path));
    return QFile::encodeName(path);
}

} // namespace

void install()
{
    setParserCallbacks(&kTable);
    setScriptErrorReporter(reportError);
    qInstallMessageHandler(keepLog);
}

QStringList verify(const QByteArray& script)
{
    // The temporary path lives until the end of this full expression, so the pointer stays valid
    // for the whole pass.
    return verifyPath(writeScript(script).constData());
}

QStringList run(const QByteArray& script)
{
    return runPath(writeScript(script).constData());
}

QStringList verifyPath(const char* path)
{
    return pass(path, true);
}

QStringList runPath(const char* path)
{
    return pass(path, false);
}

void setInterruptAt(int poll)
{
    gInterruptAt = poll;
}

int interruptPolls()
{
    return gPolls;
}

QString lineStatus()
{
    return gLineStatus.join(QLatin1Char(' '));
}

QByteArray standardError()
{
    return gStandardError;
}

QStringList logLines()
{
    QMutexLocker lock(&gLogMutex);
    return gLogs;
}

void clearLogLines()
{
    QMutexLocker lock(&gLogMutex);
    gLogs.clear();
}

QByteArray expectedStandardError(const QStringList& transcript)
{
    // The dot also matches a newline, so a message of several lines is taken whole. "ERR 3 bad
    // name" gives "[Line: 3]: error: bad name" and a newline, while other entries are skipped.
    static const QRegularExpression error(
        QStringLiteral("^ERR (\\d+) (.*)$"), QRegularExpression::DotMatchesEverythingOption);
    QByteArray out;
    for (const QString& entry : transcript) {
        const QRegularExpressionMatch m = error.match(entry);
        if (m.hasMatch())
            out += "[Line: " + m.captured(1).toUtf8() + "]: error: " + m.captured(2).toUtf8()
                + '\n';
    }
    return out;
}

} // namespace ScriptTranscript
