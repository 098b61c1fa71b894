#include "VexorinDeviceUpdater.h"

#include "BoardService.h"
#include "FastbootUtils.h"
#include "ServiceManager.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
constexpr int kDetectIntervalMs = 1000;
// Checks after the first one before a search gives up: 31 checks in all.
constexpr int kDetectRetries = 29;
constexpr int kTimeLabelIntervalMs = 1000;
} // namespace

VexorinDeviceUpdater::VexorinDeviceUpdater(QWidget* parent)
    : QWidget(parent)
{
    buildForm();
    connect(firmwareBtn, &QPushButton::clicked, this, &VexorinDeviceUpdater::firmwareSelectSlot);
    connect(downloadBtn, &QPushButton::clicked, this, &VexorinDeviceUpdater::downloadSlot);
    updateState(UPDATE_STATE_IDLE);
    fastboot = new FastbootUtils(this);
    connect(&timeLabelTimer, &QTimer::timeout, this, &VexorinDeviceUpdater::updateTimeLabel);
    connect(&detectTimer, &QTimer::timeout, this, &VexorinDeviceUpdater::checkFastbootMode);
}

VexorinDeviceUpdater::~VexorinDeviceUpdater()
{
    qInfo("~VexorinDeviceUpdater()");
    // Stops the flashing thread before the form goes.
    delete fastboot;
    fastboot = nullptr;
}

void VexorinDeviceUpdater::buildForm()
{
    setWindowTitle(QStringLiteral("Vexorin Device Updater"));
    resize(1000, 400);
    const QFont arial(QStringLiteral("Arial"));

    firmwareBtn = new QPushButton(QStringLiteral("Select firmware"), this);
    firmwareBtn->setObjectName(QStringLiteral("firmwareBtn"));
    downloadBtn = new QPushButton(QStringLiteral("Update"), this);
    downloadBtn->setObjectName(QStringLiteral("downloadBtn"));
    downloadBtn->setDefault(true);
    logWindow = new QTextEdit(this);
    logWindow->setObjectName(QStringLiteral("logWindow"));
    auto* progressLabel = new QLabel(QStringLiteral("Progress:"), this);
    progressLabel->setObjectName(QStringLiteral("label"));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    auto* timeCaption = new QLabel(QStringLiteral("Cost Time:"), this);
    timeCaption->setObjectName(QStringLiteral("label_2"));
    timeLabel = new QLabel(QStringLiteral("00:00"), this);
    timeLabel->setObjectName(QStringLiteral("timeLabel"));
    for (QWidget* widget : {static_cast<QWidget*>(firmwareBtn), static_cast<QWidget*>(downloadBtn),
             static_cast<QWidget*>(logWindow), static_cast<QWidget*>(progressLabel),
             static_cast<QWidget*>(progressBar), static_cast<QWidget*>(timeCaption),
             static_cast<QWidget*>(timeLabel)})
        widget->setFont(arial);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(firmwareBtn);
    buttons->addWidget(downloadBtn);
    buttons->addStretch(1);
    auto* rows = new QGridLayout;
    rows->addWidget(progressLabel, 0, 0);
    rows->addWidget(progressBar, 0, 1);
    rows->addWidget(timeCaption, 1, 0);
    rows->addWidget(timeLabel, 1, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(logWindow, 1);
    right->addLayout(rows);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(right, 1);
}

void VexorinDeviceUpdater::setDeviceName(QString name)
{
    deviceName = name;
}

void VexorinDeviceUpdater::updateState(int newState)
{
    qInfo("updateState from %d to %d", state, newState);
    // Reported first, for every call, so the box link and the main window hear each state once.
    ServiceManager::getInstance()->getBoardService()->setDownloadMode(newState);
    switch (newState) {
    case UPDATE_STATE_IDLE:
        firmwareBtn->setEnabled(true);
        downloadBtn->setEnabled(false);
        break;
    case UPDATE_STATE_PREPARE:
        firmwareBtn->setEnabled(false);
        downloadBtn->setEnabled(false);
        appendLog(tr("Prepare device ..."));
        ServiceManager::getInstance()->getBoardService()->prepareUpdate();
        break;
    case UPDATE_STATE_DOWNLOAD_MODE:
        appendLog(tr("Entering download mode ..."));
        break;
    case UPDATE_STATE_FLASHING:
        appendLog(tr("Start update ..."));
        appendLog(QString());
        appendLog(tr("*** WARNING ***"));
        appendLog(QString());
        appendLog(tr("Don't power off %1 while updating").arg(deviceName));
        fastboot->flash(partitionList, filePathList);
        clock.start();
        timeLabelTimer.start(kTimeLabelIntervalMs);
        break;
    default:
        break;
    }
    state = newState;
}

void VexorinDeviceUpdater::appendLog(const QString& text)
{
    logWindow->moveCursor(QTextCursor::End);
    logWindow->insertPlainText(
        QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss] ")) + text
        + QLatin1Char('\n'));
    logWindow->moveCursor(QTextCursor::End);
}

bool VexorinDeviceUpdater::verifyFirmware(const QString& path)
{
    // Image checking and unpacking are not available yet: no image passes, nothing is unpacked.
    qInfo("verifyFirmware: cannot check %s", qPrintable(path));
    partitionList.clear();
    filePathList.clear();
    return false;
}

void VexorinDeviceUpdater::firmwareSelectSlot()
{
    const QString path = QFileDialog::getOpenFileName(nullptr, tr("Select firmware"),
        QStringLiteral("."), tr("%1 firmware(*.bimg);;").arg(deviceName));
    if (path.isEmpty())
        return;
    appendLog(tr("Selected firmware:"));
    appendLog(path);
    appendLog(tr("Checking firmware..."));
    if (!verifyFirmware(path)) {
        appendLog(tr("Firmware check failed."));
        return;
    }
    appendLog(tr("Done."));
    appendLog(tr("You can click \"Update\" to start update now."));
    appendLog(tr("It will cost about 3 minute to update %1.").arg(deviceName));
    downloadBtn->setEnabled(true);
}

void VexorinDeviceUpdater::downloadSlot()
{
    if (state == UPDATE_STATE_IDLE) {
        updateState(UPDATE_STATE_PREPARE);
    } else if (state == UPDATE_STATE_DOWNLOAD_MODE) {
        // A new search after a detection time-out.
        detectCount = 0;
        detectTimer.start(kDetectIntervalMs);
        downloadBtn->setEnabled(false);
    } else {
        qWarning("downloadSlot triggered while we are in state %d, something wrong?", state);
    }
}

void VexorinDeviceUpdater::recvSN(QString serialNum)
{
    updateState(UPDATE_STATE_DOWNLOAD_MODE);
    fastboot->setSerialNum(serialNum);
    detectTimer.start(kDetectIntervalMs);
    appendLog(tr("Detecting device ..."));
}

void VexorinDeviceUpdater::updateFlashProgress(int progress)
{
    progressBar->setValue(progress);
}

void VexorinDeviceUpdater::doneFlash(int result)
{
    for (const QString& path : qAsConst(filePathList)) {
        if (QFile::remove(path))
            qInfo("Remove temp file.");
        else
            qWarning("Cannot remove temp file @ %s", qPrintable(path));
    }
    timeLabelTimer.stop();
    // A failed run leaves the window flashing; the images are gone, so nothing more can happen.
    if (result != 0)
        return;
    progressBar->setValue(100);
    appendLog(tr("rebooting device..."));
    fastboot->rebootDevice();
    appendLog(tr("rebooting done"));
    QMessageBox::warning(
        nullptr, tr("Update success!"), tr("Click to restart Vexorin now."), QMessageBox::Ok);
    updateState(UPDATE_STATE_DONE);
}

void VexorinDeviceUpdater::updateTimeLabel()
{
    timeLabelTimer.start(kTimeLabelIntervalMs);
    const qint64 elapsed = clock.elapsed();
    timeLabel->setText(QString::asprintf(
        "%02d:%02d", static_cast<int>(elapsed / 60000), static_cast<int>((elapsed / 1000) % 60)));
}

void VexorinDeviceUpdater::checkFastbootMode()
{
    // Restarted by hand below, so at most one check is in flight.
    detectTimer.stop();
    if (fastboot->checkDevice()) {
        updateState(UPDATE_STATE_FLASHING);
        return;
    }
    qInfo("Cannot find device, check count: %d", detectCount);
    if (detectCount > kDetectRetries) {
        appendLog(tr("Detect timeout, please check device in download mode driver is installed or "
                     "not."));
        appendLog(tr("If you don't want to update Device currently,"));
        appendLog(tr("you can power off and power up it again to leave download mode."));
        QMessageBox::warning(nullptr, tr("Warning!"),
            tr("Didn't detect Vexorin Device, please check your driver."), QMessageBox::Ok);
        downloadBtn->setEnabled(true);
        return;
    }
    detectTimer.start(kDetectIntervalMs);
    ++detectCount;
}

void VexorinDeviceUpdater::closeEvent(QCloseEvent* event)
{
    qInfo("[%s]", "closeEvent");
    if (state == UPDATE_STATE_FLASHING) {
        QMessageBox::warning(nullptr, tr("%1 is updating").arg(deviceName),
            tr("Please wait it done and don't power off Vexorin Device."), QMessageBox::Ok);
    } else {
        hide();
        downloadBtn->setEnabled(false);
    }
    // The window is never closed by the user, only hidden.
    event->ignore();
}
