#pragma once

#include <QObject>
#include <QProcess>

class AdbService;

// Installs the phone app's package ("vexorin.apk" in the program's folder) with the adb tool's
// "install -r", as a child process.
class APKInstaller : public QObject
{
    Q_OBJECT
public:
    // `adb` names the tool and the device to install on; it outlives the installer.
    explicit APKInstaller(AdbService* adb);
    ~APKInstaller() override;

    static constexpr int kInstallWaitMs = 30000;

public slots:
    // Starts the install and waits up to kInstallWaitMs for it, blocking the caller.
    void updateApplication();
    void processFinshed(int exitCode, QProcess::ExitStatus status);

signals:
    void installDone();

private:
    AdbService* mAdb = nullptr;
    QProcess* mProcess = nullptr;
};
