#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// The fastboot worker: runs every fastboot command (device list, flash, reboot) in a thread of its
// own, so that neither a flash of up to three minutes nor a device check blocks the updater
// window. Reached only through queued signals; each command runs with a time limit and a command
// still running at its limit is stopped.
class FastbootImpl : public QObject
{
    Q_OBJECT
public:
    // Time limit of the device list and the reboot.
    static constexpr int kCommandTimeoutMs = 30000;
    // Result of a flash run that did not flash every partition.
    static constexpr int kFlashFailed = -1;

    FastbootImpl();
    ~FastbootImpl() override;

    // The fastboot of the program's folder (setting app_dir_path) when there is one, else the
    // fastboot found on PATH. Read afresh for every command.
    static QString fastbootPath();
    // How long one flash of the partition may take; 0 for a partition that is never flashed.
    static int flashTimeoutMs(const QString& partition);
    // A serial number fastboot can be given: letters, digits, ".", "_", ":" and "-".
    static bool isValidSerial(const QString& serial);

    // The commands themselves, run in the calling thread.
    // True when fastboot ended normally with code 0 within `timeoutMs` and said what it did.
    bool flashPartition(
        const QString& serial, const QString& partition, const QString& file, int timeoutMs);
    // True when a line of fastboot's device list names exactly `serial` in its first field.
    bool checkDevice(const QString& serial, int timeoutMs = kCommandTimeoutMs);
    // Reboots the box when it is listed.
    bool rebootDevice(const QString& serial, int timeoutMs = kCommandTimeoutMs);

public slots:
    // Flashes each partition from the file at the same index; emits flashDone once at the end.
    void flashSlot(QString serialNum, QStringList partitionList, QStringList filePathList);
    void checkSlot(QString serialNum);
    void rebootSlot(QString serialNum);

signals:
    // 0 when every partition was flashed.
    void flashDone(int result);
    void checkDone(bool found);
    void rebootDone(bool rebooted);

private:
    struct Run
    {
        bool started = false;
        bool timedOut = false;
        bool interrupted = false;
        bool normalExit = false;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;

        // Ran to its own end: started, not stopped, not crashed.
        bool ended() const { return started && !timedOut && !interrupted && normalExit; }
    };

    // Runs fastboot with `args` (never through a shell) and waits for it up to `timeoutMs`.
    Run run(const char* what, const QStringList& args, int timeoutMs);
};
