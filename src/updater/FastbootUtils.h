#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class FastbootImpl;
class QTimer;
class ThreadHandler;
class VexorinDeviceUpdater;

// The updater's fastboot controller, in the GUI thread: keeps the box's fastboot serial number,
// hands the device check, the flash run and the reboot to the worker (in its own thread) and
// shows a simulated progress while the flash runs. Nothing here waits for fastboot: each command
// answers with a signal.
class FastbootUtils : public QObject
{
    Q_OBJECT
public:
    explicit FastbootUtils(VexorinDeviceUpdater* parent);
    ~FastbootUtils() override;

    void setSerialNum(const QString& serialNum);
    QString serial() const { return serialNum; }
    // Starts the flash run; its end comes as the worker's flashDone.
    void flash(const QStringList& partitions, const QStringList& files);
    // Asks whether fastboot lists the box; the answer comes as deviceChecked.
    void checkDevice();
    // Reboots the box through fastboot; the answer comes as deviceRebooted.
    void rebootDevice();
    int currentProgress() const { return progress; }
    bool progressRunning() const;

public slots:
    void doneFlash(int result);
    void checkFakeProgress();

signals:
    void triggerFlash(QString serialNum, QStringList partition, QStringList filePath);
    void triggerCheck(QString serialNum);
    void triggerReboot(QString serialNum);
    void updateProgress(int progress);
    void deviceChecked(bool found);
    void deviceRebooted(bool rebooted);

private:
    QString serialNum;
    QTimer* progressTimer = nullptr;
    int progress = 0;
    FastbootImpl* worker = nullptr;
    ThreadHandler* workerThread = nullptr;
};
