#include "FastbootUtils.h"

#include "FastbootImpl.h"
#include "ThreadHandler.h"
#include "VexorinDeviceUpdater.h"

#include <QRandomGenerator>
#include <QTimer>

namespace {
constexpr int kFirstProgressTickMs = 3000;
// The simulated progress never claims more than this; only flashDone means the flash ended.
constexpr int kFakeProgressCeiling = 98;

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

    connect(this, &FastbootUtils::initFastboot, worker, &FastbootImpl::initSlot);
    connect(this, &FastbootUtils::releaseFastboot, worker, &FastbootImpl::releaseSlot);
    connect(this, &FastbootUtils::triggerFlash, worker, &FastbootImpl::flashSlot);
    connect(worker, &FastbootImpl::flashDone, this, &FastbootUtils::doneFlash);
    if (parent) {
        connect(worker, &FastbootImpl::flashDone, parent, &VexorinDeviceUpdater::doneFlash);
        connect(this, &FastbootUtils::updateProgress, parent,
            &VexorinDeviceUpdater::updateFlashProgress);
    }
    connect(progressTimer, &QTimer::timeout, this, &FastbootUtils::checkFakeProgress);
    emit initFastboot();
}

FastbootUtils::~FastbootUtils()
{
    emit releaseFastboot();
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
    emit triggerFlash(serialNum, partitions, files);
    progressTimer->start(kFirstProgressTickMs);
}

bool FastbootUtils::checkDevice()
{
    if (serialNum.isEmpty()) {
        qWarning("The serial number is empty");
        return false;
    }
    // Asking fastboot for its device list is not available yet, so the box is never found.
    qInfo("checkDevice: cannot run fastboot, device %s not checked", qPrintable(serialNum));
    return false;
}

bool FastbootUtils::rebootDevice()
{
    if (!checkDevice()) {
        qWarning("Device not exist, ignore reboot command.");
        return false;
    }
    // Not reached while the device check cannot find the box; the reboot command comes with it.
    return false;
}

void FastbootUtils::doneFlash(int result)
{
    Q_UNUSED(result)
    progressTimer->stop();
}

void FastbootUtils::checkFakeProgress()
{
    const int step = progress > 94 ? randomNonNegative() % 2 : randomNonNegative() % 3 + 1;
    progress += step;
    if (progress > kFakeProgressCeiling)
        return;
    emit updateProgress(progress);
    progressTimer->start(2500 + randomNonNegative() % 500);
}
