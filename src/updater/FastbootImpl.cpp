/*
 * Runs the fastboot program as a child process and turns its exit state and output into yes-or-no
 * answers. The slots take a request, call the matching command and emit one signal with the
 * outcome. The commands check the serial number first, then go through run(), which starts the
 * process, polls it against a time limit and an interruption request, and collects its output. A
 * command looks at the exit code or output only after Run::ended() confirms that the process
 * finished by itself.
 */
#include "updater/FastbootImpl.h"

#include "core/Settings.h"
#include "updater/FirmwareImage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace {

// How often a waiting command looks at its time limit and at a request to stop the thread.
constexpr int kPollMs = 100;
// A stopped fastboot is gone at once; this only bounds the wait for the kernel to say so.
constexpr int kKillWaitMs = 5000;
// fastboot says a few lines; anything past this is not kept.
constexpr int kMaxOutput = 1 << 20;
// Far above any real serial number, and keeps a log line short.
constexpr int kMaxSerialLength = 128;

const QString kFastbootName = QStringLiteral("fastboot");

// Past the cap new output is still taken from the process by the caller but dropped here. The last
// chunk is cut so that the total stops exactly at kMaxOutput.
void keep(QByteArray& into, const QByteArray& chunk)
{
    if (into.size() < kMaxOutput)
        into.append(chunk.left(kMaxOutput - into.size()));
}

QString commandLine(const QString& program, const QStringList& args)
{
    return QDir::toNativeSeparators(program) + QLatin1Char(' ') + args.join(QLatin1Char(' '));
}

// Output as 8-bit text up to its first zero byte.
QString text(const QByteArray& output)
{
    return QString::fromLocal8Bit(output.constData());
}

} // namespace

FastbootImpl::FastbootImpl() = default;

FastbootImpl::~FastbootImpl() = default;

QString FastbootImpl::fastbootPath()
{
    const QString dir = Settings::value(Settings::Key::AppDirPath, QString()).toString();
    if (!dir.isEmpty()) {
        const QFileInfo local(QDir(dir).filePath(kFastbootName));
        if (local.isFile() && local.isExecutable())
            return local.absoluteFilePath();
    }
    // A bare name without a directory makes QProcess search PATH.
    return kFastbootName;
}

// Limits are in milliseconds: 10 s for the bootloader, 180 s for boot. Other names, including ones
// partitionType() does not know, give 0, which flashSlot() treats as a refusal.
int FastbootImpl::flashTimeoutMs(const QString& partition)
{
    switch (Firmware::partitionType(partition)) {
    case Firmware::PARTITION_BOOTLOADER:
        return 10000;
    case Firmware::PARTITION_BOOT:
        return 180000;
    default:
        return 0;
    }
}

bool FastbootImpl::isValidSerial(const QString& serial)
{
    if (serial.isEmpty() || serial.size() > kMaxSerialLength)
        return false;
    for (const QChar c : serial) {
        // Code units are compared with ASCII ranges because QChar's own letter and digit tests
        // also accept other scripts.
        const ushort u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')
            || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == ':' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// Blocks the calling thread until the process ends, the limit passes or the thread is asked to
// stop. A process that cannot start comes back with `started` false, so ended() is false and
// callers need no separate check.
FastbootImpl::Run FastbootImpl::run(const char* what, const QStringList& args, int timeoutMs)
{
    Run result;
    const QString program = fastbootPath();
    qInfo("%s with cmd: %s", what, qPrintable(commandLine(program, args)));

    QProcess process;
    process.start(program, args, QIODevice::ReadWrite);
    // Starting has a limit of its own; the clock for `timeoutMs` begins only once the process is
    // running.
    if (!process.waitForStarted(kCommandTimeoutMs)) {
        qWarning("Cannot start %s: %s", qPrintable(program), qPrintable(process.errorString()));
        return result;
    }
    result.started = true;
    // fastboot asks nothing; an open input would only let it wait for us.
    process.closeWriteChannel();

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The wait is cut into slices so that an interruption is noticed soon. A limit of 250 ms
        // gives waits of about 100, 100 and 50 ms, and then `left` reaches 0 and the run counts as
        // timed out.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        // waitForFinished() returns false for a passed slice and also for a process that has
        // already ended; the state tells the two apart, so an ended process does not keep the loop
        // going until the limit.
        if (process.waitForFinished(static_cast<int>(qMin<qint64>(left, kPollMs)))
            || process.state() == QProcess::NotRunning)
            break;
        // QProcess buffers whatever arrives during the wait. Emptying it on each pass lets keep()
        // bound the memory a talkative process can take.
        keep(result.out, process.readAllStandardOutput());
        keep(result.err, process.readAllStandardError());
        if (QThread::currentThread()->isInterruptionRequested()) {
            result.interrupted = true;
            break;
        }
    }
    if (result.timedOut || result.interrupted) {
        if (result.timedOut)
            qWarning("fastboot did not finish within %d ms: stopped", timeoutMs);
        else
            qWarning("fastboot stopped: the worker is closing");
        process.kill();
        // kill() only sends the request; the wait lets QProcess see the end and gather the last
        // output.
        process.waitForFinished(kKillWaitMs);
    }
    // Picks up what arrived after the last pass of the loop, which for a quick command is its
    // whole output.
    keep(result.out, process.readAllStandardOutput());
    keep(result.err, process.readAllStandardError());
    // exitStatus() alone is not enough: it reads NormalExit until a crash is recorded, even for a
    // process that is still running.
    result.normalExit
        = process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    return result;
}

bool FastbootImpl::flashPartition(
    const QString& serial, const QString& partition, const QString& file, int timeoutMs)
{
    if (serial.isEmpty()) {
        qWarning("The serial number is empty");
        return false;
    }
    if (!isValidSerial(serial)) {
        qWarning("The serial number is not one fastboot can be given");
        return false;
    }
    // Each argument is passed on separately, so a file path with spaces stays one argument.
    const Run ran = run("flashSlot",
        {QStringLiteral("-s"), serial, QStringLiteral("flash"), partition, file}, timeoutMs);
    if (!ran.ended()) {
        qWarning("Process fastboot return UnknownError");
        return false;
    }
    // fastboot reports a failed flash by its exit code; its text alone says nothing.
    if (ran.exitCode != 0) {
        qWarning("fastboot flash of %s failed with code %d: %s", qPrintable(partition),
            ran.exitCode, qPrintable(text(ran.err)));
        return false;
    }
    // fastboot writes its progress to standard error, so this stream is tested and logged here,
    // while checkDevice() reads the device list from standard output.
    if (ran.err.isEmpty()) {
        qWarning("No output log?");
        return false;
    }
    qInfo("flashSlot: %s", qPrintable(text(ran.err)));
    return true;
}

bool FastbootImpl::checkDevice(const QString& serial, int timeoutMs)
{
    if (serial.isEmpty()) {
        qWarning("The serial number is empty");
        return false;
    }
    if (!isValidSerial(serial)) {
        qWarning("The serial number is not one fastboot can be given");
        return false;
    }
    const Run ran = run("checkDevice", {QStringLiteral("devices")}, timeoutMs);
    if (!ran.ended()) {
        qWarning("Process fastboot return UnknownError");
        return false;
    }
    if (ran.out.isEmpty()) {
        qWarning("No device connected, something wrong?");
        return false;
    }
    const QString list = text(ran.out);
    qInfo("checkDevice: %s", qPrintable(list));
    qInfo("Target Device: %s", qPrintable(serial));
    // Each line is "<serial>\t<mode>": only an exact first field is this box, so a longer serial
    // that contains this one (or text elsewhere on the line) is not taken for it.
    const QStringList lines = list.split(QLatin1Char('\n'));
    // A line "ABC123", tab, "fastboot" splits into two fields and matches only the serial
    // "ABC123". Splitting on whitespace also removes a carriage return left at the end of a line.
    for (const QString& line : lines) {
        const QStringList fields
            = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (!fields.isEmpty() && fields.first() == serial) {
            qInfo("found Device: %s", qPrintable(serial));
            return true;
        }
    }
    return false;
}

// The listing and the reboot each get the full `timeoutMs`, so the call can last about twice that
// long. The serial number is validated inside checkDevice(), before it reaches the reboot command.
bool FastbootImpl::rebootDevice(const QString& serial, int timeoutMs)
{
    if (!checkDevice(serial, timeoutMs)) {
        qWarning("Device not exist, ignore reboot command.");
        return false;
    }
    const Run ran
        = run("rebootDevice", {QStringLiteral("-s"), serial, QStringLiteral("reboot")}, timeoutMs);
    if (!ran.ended()) {
        qWarning("Process fastboot return UnknownError");
        return false;
    }
    if (ran.err.isEmpty()) {
        qWarning("No device connected, something wrong?");
        return false;
    }
    qInfo("rebootDevice: %s", qPrintable(text(ran.err)));
    return true;
}

// Lists of different lengths flash nothing, because a file could then be paired with the wrong
// partition. Two empty lists also flash nothing but report 0.
void FastbootImpl::flashSlot(QString serialNum, QStringList partitionList, QStringList filePathList)
{
    qInfo("flashSlot");
    int result = 0;
    if (partitionList.size() != filePathList.size()) {
        qWarning("flashSlot: %d partitions but %d files", static_cast<int>(partitionList.size()),
            static_cast<int>(filePathList.size()));
        result = kFlashFailed;
    }
    // The first failure ends the loop through `result`; partitions flashed before it stay flashed,
    // and later ones are not touched.
    for (int i = 0; result == 0 && i < partitionList.size(); ++i) {
        const QString& partition = partitionList.at(i);
        const int timeoutMs = flashTimeoutMs(partition);
        qInfo("Flash %s, timeout %d", qPrintable(partition), timeoutMs);
        // A partition without a time limit is one an image never carries.
        if (timeoutMs <= 0) {
            qWarning("Partition %s is not flashed", qPrintable(partition));
            result = kFlashFailed;
        } else if (!flashPartition(serialNum, partition, filePathList.at(i), timeoutMs)) {
            result = kFlashFailed;
        }
    }
    // Reached on success and on failure alike, so a listener that waits for the end of the run
    // gets its signal.
    emit flashDone(result);
}

void FastbootImpl::checkSlot(QString serialNum)
{
    emit checkDone(checkDevice(serialNum));
}

void FastbootImpl::rebootSlot(QString serialNum)
{
    emit rebootDone(rebootDevice(serialNum));
}
