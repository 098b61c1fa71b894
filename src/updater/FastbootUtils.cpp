#include "updater/FastbootUtils.h"

#include "core/ThreadHandler.h"
#include "updater/FastbootImpl.h"
#include "updater/VexorinDeviceUpdater.h"

#include <QRandomGenerator>
#include <QTimer>

namespace {
constexpr int kFirstProgressTickMs = 3000;
// The simulated progress never claims more than this; only flashDone means the flash ended.
constexpr int kFakeProgressCeiling = 98;
// Above this the progress creeps by at most one per tick.
constexpr int kFakeProgressSlowdown = 94;

int randomNonNegative()
{
    return static_cast<int>(QRandomGenerator::global()->generate() & 0x7fffffffu);
}
} // namespace

FastbootUtils::FastbootUtils(VexorinDeviceUpdater* parent)
    : QObject(parent)
    , progressTimer(new QTimer)
    , worker(new FastbootImpl)
{
    workerThread = new ThreadHandler(worker, this, QThread::InheritPriority);

    connect(this, &FastbootUtils::triggerFlash, worker, &FastbootImpl::flashSlot);
    connect(this, &FastbootUtils::triggerCheck, worker, &FastbootImpl::checkSlot);
    connect(this, &FastbootUtils::triggerReboot, worker, &FastbootImpl::rebootSlot);
    // First to this object, so the progress has stopped when the window hears the end.
    connect(worker, &FastbootImpl::flashDone, this, &FastbootUtils::doneFlash);
    connect(worker, &FastbootImpl::checkDone, this, &FastbootUtils::deviceChecked);
    connect(worker, &FastbootImpl::rebootDone, this, &FastbootUtils::deviceRebooted);
    if (parent) {
        connect(worker, &FastbootImpl::flashDone, parent, &VexorinDeviceUpdater::doneFlash);
        connect(this, &FastbootUtils::updateProgress, parent,
            &VexorinDeviceUpdater::updateFlashProgress);
        connect(this, &FastbootUtils::deviceChecked, parent, &VexorinDeviceUpdater::deviceChecked);
        connect(
            this, &FastbootUtils::deviceRebooted, parent, &VexorinDeviceUpdater::deviceRebooted);
    }
    connect(progressTimer, &QTimer::timeout, this, &FastbootUtils::checkFakeProgress);
}

FastbootUtils::~FastbootUtils()
{
    // Asks a running command to stop and waits for the thread; the worker goes after it.
    delete workerThread;
    delete worker;
    delete progressTimer;
}

void FastbootUtils::setSerialNum(const QString& serialNum)
{
    this->serialNum = serialNum;
}

void FastbootUtils::flash(const QStringList& partitions, const QStringList& files)
{
    // Each run counts from the start: a flash can be tried again after a failed one.
    progress = 0;
    emit triggerFlash(serialNum, partitions, files);
    progressTimer->start(kFirstProgressTickMs);
}

void FastbootUtils::checkDevice()
{
    emit triggerCheck(serialNum);
}

void FastbootUtils::rebootDevice()
{
    emit triggerReboot(serialNum);
}

bool FastbootUtils::progressRunning() const
{
    return progressTimer->isActive();
}

void FastbootUtils::doneFlash(int result)
{
    Q_UNUSED(result)
    progressTimer->stop();
}

void FastbootUtils::checkFakeProgress()
{
    const int step
        = progress > kFakeProgressSlowdown ? randomNonNegative() % 2 : randomNonNegative() % 3 + 1;
    progress += step;
    if (progress > kFakeProgressCeiling)
        return;
    emit updateProgress(progress);
    progressTimer->start(2500 + randomNonNegative() % 500);
}
