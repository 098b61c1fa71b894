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

public slots:
    // Starts the install; installDone follows once the tool has ended.
    void updateApplication();
    void processFinshed(int exitCode, QProcess::ExitStatus status);

signals:
    void installDone();

private:
    AdbService* mAdb = nullptr;
    QProcess* mProcess = nullptr;
};
