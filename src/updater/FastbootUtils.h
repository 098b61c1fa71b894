#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class FastbootImpl;
class QTimer;
class ThreadHandler;
class VexorinDeviceUpdater;

// The updater's fastboot controller: keeps the box's fastboot serial number, checks for and
// reboots the box, and drives the flash worker (in its own thread) and a simulated progress.
class FastbootUtils : public QObject
{
    Q_OBJECT
public:
    explicit FastbootUtils(VexorinDeviceUpdater* parent);
    ~FastbootUtils() override;

    void setSerialNum(const QString& serialNum);
    QString serial() const { return serialNum; }
    void flash(const QStringList& partitions, const QStringList& files);
    bool checkDevice();
    bool rebootDevice();
    int currentProgress() const { return progress; }

public slots:
    void doneFlash(int result);
    void checkFakeProgress();

signals:
    void initFastboot();
    void releaseFastboot();
    void triggerFlash(QString serialNum, QStringList partition, QStringList filePath);
    void updateProgress(int progress);

private:
    QString serialNum;
    QTimer* progressTimer = nullptr;
    int progress = 0;
    FastbootImpl* worker = nullptr;
    ThreadHandler* workerThread = nullptr;
};
