#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The fastboot worker: runs the flash commands in a thread of its own so that long flashes do
// not block the updater window. Reached only through queued signals.
class FastbootImpl : public QObject
{
    Q_OBJECT
public:
    FastbootImpl();
    ~FastbootImpl() override;

public slots:
    void initSlot();
    void releaseSlot();
    // Flashes each partition from the file at the same index; emits flashDone once at the end.
    void flashSlot(QString serialNum, QStringList partitionList, QStringList filePathList);

signals:
    // 0 when every partition was flashed.
    void flashDone(int result);
};
