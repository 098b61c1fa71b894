/*
 * Runs one adb install at a time as a child process and reports its end through a single signal.
 * updateApplication builds the argument list, starts the tool and returns at once; the process's
 * finished or failed-to-start signal then leads to processFinshed. mProcess doubles as the busy
 * flag: it is set before the start and cleared before installDone goes out.
 */
#include "link/ApkInstaller.h"

#include "core/Settings.h"
#include "link/AdbService.h"

#include <QDir>

APKInstaller::APKInstaller(AdbService* adb)
    : mAdb(adb)
{ }

APKInstaller::~APKInstaller()
{
    // Waiting can deliver finished, and processFinshed then clears mProcess and queues the
    // deletion, so the delete below frees only a process still held.
    if (mProcess && mProcess->state() != QProcess::NotRunning) {
        mProcess->kill();
        mProcess->waitForFinished(1000);
    }
    delete mProcess;
}

void APKInstaller::updateApplication()
{
    qInfo("updateApplication");
    qInfo("Start uninstall app");
    if (mProcess) {
        qWarning("updateApplication: an install is still running");
        return;
    }
    AdbService* adb = mAdb;
    const QString dir = Settings::value(Settings::Key::AppDirPath, QString()).toString();
    const QString program = QDir::toNativeSeparators(adb->getAdbPath());
    // Every value is an argument of its own; the serial comes from the adb server.
    QStringList arguments;
    if (!adb->getSerial().isEmpty())
        arguments << QStringLiteral("-s") << adb->getSerial();
    arguments << QStringLiteral("install") << QStringLiteral("-r")
              << QDir::toNativeSeparators(dir + QDir::separator() + QStringLiteral("vexorin.apk"));
    qInfo("%s", qPrintable(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))));

    mProcess = new QProcess;
    mProcess->setStandardInputFile(QProcess::nullDevice());
    connect(mProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &APKInstaller::processFinshed);
    connect(mProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A tool that cannot start never finishes: the install ends here.
        if (error == QProcess::FailedToStart)
            processFinshed(-1, QProcess::CrashExit);
    });
    mProcess->start(program, arguments);
}

void APKInstaller::processFinshed(int exitCode, QProcess::ExitStatus status)
{
    Q_UNUSED(exitCode)
    Q_UNUSED(status)
    qInfo("processFinished");
    // A second end signal for the same run finds null here, so installDone goes out once per run.
    if (!mProcess)
        return;
    QProcess* done = mProcess;
    mProcess = nullptr;
    emit installDone();
    done->deleteLater();
}
