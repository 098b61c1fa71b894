/*
 * Gives the tests their shared tools: capturing and filtering Qt messages, checking the sandbox,
 * building channel frames and running outside programs. decodeQr(), grabScreen(),
 * printProgramState() and rerunTest() are built on runTool(), which shares its waiting and killing
 * with runAdb() through finished(). MessageWatch and the hint filter each install a message
 * handler and keep the one before it, so when both are in use they must be undone in the reverse
 * order. prepare() has to come before code that touches settings, since it ends the process
 * outside the sandbox.
 */
#include "VxTest.h"

#include "core/Global.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

#include <QMutex>

namespace vxtest {

namespace {
// A message handler is a plain function, so the watch keeps its state in globals. One MessageWatch
// may live at a time: a second would clear the list and record watchHandler as its own
// predecessor.
QMutex gWatchMutex;
QStringList gWatched;
QtMessageHandler gWatchPrevious = nullptr;

void watchHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock covers the list alone; the previous handler runs outside it and can read the
        // watch without a deadlock.
        QMutexLocker lock(&gWatchMutex);
        gWatched << message;
    }
    if (gWatchPrevious)
        gWatchPrevious(type, context, message);
}
} // namespace

MessageWatch::MessageWatch()
{
    QMutexLocker lock(&gWatchMutex);
    gWatched.clear();
    gWatchPrevious = qInstallMessageHandler(watchHandler);
}

MessageWatch::~MessageWatch()
{
    // The old handler goes back in before gWatchPrevious is cleared, so messages that come later
    // do not pass through a handler that has lost its predecessor.
    qInstallMessageHandler(gWatchPrevious);
    QMutexLocker lock(&gWatchMutex);
    gWatchPrevious = nullptr;
}

bool MessageWatch::seen(const QString& text) const
{
    QMutexLocker lock(&gWatchMutex);
    // Matches a whole message, not a part of one.
    return gWatched.contains(text);
}

QStringList MessageWatch::messages() const
{
    QMutexLocker lock(&gWatchMutex);
    return gWatched;
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer runs under a display only. Mesa's GL driver keeps a one-time allocation for the
// life of the process, but is unloaded at exit before the leak check runs, which then reports
// the orphaned block without a module to name. Kept loaded, the block stays reachable.
QByteArray glDriverPath()
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib64/dri", "/usr/lib/dri"}) {
        const QByteArray path = QByteArray(dir) + "/swrast_dri.so";
        if (QFile::exists(QString::fromLocal8Bit(path)))
            return path;
    }
    return QByteArray();
}

void keepGlDriverLoaded()
{
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        return;
    const QByteArray path = glDriverPath();
    if (!path.isEmpty())
        dlopen(path.constData(), RTLD_LAZY | RTLD_NODELETE);
}
#endif

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#if defined(__SANITIZE_ADDRESS__)
    // The program keeps the driver loaded as the tests do (above): preloaded, it is never
    // unloaded. The preload comes before the sanitizer's runtime, which is fine here.
    const QByteArray path = glDriverPath();
    if (qEnvironmentVariableIsSet("DISPLAY") && !path.isEmpty()) {
        const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
        environment.insert(QStringLiteral("LD_PRELOAD"),
            QString::fromLocal8Bit(path) + (preload.isEmpty() ? QString() : ':' + preload));
        // The sanitizer's runtime refuses to start when another library is loaded ahead of it,
        // unless this check is off. The option goes last, where it wins over an earlier value.
        const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            (options.isEmpty() ? QString() : options + ':')
                + QStringLiteral("verify_asan_link_order=0"));
    }
#endif
    return environment;
}

void prepare()
{
    const QByteArray sandbox = qgetenv("VX_TEST_TMP");
    const QByteArray home = qgetenv("HOME");
    // The empty case is tested first because startsWith() holds for an empty prefix, which would
    // let any HOME through.
    if (sandbox.isEmpty() || !home.startsWith(sandbox)) {
        std::fprintf(stderr,
            "This test must run through tests/support/run-test.sh "
            "(it keeps the real settings out of reach).\n");
        std::exit(2);
    }
    registerVexorinMetaTypes();
    initVexorinResources();
#if defined(__SANITIZE_ADDRESS__)
    keepGlDriverLoaded();
#endif
}

QString decodeQr(const QImage& image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    if (!dir.isValid() || !image.save(path, "PNG"))
        return QString();
    QByteArray out;
    // The result of the run is not looked at: with no code found or no tool to run, `out` stays
    // empty and so does the text returned.
    runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path}, &out,
        nullptr, 20000);
    return QString::fromUtf8(out).trimmed();
}

int runUntilExit(const std::function<void()>& action, int timeoutMs)
{
    // Queued so that it runs inside exec(): an exit() called before the loop starts would have no
    // effect.
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kNoExit); });
    guard.start(timeoutMs);
    return QCoreApplication::exec();
}

QByteArray fromHex(const char* hex)
{
    QByteArray compact(hex);
    compact.replace(' ', QByteArray());
    compact.replace('\n', QByteArray());
    return QByteArray::fromHex(compact);
}

QString toHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QByteArray channelFrame(const QByteArray& payload)
{
    // The length goes out twice, high byte first: a payload of 300 bytes is led by 00 00 01 2c 00
    // 00 01 2c, which makes 308 bytes in all.
    const quint32 n = quint32(payload.size());
    const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(length, 4) + QByteArray(length, 4) + payload;
}

QByteArray videoFrame(qint64 timestamp, const QByteArray& h264)
{
    QByteArray stamp(8, '\0');
    // High byte first: i = 0 takes the top eight bits (shift 56), i = 7 the lowest (shift 0). The
    // stamp counts towards the frame's length, so 100 bytes of h264 give a length of 108.
    for (int i = 0; i < 8; ++i)
        stamp[i] = char(quint64(timestamp) >> (56 - 8 * i));
    return channelFrame(stamp + h264);
}

namespace {

// Waits for a started process; one still running after `timeoutMs` is killed.
bool finished(QProcess& process, int timeoutMs, QString* why = nullptr)
{
    if (process.waitForFinished(timeoutMs))
        return true;
    // Two cases end here: a program that could not be started is not running and has an error
    // text, while one still running is too slow. The reason is read before kill(), which changes
    // the state.
    if (why)
        *why = process.state() == QProcess::NotRunning
            ? process.errorString()
            : QStringLiteral("no answer in %1 ms").arg(timeoutMs);
    process.kill();
    process.waitForFinished(1000);
    return false;
}

bool succeeded(const QProcess& process)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool runTool(
    const QString& program, const QStringList& args, QByteArray* out, QString* error, int timeoutMs)
{
    QProcess tool;
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(program, args);
    QString why;
    if (!finished(tool, timeoutMs, &why)) {
        if (error)
            *error = program + QStringLiteral(": ") + why;
        return false;
    }
    // From here the tool has ended by itself, so `error` receives its stderr even on success; on
    // the failure path above, `out` is left as it was.
    if (out)
        *out = tool.readAllStandardOutput();
    if (error)
        *error = QString::fromLocal8Bit(tool.readAllStandardError()).trimmed();
    return succeeded(tool);
}

bool runAdb(const QStringList& args, QString* out)
{
    QProcess adb;
    adb.setStandardInputFile(QProcess::nullDevice());
    // start-server leaves a server running in the background that could hold on to inherited
    // pipes, so its output goes to the null device; `out` then receives an empty string.
    if (!out || args.value(0) == QLatin1String("start-server")) {
        adb.setStandardOutputFile(QProcess::nullDevice());
        adb.setStandardErrorFile(QProcess::nullDevice());
    }
    adb.start(QStringLiteral("adb"), args);
    if (!finished(adb, 15000))
        return false;
    if (out)
        *out = QString::fromLocal8Bit(adb.readAllStandardOutput());
    return succeeded(adb);
}

bool grabScreen(const QString& path, QString* error)
{
    return runTool(QStringLiteral("ffmpeg"),
        {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
            QStringLiteral("x11grab"), QStringLiteral("-video_size"), QStringLiteral("1920x1080"),
            QStringLiteral("-i"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-frames:v"),
            QStringLiteral("1"), QStringLiteral("-y"), path},
        nullptr, error);
}

void printProgramState(qint64 pid)
{
    // A program that is stuck says where: every thread's stack and its own last log lines, which
    // it keeps only in memory.
    constexpr int kGdbMs = 60000;
    QByteArray out;
    QString error;
    const bool ran = runTool(QStringLiteral("gdb"),
        {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-p"),
            QString::number(pid), QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30"),
            QStringLiteral("-x"), QStringLiteral(VX_SUPPORT_DIR "/program-log.py")},
        &out, &error, kGdbMs);
    std::fprintf(stderr, "state of the program (pid %lld):\n%s\n%s\n", static_cast<long long>(pid),
        out.constData(), ran ? "" : qPrintable(error));
}

void endProgram(std::unique_ptr<QProcess>& program, QTemporaryDir* shots)
{
    // Bound on the output printed after a failure.
    constexpr qint64 kMaxOutput = 16 * 1024 * 1024;
    // Comes before kill(), because gdb needs a live process to read the stacks from.
    if (program && program->state() != QProcess::NotRunning && QTest::currentTestFailed())
        printProgramState(program->processId());
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(5000);
    }
    if (QTest::currentTestFailed()) {
        if (shots) {
            // The last screen grab stays for whoever reads the failure.
            shots->setAutoRemove(false);
            std::fprintf(stderr, "last screen grab: %s\n",
                qPrintable(shots->filePath(QStringLiteral("shot.png"))));
        }
        // Output that arrived before the process ended is still held by the QProcess, so this has
        // to come before reset().
        if (program)
            std::fprintf(stderr, "program output:\n%s\n", program->read(kMaxOutput).constData());
    }
    program.reset();
}

namespace {

QtMessageHandler gBeforeHintFilter = nullptr;
QString gHintPrefix;

void dropHint(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(gHintPrefix))
        return;
    gBeforeHintFilter(type, context, message);
}

} // namespace

void dropPlatformHints(const char* prefix)
{
    // Set before the handler goes in, since dropHint() reads it from its first message on.
    gHintPrefix = QLatin1String(prefix);
    gBeforeHintFilter = qInstallMessageHandler(dropHint);
}

void keepPlatformHints()
{
    qInstallMessageHandler(gBeforeHintFilter);
}

QString makeStreams(QString* error)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath("streams");
    QProcess make;
    make.start(QStringLiteral("bash"), {QStringLiteral(VX_PEERS_DIR "/make-streams.sh"), folder});
    if (!make.waitForFinished(120000)) {
        if (error)
            *error = QStringLiteral("make-streams.sh did not finish");
        return QString();
    }
    if (make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(make.readAllStandardError());
        return QString();
    }
    return folder;
}

bool rerunTest(
    const QStringList& wrapper, const QStringList& assignments, QString* output, int timeoutMs)
{
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    // `wrapper` must not be empty: its first entry is the program and the rest lead the arguments.
    // With a wrapper of w and -a and the assignment K=1, the run is: w -a env VX_TEST_RERUN=1 K=1
    // test function:tag.
    const QStringList args = wrapper.mid(1) + QStringList {QStringLiteral("env")}
        + QStringList {QStringLiteral("VX_TEST_RERUN=1")} + assignments
        + QStringList {QCoreApplication::applicationFilePath(), function};
    QByteArray out;
    QString error;
    const bool ran = runTool(wrapper.first(), args, &out, &error, timeoutMs);
    const QString printed = QString::fromLocal8Bit(out);
    if (output)
        *output = printed + error;
    // Its own line says it passed: a child that skipped it, or ran nothing, passes nothing.
    const QString passed = QStringLiteral("::%1(%2)")
                               .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                   QString::fromLatin1(QTest::currentDataTag()));
    // A matching line ends like Suite::opens(row); without a data row the brackets are empty. The
    // leading colons keep a function named reopens from passing for opens.
    const QStringList lines = printed.split(QLatin1Char('\n'));
    return ran && std::any_of(lines.begin(), lines.end(), [&passed](const QString& line) {
        return line.startsWith(QLatin1String("PASS   : ")) && line.trimmed().endsWith(passed);
    });
}

bool isRerun()
{
    return qEnvironmentVariableIsSet("VX_TEST_RERUN");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Opening truncates an existing file; a short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace vxtest
