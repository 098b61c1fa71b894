/*
 * Runs a peer script as a child process and turns the lines of its standard output into a growing
 * list of events. readStdout() appends each JSON object to mEvents and emits eventReceived, which
 * wakes a waitFor() sitting in its own event loop to search on from mCursor. Stderr, and stdout
 * lines that are not JSON objects, go to a bounded log that dumpStderr() prints when start() or
 * stop() finds a failure. stop() moves from asking to force, and reads what is left of the output
 * before it judges the run.
 */
#include "PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>
#include <QtTest>
#include <cstdio>

namespace {

// Bounds on what a misbehaving peer can make the test hold in memory.
constexpr int kMaxLine = 16 * 1024 * 1024;
constexpr int kMaxStderrLines = 4000;

void printPeerLine(const QByteArray& line)
{
    std::fprintf(stderr, "[peer] %s\n", line.constData());
    std::fflush(stderr);
}

// The peers need only the system's interpreter and the Debian modules the set-up installs; a
// python3 earlier on PATH (a version manager's shim) can take seconds to start under load.
QString pythonInterpreter()
{
    static const QString path = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
        ? QStringLiteral("/usr/bin/python3")
        : QStringLiteral("python3");
    return path;
}

} // namespace

PeerProcess::PeerProcess(
    const QString& script, const QStringList& args, const QString& netns, QObject* parent)
    : QObject(parent)
    , mVerbose(!qEnvironmentVariableIsEmpty("VX_PEER_VERBOSE"))
{
    mScript = QFileInfo(script).isAbsolute() ? script
                                             : QDir(QStringLiteral(VX_PEERS_DIR)).filePath(script);
    QStringList command {pythonInterpreter(), mScript};
    command += args;
    if (!netns.isEmpty())
        command = QStringList {QStringLiteral("netns"), QStringLiteral("exec"), netns} + command;
    // The order matters: without a namespace, takeFirst() moves the interpreter out of `command`,
    // which leaves the script and its arguments for the next line. With a namespace n1 the list
    // stays whole and the run becomes: ip netns exec n1 python3 script args.
    mProcess.setProgram(netns.isEmpty() ? command.takeFirst() : QStringLiteral("ip"));
    mProcess.setArguments(command);
    mProcess.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&mProcess, &QProcess::readyReadStandardOutput, this, &PeerProcess::readStdout);
    connect(&mProcess, &QProcess::readyReadStandardError, this, &PeerProcess::readStderr);
}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(int timeoutMs)
{
    mProcess.start(QIODevice::ReadWrite);
    if (!mProcess.waitForStarted(timeoutMs)) {
        std::fprintf(stderr, "[peer] cannot start %s: %s\n", qPrintable(mScript),
            qPrintable(mProcess.errorString()));
        return false;
    }
    // The start and the wait for the ready event get the full timeout one after the other, so the
    // call can take close to twice timeoutMs.
    mReady = waitFor(QStringLiteral("ready"), timeoutMs);
    if (mReady.isEmpty()) {
        dumpStderr("no ready event");
        return false;
    }
    return true;
}

bool PeerProcess::isRunning() const
{
    return mProcess.state() != QProcess::NotRunning;
}

void PeerProcess::send(const QJsonObject& cmd)
{
    if (mProcess.state() != QProcess::Running)
        return;
    // Compact JSON has no line breaks of its own, so the newline marks the end of the command.
    mProcess.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
    // Hand the line to the pipe now, so the peer gets it even if the test blocks next.
    mProcess.waitForBytesWritten(1000);
}

QJsonObject PeerProcess::waitFor(
    const QString& event, int timeoutMs, std::function<bool(const QJsonObject&)> match)
{
    QElapsedTimer clock;
    clock.start();
    bool drained = false;
    for (;;) {
        // Events passed over on the way to a match are left behind the cursor: with the cursor at
        // 2 and a match at 4, the next wait starts at 5. Without a match the cursor stays put.
        for (int i = mCursor; i < mEvents.size(); ++i) {
            const QJsonObject& e = mEvents.at(i);
            if (e.value(QLatin1String("event")).toString() == event && (!match || match(e))) {
                mCursor = i + 1;
                return e;
            }
        }
        if (mProcess.state() == QProcess::NotRunning) {
            // Whatever the peer wrote before it ended still counts.
            if (drained)
                return QJsonObject();
            readStdout();
            drained = true;
            continue;
        }
        // Counted from one clock, so events that do not match wake the loop without extending the
        // deadline.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return QJsonObject();
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &PeerProcess::eventReceived, &loop, &QEventLoop::quit);
        connect(&mProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
            &QEventLoop::quit);
        timer.start(int(left));
        loop.exec();
    }
}

QList<QJsonObject> PeerProcess::eventsNamed(const QString& event) const
{
    QList<QJsonObject> named;
    for (const QJsonObject& e : mEvents) {
        if (e.value(QLatin1String("event")).toString() == event)
            named.append(e);
    }
    return named;
}

void PeerProcess::setCursor(int index)
{
    mCursor = qBound(0, index, mEvents.size());
}

void PeerProcess::stop()
{
    // mStopping turns away a nested call: the waits below can deliver output, and a slot on
    // eventReceived may call stop() again.
    if (mProcess.state() == QProcess::NotRunning || mStopping)
        return;
    mStopping = true;
    bool clean = true;
    if (mProcess.state() == QProcess::Running) {
        send(QJsonObject {{QStringLiteral("cmd"), QStringLiteral("quit")}});
        mProcess.closeWriteChannel();
    }
    // Three seconds to quit, one after terminate() and one after kill(), so these waits last about
    // five seconds at worst.
    if (!mProcess.waitForFinished(3000)) {
        clean = false;
        mProcess.terminate();
        if (!mProcess.waitForFinished(1000)) {
            mProcess.kill();
            mProcess.waitForFinished(1000);
        }
    }
    readStdout();
    readStderr();
    // A last line that ended without a newline is still in the buffer.
    if (!mErrBuffer.isEmpty())
        keepStderrLine(mErrBuffer);
    mErrBuffer.clear();
    if (!clean)
        dumpStderr("peer did not quit");
    else if (mProcess.exitStatus() != QProcess::NormalExit || mProcess.exitCode() != 0)
        dumpStderr("peer ended abnormally");
    else if (QTest::currentTestFailed())
        dumpStderr("test failed");
    mStopping = false;
}

void PeerProcess::readStdout()
{
    mOutBuffer += mProcess.readAllStandardOutput();
    int start = 0;
    // Takes whole lines and leaves the rest for the next read: with one complete line and half of
    // a second in the buffer, one event is stored and the half waits for its end.
    for (int nl = mOutBuffer.indexOf('\n'); nl >= 0; nl = mOutBuffer.indexOf('\n', start)) {
        const QByteArray line = mOutBuffer.mid(start, nl - start).trimmed();
        start = nl + 1;
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            // Not an event: keep it with the diagnostics rather than lose it.
            keepStderrLine("stdout: " + line.left(1000));
            continue;
        }
        const QJsonObject event = doc.object();
        // Stored before the signal goes out, so that a waitFor() woken by it finds the event in
        // the list.
        mEvents.append(event);
        emit eventReceived(event);
    }
    mOutBuffer.remove(0, start);
    if (mOutBuffer.size() > kMaxLine) {
        keepStderrLine("stdout: line over " + QByteArray::number(kMaxLine) + " bytes dropped");
        mOutBuffer.clear();
    }
}

void PeerProcess::readStderr()
{
    mErrBuffer += mProcess.readAllStandardError();
    int start = 0;
    for (int nl = mErrBuffer.indexOf('\n'); nl >= 0; nl = mErrBuffer.indexOf('\n', start)) {
        keepStderrLine(mErrBuffer.mid(start, nl - start));
        start = nl + 1;
    }
    mErrBuffer.remove(0, start);
    if (mErrBuffer.size() > kMaxLine) {
        keepStderrLine(mErrBuffer.left(1000) + "... (cut)");
        mErrBuffer.clear();
    }
}

void PeerProcess::keepStderrLine(const QByteArray& line)
{
    if (mVerbose) {
        printPeerLine(line);
        return;
    }
    mStderrLines.append(line);
    if (mStderrLines.size() > kMaxStderrLines) {
        mStderrLines.removeFirst();
        // mStderrShown counts from the front of the list, so dropping the first line moves it back
        // by one: 10 shown become 9. It stays at 0 when the dropped line had not been shown.
        mStderrShown = qMax(0, mStderrShown - 1);
    }
}

void PeerProcess::dumpStderr(const char* why)
{
    if (mVerbose)
        return;
    readStderr();
    std::fprintf(stderr, "[peer] --- %s: %s; its log follows ---\n", qPrintable(mScript), why);
    for (int i = mStderrShown; i < mStderrLines.size(); ++i)
        printPeerLine(mStderrLines.at(i));
    // A later dump goes on from here and does not print the same lines again.
    mStderrShown = mStderrLines.size();
    std::fflush(stderr);
}
