/*
 * Runs a firmware update of the accessory box as a state machine, with the slots as its steps.
 * Choosing a file runs verifyFirmware, which fills firmware and unpackDir together; downloadSlot
 * then enters the prepare state, and recvSN the download state once the serial number has come.
 * From there detectTimer, checkFastbootMode and deviceChecked pass control round until the box is
 * found, the images are verified again and updateState starts the flash. doneFlash leads either to
 * a reboot, finished by deviceRebooted, or back to download mode with the same images. State
 * changes must go through updateState, because it tells the board link and runs the entry actions.
 */
#include "updater/VexorinDeviceUpdater.h"

#include "link/BoardService.h"
#include "updater/FastbootImpl.h"
#include "updater/FastbootUtils.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
// Counted from the last answer, not from the last check, so a slow answer puts the next check off.
constexpr int kDetectIntervalMs = 1000;
// Checks after the first one before a search gives up: 31 checks in all.
constexpr int kDetectRetries = 29;
constexpr int kTimeLabelIntervalMs = 1000;
} // namespace

VexorinDeviceUpdater::VexorinDeviceUpdater(BoardService* board, QWidget* parent)
    : QWidget(parent)
    , board(board)
{
    // The widgets must exist before the connects and before updateState, whose idle branch sets
    // both buttons.
    buildForm();
    connect(firmwareBtn, &QPushButton::clicked, this, &VexorinDeviceUpdater::firmwareSelectSlot);
    connect(downloadBtn, &QPushButton::clicked, this, &VexorinDeviceUpdater::downloadSlot);
    // Runs while fastboot is still null. That works because only the flashing branch of
    // updateState uses it.
    updateState(UPDATE_STATE_IDLE);
    fastboot = new FastbootUtils(this);
    connect(&timeLabelTimer, &QTimer::timeout, this, &VexorinDeviceUpdater::updateTimeLabel);
    connect(&detectTimer, &QTimer::timeout, this, &VexorinDeviceUpdater::checkFastbootMode);
}

VexorinDeviceUpdater::~VexorinDeviceUpdater()
{
    // Members such as unpackDir are destroyed after this body but before the QWidget base deletes
    // its child widgets, so work that uses the images or the form has to end here.
    qInfo("~VexorinDeviceUpdater()");
    // Stops the fastboot thread before the form and the unpacked images go.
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
    // The casts give the list one element type; a braced list of different pointer types cannot be
    // deduced in a range-for.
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
    // Given this widget as parent, the layout becomes the window's own, and addLayout hands it the
    // nested ones. Only the log side has a stretch factor, so it takes the extra width.
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(right, 1);
}

// Log lines and dialogs read the name when they are made, so it has to be set before them; until
// then they show an empty name.
void VexorinDeviceUpdater::setDeviceName(QString name)
{
    deviceName = name;
}

// Does not check whether a transition is allowed: the calling slots test the state first. Entering
// the same state again repeats its report and its entry actions.
void VexorinDeviceUpdater::updateState(int newState)
{
    qInfo("updateState from %d to %d", state, newState);
    // Reported first, for every call, so the box link and the main window hear each state once.
    if (board)
        board->setDownloadMode(newState);
    switch (newState) {
    case UPDATE_STATE_IDLE:
        firmwareBtn->setEnabled(true);
        downloadBtn->setEnabled(false);
        break;
    case UPDATE_STATE_PREPARE:
        firmwareBtn->setEnabled(false);
        downloadBtn->setEnabled(false);
        appendLog(tr("Prepare device ..."));
        // The next step is recvSN, when the box answers. Both buttons stay disabled until then, so
        // no second request can be started from the form.
        if (board)
            board->prepareUpdate();
        break;
    // The buttons are left alone: on the first entry the prepare state has disabled them, and
    // after a failed flash doneFlash enables them itself.
    case UPDATE_STATE_DOWNLOAD_MODE:
        appendLog(tr("Entering download mode ..."));
        break;
    case UPDATE_STATE_FLASHING:
        appendLog(tr("Start update ..."));
        appendLog(QString());
        appendLog(tr("*** WARNING ***"));
        appendLog(QString());
        appendLog(tr("Don't power off %1 while updating").arg(deviceName));
        progressBar->setValue(0);
        // The two lists run in parallel: the partition name at an index belongs to the file path
        // at the same index.
        fastboot->flash(firmware.partitionList, firmware.filePathList);
        // Times the flash alone, without preparation and detection, and starts from zero again on
        // a retry.
        clock.start();
        timeLabelTimer.start(kTimeLabelIntervalMs);
        break;
    // Other states, such as the done state, have no entry action and are only reported and stored.
    default:
        break;
    }
    // Set last, so whatever the entry actions call directly still sees the old state.
    state = newState;
}

void VexorinDeviceUpdater::appendLog(const QString& text)
{
    // insertPlainText writes at the cursor and replaces a selection. Since the user can click into
    // the log, the cursor is first moved to the end.
    logWindow->moveCursor(QTextCursor::End);
    logWindow->insertPlainText(
        QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss] ")) + text
        + QLatin1Char('\n'));
    logWindow->moveCursor(QTextCursor::End);
}

QString VexorinDeviceUpdater::unpackFolder() const
{
    return unpackDir ? unpackDir->path() : QString();
}

void VexorinDeviceUpdater::warn(const QString& title, const QString& text)
{
    // Blocks until the user answers, but its own event loop still delivers timers and queued
    // signals, so slots of this class can run before it returns.
    QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
}

void VexorinDeviceUpdater::discardFirmware()
{
    firmware = FirmwareCheck();
    // Removes the folder with whatever a check or a flash left in it.
    unpackDir.reset();
}

bool VexorinDeviceUpdater::verifyFirmware(const QString& path)
{
    qInfo("verifyFirmware");
    if (path.isEmpty()) {
        qInfo("file path is empty.");
        return false;
    }
    // Dropped before the check, so a failed check cannot leave the former image ready to flash. An
    // empty path has returned above and leaves that image in place.
    discardFirmware();
    // The folder of the image may be anyone's: the images go to a folder only this user can
    // enter, and the process's working directory stays where it is.
    lastFolder = QFileInfo(path).absolutePath();
    auto dir = std::make_unique<QTemporaryDir>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("vexorin-firmware-XXXXXX")));
    if (!dir->isValid()) {
        qWarning("Cannot make a temporary folder: %s", qPrintable(dir->errorString()));
        warn(tr("Warning"), tr("Cannot unpack the firmware into a temporary folder."));
        return false;
    }
    FirmwareCheck check = FirmwareImage::checkAndUnpack(path, dir->path());
    // A size, write or digest failure also counts as a matched tag, so the version is logged for
    // those too, before the warning.
    if (check.tagMatched())
        appendLog(tr("Firmware Vesion: %1").arg(Firmware::versionText(check.version)));
    switch (check.result) {
    case FirmwareCheck::Passed:
        // Kept as a pair: filePathList points into the folder that dir owns. Without the move, dir
        // would delete the files on return.
        firmware = check;
        unpackDir = std::move(dir);
        return true;
    case FirmwareCheck::WrongTag:
        warn(tr("Warning"), tr("This is not %1 Frimware").arg(deviceName));
        break;
    case FirmwareCheck::WriteFailed:
        warn(tr("Warning"), tr("Cannot unpack the firmware into a temporary folder."));
        break;
    case FirmwareCheck::DigestMismatch:
        warn(tr("Warning"), tr("Frimware veified fail, is this VXS file?"));
        break;
    // An unreadable file and a size mismatch share this text.
    default:
        warn(tr("Warning"), tr("Frimware size is not match or something wrong"));
        break;
    }
    // A failed check keeps nothing: its folder goes with `dir`.
    return false;
}

void VexorinDeviceUpdater::firmwareSelectSlot()
{
    const QString path = QFileDialog::getOpenFileName(
        nullptr, tr("Select firmware"), lastFolder, tr("%1 firmware(*.bimg);;").arg(deviceName));
    // Cancelling the dialog gives an empty path; an image checked earlier stays usable.
    if (path.isEmpty())
        return;
    appendLog(tr("Selected firmware:"));
    appendLog(path);
    appendLog(tr("Checking firmware..."));
    if (!verifyFirmware(path)) {
        appendLog(tr("Firmware check failed."));
        // The images of an earlier check are gone with it: nothing is left to update with.
        downloadBtn->setEnabled(false);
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
        if (!firmware.passed()) {
            qWarning("downloadSlot triggered without a checked firmware");
            downloadBtn->setEnabled(false);
            return;
        }
        updateState(UPDATE_STATE_PREPARE);
    } else if (state == UPDATE_STATE_DOWNLOAD_MODE) {
        // A new search after a detection time-out or a failed flash.
        detectCount = 0;
        detectTimer.start(kDetectIntervalMs);
        downloadBtn->setEnabled(false);
        firmwareBtn->setEnabled(false);
    } else {
        qWarning("downloadSlot triggered while we are in state %d, something wrong?", state);
    }
}

void VexorinDeviceUpdater::recvSN(QString serialNum)
{
    // The box answers the prepare-update command with its serial number; a line at any other
    // time must not put the box into download mode.
    if (state != UPDATE_STATE_PREPARE) {
        qWarning("Ignore device SN in state %d", state);
        return;
    }
    // A rejected serial leaves the state at prepare, so a later valid one is still accepted.
    if (!FastbootImpl::isValidSerial(serialNum)) {
        qWarning("Ignore device SN that fastboot cannot be given (%d characters)",
            static_cast<int>(serialNum.size()));
        return;
    }
    // Comes before the timer starts, because deviceChecked drops answers outside download mode.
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
    if (state != UPDATE_STATE_FLASHING) {
        qWarning("doneFlash %d in state %d, ignored", result, state);
        return;
    }
    // Stopped on success and failure alike, so the label keeps the last time shown.
    timeLabelTimer.stop();
    if (result != 0) {
        // The box is still in download mode and the images are kept: the user may close the
        // windows, or press Update to search for the box and flash again.
        appendLog(tr("Update failed."));
        appendLog(tr("%1 stays in download mode: click \"Update\" to try again,").arg(deviceName));
        appendLog(tr("or power it off and on to leave download mode."));
        // Leaves the flashing state before the dialog opens; downloadSlot starts a new search only
        // in download mode.
        updateState(UPDATE_STATE_DOWNLOAD_MODE);
        firmwareBtn->setEnabled(true);
        downloadBtn->setEnabled(true);
        warn(tr("Update failed!"),
            tr("Updating %1 failed, click \"Update\" to try again.").arg(deviceName));
        return;
    }
    // qAsConst keeps the loop from detaching the shared list. A file that cannot be removed is
    // only logged, since discardFirmware removes the whole folder after the reboot.
    for (const QString& path : qAsConst(firmware.filePathList)) {
        if (QFile::remove(path))
            qInfo("Remove temp file.");
        else
            qWarning("Cannot remove temp file @ %s", qPrintable(path));
    }
    progressBar->setValue(100);
    appendLog(tr("rebooting device..."));
    // The state stays at flashing until deviceRebooted, so closeEvent goes on refusing to close
    // during the reboot.
    fastboot->rebootDevice();
}

void VexorinDeviceUpdater::deviceRebooted(bool rebooted)
{
    Q_UNUSED(rebooted)
    if (state != UPDATE_STATE_FLASHING) {
        qWarning("deviceRebooted in state %d, ignored", state);
        return;
    }
    appendLog(tr("rebooting done"));
    discardFirmware();
    warn(tr("Update success!"), tr("Click to restart Vexorin now."));
    // Reached only when the user has dismissed the message, so the board link hears of the done
    // state after that.
    updateState(UPDATE_STATE_DONE);
}

void VexorinDeviceUpdater::updateTimeLabel()
{
    timeLabelTimer.start(kTimeLabelIntervalMs);
    const qint64 elapsed = clock.elapsed();
    // For example, 125400 ms gives 125400 / 60000 = 2 and 125 % 60 = 5, shown as "02:05". Minutes
    // do not roll over into hours: 62 minutes show as "62:00".
    timeLabel->setText(QString::asprintf(
        "%02d:%02d", static_cast<int>(elapsed / 60000), static_cast<int>((elapsed / 1000) % 60)));
}

void VexorinDeviceUpdater::checkFastbootMode()
{
    // Restarted only when the answer has come, so at most one check is in flight.
    detectTimer.stop();
    fastboot->checkDevice();
}

void VexorinDeviceUpdater::deviceChecked(bool found)
{
    if (state != UPDATE_STATE_DOWNLOAD_MODE) {
        qWarning("deviceChecked in state %d, ignored", state);
        return;
    }
    if (found) {
        // The unpacked images sat in a folder for a while: flash them only if they still are
        // exactly what the check passed.
        if (!FirmwareImage::verifyUnpacked(firmware)) {
            // The state stays at download mode, so after a new selection Update searches again
            // without asking the box for its serial number.
            discardFirmware();
            appendLog(tr("Firmware check failed."));
            appendLog(tr("Please select the firmware again."));
            firmwareBtn->setEnabled(true);
            downloadBtn->setEnabled(false);
            warn(tr("Warning"), tr("Frimware veified fail, is this VXS file?"));
            return;
        }
        updateState(UPDATE_STATE_FLASHING);
        return;
    }
    qInfo("Cannot find device, check count: %d", detectCount);
    // The first miss arrives with detectCount at 0. The 30th arrives with 29, which is not above
    // 29, so one more check follows; the 31st arrives with 30 and ends the search. That takes
    // about 31 seconds plus fastboot's answering time.
    if (detectCount > kDetectRetries) {
        appendLog(tr("Detect timeout, please check device in download mode driver is installed or "
                     "not."));
        appendLog(tr("If you don't want to update Device currently,"));
        appendLog(tr("you can power off and power up it again to leave download mode."));
        warn(tr("Warning!"), tr("Didn't detect Vexorin Device, please check your driver."));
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
        warn(tr("%1 is updating").arg(deviceName),
            tr("Please wait it done and don't power off Vexorin Device."));
    } else {
        // Hiding changes neither the state nor the timers, so a search under way goes on and can
        // still start the flash.
        hide();
        downloadBtn->setEnabled(false);
    }
    // The window is never closed by the user, only hidden.
    event->ignore();
}
