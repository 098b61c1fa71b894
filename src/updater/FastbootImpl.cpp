#include "FastbootImpl.h"

namespace {
// Result of a flash run that flashed nothing.
constexpr int kFlashNotRun = -1;
} // namespace

FastbootImpl::FastbootImpl() = default;

FastbootImpl::~FastbootImpl() = default;

void FastbootImpl::initSlot() { }

void FastbootImpl::releaseSlot() { }

void FastbootImpl::flashSlot(QString serialNum, QStringList partitionList, QStringList filePathList)
{
    Q_UNUSED(serialNum)
    Q_UNUSED(filePathList)
    qInfo("flashSlot");
    // Running the fastboot program is not available yet: report the run as failed so the updater
    // never takes an unflashed box for an updated one.
    qInfo("flashSlot: cannot run fastboot, %d partition(s) not flashed",
        static_cast<int>(partitionList.size()));
    emit flashDone(kFlashNotRun);
}
