/*
 * Moves values between the stored settings, the form's widgets and the accessory box. Showing the
 * window reloads the program's own settings into the widgets; OK writes them back, sends the LED
 * values to the box and may emit reconnect(). The box tabs are filled when they are made visible,
 * usually through setModelName(), and from then on the button colours and LCD numbers hold what OK
 * will send. Slider moves and colour picks reach the box as a preview, which OK, Cancel and
 * closing the window all end.
 */
#include "preferences/PreferencesDialog.h"

#include "core/Settings.h"
#include "link/AdbService.h"
#include "link/BoardService.h"
#include "preferences/EngModeDialog.h"
#include "preferences/PrefQtLabel.h"
#include "session/CmdService.h"
#include "ui_PreferencesDialog.h"
#include "updater/VexorinDeviceUpdater.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QFileDialog>
#include <QHostAddress>
#include <QMessageBox>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <iterator>

namespace {

// Both tables are indexed by slider position and must stay in step. Positions 1 and 2 share a bit
// rate and differ only in quality.
constexpr int kBitrates[PreferencesDialog::kPositions]
    = {3000000, 10000000, 10000000, 15000000, 20000000, 20000000, 30000000};
constexpr int kQualities[PreferencesDialog::kPositions] = {1, 1, 2, 2, 3, 3, 4};

// Drops the alpha byte that QColor::rgba() puts on top: 0xFF102030 becomes 0x102030.
constexpr uint32_t kRgbMask = 0xFFFFFF;
const char kLedColorProperty[] = "ledColor";

const QString kVexordunPrefix = QStringLiteral("Vexordun");
const QString kVexormeshPrefix = QStringLiteral("Vexormesh");

// Text that is no number gives 0, since toInt() returns 0 on failure; the mask keeps the result
// within one octet.
int comboNumber(const QString& text)
{
    return text.toInt() & 0xFF;
}

// Takes the number with the first octet on top, as deviceAddress() builds it: 0xC0A83C01 gives
// 192.168.60.1.
QString dotted(uint32_t ipv4)
{
    return QHostAddress(quint32(ipv4)).toString();
}

} // namespace

PreferencesDialog::PreferencesDialog(
    BoardService* boardService, CmdService* cmdService, AdbService* adbService, QWidget* parent)
    : QDialog(parent)
    , mBoard(boardService)
    , mCmd(cmdService)
    , mAdb(adbService)
    , ui(new Ui::PreferencesDialog)
{
    ui->setupUi(this);
    std::copy(std::begin(kBitrates), std::end(kBitrates), mBitrateTable);
    std::copy(std::begin(kQualities), std::end(kQualities), mQualityTable);
    // Gives each button a colour from the start, because saveSettings() sends the button colours
    // even if no box ever filled the LED tab.
    setButtonColor(ui->standbyPushBtn, LedDefault::Standby);
    setButtonColor(ui->activePushBtn, LedDefault::Active);
    setButtonColor(ui->projectPushBtn, LedDefault::Project);

    // Runs before the emulator box is connected below, which is why it sets the dependent check
    // boxes itself.
    loadSettings();

    // Made without a parent, so the destructor has to delete them.
    mStandbyColorDialog = new QColorDialog;
    mActiveColorDialog = new QColorDialog;
    mProjectColorDialog = new QColorDialog;
    // The pickers share one preview slot; which button a colour belongs to is settled only when
    // colorClick() opens a picker with its own slot.
    for (QColorDialog* dialog : colorDialogs())
        connect(dialog, &QColorDialog::currentColorChanged, this,
            &PreferencesDialog::currentColorChanged);

    connect(ui->standbyPushBtn, &QPushButton::clicked, this, &PreferencesDialog::standbyColorClick);
    connect(ui->activePushBtn, &QPushButton::clicked, this, &PreferencesDialog::activeColorClick);
    connect(ui->projectPushBtn, &QPushButton::clicked, this, &PreferencesDialog::projectColorClick);
    connect(ui->restoreDefaultBtn, &QPushButton::clicked, this, &PreferencesDialog::resetToDefault);
    connect(
        ui->addrDefaultButton, &QPushButton::clicked, this, &PreferencesDialog::addrDefaultSlot);
    connect(ui->addrComboBox, &QComboBox::currentTextChanged, this,
        &PreferencesDialog::addrComboBoxChanged);
    connect(ui->vexormeshupdateButton, &QPushButton::clicked, this,
        &PreferencesDialog::launchVexorinDeviceUpdater);

    // Building the updater reports the idle firmware-update state through the box service.
    mUpdater = new VexorinDeviceUpdater(board());
    connect(board(), &BoardService::sendSN, mUpdater, &VexorinDeviceUpdater::recvSN);

    connect(ui->useEmulatorCkb, &QCheckBox::stateChanged, this,
        &PreferencesDialog::emulatorModeChanged);
    connect(ui->qtCodeLabel, &PrefQtLabel::emitEngineerMode, this,
        &PreferencesDialog::engineerModeSlot);

    // The surface choice is kept and saved, but not offered.
    ui->useOpenGlCkb->hide();
}

// Deletes what is not a child of the dialog. The widgets are its children, so QWidget's destructor
// frees them afterwards.
PreferencesDialog::~PreferencesDialog()
{
    qInfo("~PreferencesDialog()");
    delete mUpdater;
    delete mStandbyColorDialog;
    delete mActiveColorDialog;
    delete mProjectColorDialog;
    delete ui;
}

QList<QColorDialog*> PreferencesDialog::colorDialogs() const
{
    return {mStandbyColorDialog, mActiveColorDialog, mProjectColorDialog};
}

// A default-constructed QSettings finds its store by the application's organisation and
// application names, so those must be set earlier.
QVariant PreferencesDialog::settingValue(const QString& key, const QVariant& defaultValue) const
{
    return QSettings().value(key, defaultValue);
}

// ---- Texts set by the main window ----

void PreferencesDialog::setVersion(QString text)
{
    mVersion = text;
    ui->vexorinVersionLabel->setText(QStringLiteral("Version: ") + text);
}

void PreferencesDialog::setUpdateVis(bool visible)
{
    qInfo("setUpdateVis: %d", visible ? 1 : 0);
}

// Changes only the text and whether the user can click; the check mark stays, and saveSettings()
// still stores it.
void PreferencesDialog::setHwDecodeAvailable(bool available)
{
    ui->hwDecodeCkb->setText(available ? QStringLiteral("Hardware Decode (Available)")
                                       : QStringLiteral("Hardware Decode (Not Available)"));
    ui->hwDecodeCkb->setEnabled(available);
}

// ---- Loading and saving ----

void PreferencesDialog::loadSettings()
{
    // One row per check box. logLine serves as a printf format with one int argument, so it must
    // hold exactly one %d.
    const struct
    {
        QCheckBox* box;
        const QString& key;
        bool fallback;
        const char* logLine;
    } rows[] = {
        {ui->appUpdateCkb, Settings::Key::CheckUpdate, Settings::Default::CheckUpdate,
            "SETTINGS_CHECK_UPDATE %d"},
        {ui->powerSaving, Settings::Key::PowerSaving, Settings::Default::PowerSaving,
            "SETTINGS_POWER_SAVING %d"},
        {ui->useOpenGlCkb, Settings::Key::UseOpenGl, Settings::Default::UseOpenGl,
            "DEFAULT_USE_OPENGL %d"},
        {ui->hwDecodeCkb, Settings::Key::HwDecode, Settings::Default::HwDecode,
            "DEFAULT_HW_DECODE %d"},
        {ui->dimDisplayCkb, Settings::Key::DimDisplay, Settings::Default::DimDisplay,
            "DEFAULT_DIM_DISPLAY %d"},
        {ui->useEmulatorCkb, Settings::Key::EnableEmulator, Settings::Default::EnableEmulator,
            "DEFAULT_ENABLE_EMULATOR %d"},
        {ui->askDisconnectCkb, Settings::Key::AskDisconnect, Settings::Default::AskDisconnect,
            "DEFAULT_ASK_DISCONNECT %d"},
    };
    for (const auto& row : rows) {
        const bool value = settingValue(row.key, row.fallback).toBool();
        row.box->setChecked(value);
        qInfo(row.logLine, value ? 1 : 0);
    }
    // Done by hand because stateChanged is not yet connected during construction, and is not
    // emitted when the check mark stays the same.
    const bool adbRoad = ui->useEmulatorCkb->isChecked();
    ui->askDisconnectCkb->setEnabled(!adbRoad);
    ui->dimDisplayCkb->setEnabled(!adbRoad);
    ui->qualitySlider->setValue(
        settingValue(Settings::Key::SpeedQuality, Settings::Default::SpeedQuality).toInt());
}

// Applies the same rule as loadSettings() while the user clicks: both boxes are usable only with
// the emulator box unchecked.
void PreferencesDialog::emulatorModeChanged(int state)
{
    ui->askDisconnectCkb->setEnabled(state == Qt::Unchecked);
    ui->dimDisplayCkb->setEnabled(state == Qt::Unchecked);
}

// Compares the widgets with the stored settings to find out what has to happen besides storing.
// Each old value is read before its key is overwritten; otherwise the comparison would find no
// difference. Codec resets and the feature message also need a link.
void PreferencesDialog::saveSettings()
{
    CmdService* cmd = mCmd;
    // Decided once, before anything is written.
    const bool linkUp = mAdb->isConnected() || cmd->isConnected();
    QSettings settings;

    // A missing key compares as its default, so a box left at its default writes nothing.
    const bool checkUpdate = ui->appUpdateCkb->isChecked();
    if (checkUpdate
        != settings.value(Settings::Key::CheckUpdate, Settings::Default::CheckUpdate).toBool())
        settings.setValue(Settings::Key::CheckUpdate, checkUpdate);
    const bool powerSaving = ui->powerSaving->isChecked();
    if (powerSaving
        != settings.value(Settings::Key::PowerSaving, Settings::Default::PowerSaving).toBool())
        settings.setValue(Settings::Key::PowerSaving, powerSaving);

    const bool useOpenGl = ui->useOpenGlCkb->isChecked();
    // Kept for restartNeeded below, because the next statement overwrites the key.
    const bool storedOpenGl
        = settings.value(Settings::Key::UseOpenGl, Settings::Default::UseOpenGl).toBool();
    settings.setValue(Settings::Key::UseOpenGl, useOpenGl);

    const bool hwDecode = ui->hwDecodeCkb->isChecked();
    if (hwDecode != settings.value(Settings::Key::HwDecode, Settings::Default::HwDecode).toBool()
        && linkUp)
        cmd->resetCodec();
    settings.setValue(Settings::Key::HwDecode, hwDecode);

    const bool dim = ui->dimDisplayCkb->isChecked();
    const bool storedDim
        = settings.value(Settings::Key::DimDisplay, Settings::Default::DimDisplay).toBool();
    settings.setValue(Settings::Key::DimDisplay, dim);
    // Without a link the new value is only stored.
    if (dim != storedDim && linkUp)
        cmd->sendFeature(QStringLiteral("dim_display"), dim ? 1 : 0);

    const bool adbRoad = ui->useEmulatorCkb->isChecked();
    // Has to be worked out before EnableEmulator is stored. A change of either the emulator box or
    // the surface choice is enough.
    const bool restartNeeded = adbRoad
            != settings.value(Settings::Key::EnableEmulator, Settings::Default::EnableEmulator)
                   .toBool()
        || useOpenGl != storedOpenGl;
    settings.setValue(Settings::Key::EnableEmulator, adbRoad);

    const bool askDisconnect = ui->askDisconnectCkb->isChecked();
    if (askDisconnect
        != settings.value(Settings::Key::AskDisconnect, Settings::Default::AskDisconnect).toBool())
        settings.setValue(Settings::Key::AskDisconnect, askDisconnect);

    const int position = ui->qualitySlider->value();
    if (position
        != settings.value(Settings::Key::SpeedQuality, Settings::Default::SpeedQuality).toInt()) {
        // The slider's range comes from the form, so the index is checked before it reaches the
        // tables; 0 to 6 are valid.
        if (position < 0 || position >= kPositions) {
            qWarning("quality index %d is larger than %d", position, kPositions);
        } else {
            // Position 3, for example, stores quality 2 and bit rate 15000000.
            settings.setValue(Settings::Key::Quality, mQualityTable[position]);
            qInfo("SETTINGS_QUALITY: %d", mQualityTable[position]);
            settings.setValue(Settings::Key::Bitrate, mBitrateTable[position]);
            qInfo("SETTINGS_BITRATE: %d", mBitrateTable[position]);
            if (linkUp)
                cmd->resetCodec();
        }
    }
    settings.setValue(Settings::Key::SpeedQuality, position);

    // The box values go out on both roads, whatever tabs are shown.
    BoardService* box = board();
    // The buttons and LCD numbers are the source here, not the sliders; updateLED() and
    // updateIdle() keep the numbers in step with slider moves.
    box->setLedColor(buttonColor(ui->standbyPushBtn), buttonColor(ui->activePushBtn),
        buttonColor(ui->projectPushBtn));
    box->setLedBrightness(ui->ledLcdNumber->intValue());
    box->setLedIdleBrightness(ui->idleLcdNumber->intValue());

    // A true result means reconnect() has already been emitted, so returning avoids a second one.
    // With the emulator box checked the question is skipped, and after a Cancel a needed restart
    // is still signalled.
    if (!adbRoad && confirmDeviceAddress())
        return;
    if (restartNeeded)
        emit reconnect();
}

// saveSettings() may wait here for the answer to the address question, so the window closes only
// after that.
void PreferencesDialog::accept()
{
    qInfo("PreferencesDialog accept");
    saveSettings();
    board()->endLedDemo();
    QDialog::accept();
}

void PreferencesDialog::reject()
{
    qInfo("PreferencesDialog reject");
    board()->endLedDemo();
    QDialog::reject();
}

void PreferencesDialog::closeEvent(QCloseEvent* event)
{
    qInfo("[%s]", "closeEvent");
    // Like Cancel: otherwise the box would stay in its LED preview.
    board()->endLedDemo();
    // Ignoring the event tells Qt that the close was refused, so the window object stays for the
    // next show; hide() takes it off the screen.
    hide();
    event->ignore();
}

// Reloading on each show drops edits to the program's settings that were cancelled. The box tabs
// are not read again here.
void PreferencesDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    loadSettings();
}

void PreferencesDialog::checkUpdateSlot()
{
    emit checkUpdate();
}

void PreferencesDialog::uploadLogSlot()
{
    emit uploadLog();
}

void PreferencesDialog::colorDialogFinished(int finished)
{
    Q_UNUSED(finished)
    qInfo("colorDialogFinished");
}

// Waits in a folder picker that starts at the stored folder. A cancelled picker returns an empty
// string, which leads to the warning and leaves the stored folder alone.
void PreferencesDialog::updateDownloadSlot()
{
    const QString folder
        = settingValue(Settings::Key::FileTransferFolder, Settings::Default::FileTransferFolder)
              .toString();
    const QString chosen = QFileDialog::getExistingDirectory(
        nullptr, QStringLiteral("Select folder to save"), folder, QFileDialog::ShowDirsOnly);
    qInfo("Select saveFolder: %s", qPrintable(chosen));
    if (chosen.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Failed to save"),
            QStringLiteral("The folder path is empty"), QMessageBox::Ok);
        box.exec();
        return;
    }
    QSettings().setValue(Settings::Key::FileTransferFolder, chosen);
}

// ---- Box tabs ----

void PreferencesDialog::setModelName(QString name)
{
    qInfo("setModelName: %s", qPrintable(name));
    // Kept for launchVexorinDeviceUpdater(), which passes it on to the updater.
    mModelName = name;
    if (name.startsWith(kVexordunPrefix)) {
        // The address fields, if shown, describe another box now.
        mAddressFromBox = false;
        setVexordunVis(true);
        return;
    }
    // An empty or unknown name also comes this way and removes both tabs.
    setVexordunVis(false);
    setVexormeshVis(name.startsWith(kVexormeshPrefix));
}

// removeTab() takes the page out without deleting it, so ui->vexordun stays valid and can be
// inserted again. indexOf() gives -1 while the page is out, which keeps repeated calls from
// inserting it twice.
void PreferencesDialog::setVexordunVis(bool visible)
{
    qInfo("setVexordunVis: %d", visible ? 1 : 0);
    const int index = ui->tabWidget->indexOf(ui->vexordun);
    if (!visible) {
        if (index >= 0)
            ui->tabWidget->removeTab(index);
        return;
    }
    if (index < 0)
        ui->tabWidget->insertTab(1, ui->vexordun, QStringLiteral("Vexordun"));
    // Runs even when the tab was already there, so a repeated call refreshes its values from the
    // box.
    loadVexordunTab();
}

// Works like setVexordunVis(), but hiding also clears mAddressFromBox, so that OK does not ask
// about fields that are gone.
void PreferencesDialog::setVexormeshVis(bool visible)
{
    const int index = ui->tabWidget->indexOf(ui->vexormesh);
    if (!visible) {
        mAddressFromBox = false;
        if (index >= 0)
            ui->tabWidget->removeTab(index);
        return;
    }
    if (index < 0)
        ui->tabWidget->insertTab(1, ui->vexormesh, QStringLiteral("Vexormesh"));
    loadVexormeshTab();
}

void PreferencesDialog::loadVexordunTab()
{
    BoardService* box = board();
    uint32_t standby = 0;
    uint32_t active = 0;
    uint32_t project = 0;
    box->getLedColor(&standby, &active, &project);
    const int brightness = box->getLedBrightness();
    const int idle = box->getLedIdleBrightness();
    qInfo("LED: 0x%x, 0x%x, 0x%x, bright: %d, %d", standby, active, project, brightness, idle);
    setButtonColor(ui->standbyPushBtn, standby);
    setButtonColor(ui->activePushBtn, active);
    setButtonColor(ui->projectPushBtn, project);
    {
        // Showing the box's own values is not an edit: no preview.
        const QSignalBlocker blockLed(ui->ledHorizontalSlider);
        const QSignalBlocker blockIdle(ui->idleHorizontalSlider);
        ui->ledHorizontalSlider->setValue(brightness);
        ui->idleHorizontalSlider->setValue(idle);
    }
    // The blocked sliders did not reach updateLED() and updateIdle(), so the numbers that
    // saveSettings() reads are set here.
    ui->ledLcdNumber->display(brightness);
    ui->idleLcdNumber->display(idle);
    // This method can run many times for one dialog. Without UniqueConnection each run would add a
    // connection, and one slider move would call the slot that many times.
    connect(ui->ledHorizontalSlider, &QSlider::valueChanged, this, &PreferencesDialog::updateLED,
        Qt::UniqueConnection);
    connect(ui->idleHorizontalSlider, &QSlider::valueChanged, this, &PreferencesDialog::updateIdle,
        Qt::UniqueConnection);
}

void PreferencesDialog::loadVexormeshTab()
{
    BoardService* box = board();
    ui->vexormeshVersionLabel->setText(
        QStringLiteral("Vexormesh Version: %1").arg(box->boardVersion()));
    const uint32_t ipv4 = box->getBoardIPv4();
    // Splits the address from the top: 0xAC1E1E01 gives 172, 30, 30 and 1.
    const int octets[4]
        = {int(ipv4 >> 24) & 0xFF, int(ipv4 >> 16) & 0xFF, int(ipv4 >> 8) & 0xFF, int(ipv4) & 0xFF};
    // If no entry matches the first octet, the current choice stays.
    for (int i = 0; i < ui->addrComboBox->count(); ++i) {
        if (comboNumber(ui->addrComboBox->itemText(i)) == octets[0]) {
            ui->addrComboBox->setCurrentIndex(i);
            break;
        }
    }
    addrComboBoxChanged(ui->addrComboBox->currentText());
    ui->addrSpinBox_2->setValue(octets[1]);
    ui->addrSpinBox_3->setValue(octets[2]);
    ui->addrSpinBox_4->setValue(octets[3]);
    mAddressFromBox = true;
}

// Hiding the fields is only half of it: confirmDeviceAddress() checks mNetSharing too, so OK asks
// nothing while sharing is on.
void PreferencesDialog::setNetSharing(bool sharing)
{
    qInfo("isNetSharing: %d", sharing ? 1 : 0);
    mNetSharing = sharing;
    for (QWidget* field :
        {static_cast<QWidget*>(ui->addrComboBox), static_cast<QWidget*>(ui->addrSpinBox_2),
            static_cast<QWidget*>(ui->addrSpinBox_3), static_cast<QWidget*>(ui->addrSpinBox_4)}) {
        field->setEnabled(!sharing);
        field->setVisible(!sharing);
    }
    ui->addrLabel->setText(sharing ? QStringLiteral("Fixed address during sharing")
                                   : QStringLiteral("Assign Vexormesh Address"));
}

// The last octet is fixed at 1, whatever addrSpinBox_4 shows. The casts come before the shifts
// because 192 << 24 does not fit a signed int. The fields 192, 168 and 60 give 0xC0A83C01.
uint32_t PreferencesDialog::deviceAddress() const
{
    return (uint32_t(comboNumber(ui->addrComboBox->currentText())) << 24)
        | (uint32_t(ui->addrSpinBox_2->value()) << 16) | (uint32_t(ui->addrSpinBox_3->value()) << 8)
        | 1u;
}

// Sets each range before its value, because a spin box clamps to its range. Going from 192 to 172
// the other way round, 30 would be clamped to 168 by the old range, and the new range would then
// turn that into 31.
void PreferencesDialog::addrComboBoxChanged(QString text)
{
    qInfo("addrComboBoxChanged: %s", qPrintable(text));
    switch (comboNumber(text)) {
    // The private block under 172 runs from 172.16 to 172.31, hence the limits.
    case 172:
        ui->addrSpinBox_2->setRange(16, 31);
        ui->addrSpinBox_2->setValue(30);
        ui->addrSpinBox_3->setRange(0, 255);
        ui->addrSpinBox_3->setValue(30);
        break;
    // Under 192 the private block is 192.168, so the second octet is pinned to one value.
    case 192:
        ui->addrSpinBox_2->setRange(168, 168);
        ui->addrSpinBox_2->setValue(168);
        ui->addrSpinBox_3->setRange(0, 255);
        ui->addrSpinBox_3->setValue(60);
        break;
    default:
        break;
    }
}

void PreferencesDialog::addrDefaultSlot(bool clicked)
{
    Q_UNUSED(clicked)
    for (int i = 0; i < ui->addrComboBox->count(); ++i) {
        if (comboNumber(ui->addrComboBox->itemText(i)) == 192) {
            ui->addrComboBox->setCurrentIndex(i);
            break;
        }
    }
    // Needed when 192 was already chosen: setCurrentIndex() then sends no signal and
    // addrComboBoxChanged() does not run. With 192 chosen, deviceAddress() now gives 192.168.60.1.
    ui->addrSpinBox_2->setValue(168);
    ui->addrSpinBox_3->setValue(60);
}

bool PreferencesDialog::confirmDeviceAddress()
{
    const uint32_t current = board()->getBoardIPv4();
    const uint32_t wanted = deviceAddress();
    // A current address of 0 counts as nothing to compare with. On false, saveSettings() goes on
    // to its own restart check.
    if (!mAddressFromBox || current == 0 || current == wanted || mNetSharing)
        return false;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Address Changed Confirm"),
        QStringLiteral("Set Device Address\n%1 -> %2 ?").arg(dotted(current), dotted(wanted)),
        QMessageBox::Ok | QMessageBox::Cancel);
    // Enter and Escape both keep the old address; the change needs a deliberate OK.
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok)
        return false;
    // The address is handed over before reconnect() goes out, so whoever handles the signal runs
    // after the request.
    board()->setDeviceAddress(wanted);
    emit reconnect();
    return true;
}

void PreferencesDialog::launchVexorinDeviceUpdater()
{
    hide();
    // Passed on at each launch, since another box may have been connected since the last one.
    mUpdater->setDeviceName(mModelName);
    mUpdater->show();
}

// ---- LED preview ----

void PreferencesDialog::updateLED(int value)
{
    qInfo("led value changed: %d", value);
    // saveSettings() later reads this number, so it must follow the slider; the call below is only
    // a preview.
    ui->ledLcdNumber->display(value);
    board()->demoLedBright(value);
}

// Multiplies before dividing because both are ints: brightness 80 and idle 50 give 4000 / 100 =
// 40, while 50 / 100 on its own would give 0.
void PreferencesDialog::updateIdle(int value)
{
    qInfo("idle value changed: %d", value);
    ui->idleLcdNumber->display(value);
    // The idle value is a share of the LED brightness; the preview shows what it gives.
    board()->demoLedBright(ui->ledLcdNumber->intValue() * value / 100);
}

// Previews the button's present colour, then closes the pickers so that one at most is open.
// QColorDialog::open() connects colorSelected() to member and drops that connection when the
// picker closes, so repeated clicks do not pile up calls. member must be a SLOT() string naming a
// slot of this class that takes a QColor.
void PreferencesDialog::colorClick(QPushButton* button, QColorDialog* dialog, const char* member)
{
    board()->demoLedColor(buttonColor(button));
    for (QColorDialog* each : colorDialogs())
        each->close();
    dialog->open(this, member);
}

void PreferencesDialog::standbyColorClick(bool clicked)
{
    Q_UNUSED(clicked)
    colorClick(ui->standbyPushBtn, mStandbyColorDialog, SLOT(standbyColorSelected(QColor)));
}

void PreferencesDialog::activeColorClick(bool clicked)
{
    Q_UNUSED(clicked)
    colorClick(ui->activePushBtn, mActiveColorDialog, SLOT(activeColorSelected(QColor)));
}

void PreferencesDialog::projectColorClick(bool clicked)
{
    Q_UNUSED(clicked)
    colorClick(ui->projectPushBtn, mProjectColorDialog, SLOT(projectColorSelected(QColor)));
}

// Runs for colours tried in a picker before one is accepted, so it touches only the preview and
// leaves the button alone.
void PreferencesDialog::currentColorChanged(QColor color)
{
    qInfo("currentColorChanged RGB: 0x%x", color.rgba());
    board()->demoLedColor(color.rgba() & kRgbMask);
}

// Reached through the connection made in colorClick() once a colour is accepted. The box gets the
// colour as a setting only when saveSettings() reads it from the button.
void PreferencesDialog::standbyColorSelected(QColor color)
{
    qInfo("standbyColorSelected");
    setButtonColor(ui->standbyPushBtn, color.rgba());
}

void PreferencesDialog::activeColorSelected(QColor color)
{
    qInfo("activeColorSelected");
    setButtonColor(ui->activePushBtn, color.rgba());
}

void PreferencesDialog::projectColorSelected(QColor color)
{
    qInfo("projectColorSelected");
    setButtonColor(ui->projectPushBtn, color.rgba());
}

// Changes the widgets without storing anything; OK does that. Once the sliders are connected,
// moving them also updates the LCD numbers and the preview.
void PreferencesDialog::resetToDefault(bool clicked)
{
    Q_UNUSED(clicked)
    setButtonColor(ui->standbyPushBtn, LedDefault::Standby);
    setButtonColor(ui->activePushBtn, LedDefault::Active);
    setButtonColor(ui->projectPushBtn, LedDefault::Project);
    // Goes before the idle slider, so that updateIdle() multiplies by the default brightness and
    // not by the old one.
    ui->ledHorizontalSlider->setValue(LedDefault::Brightness);
    ui->idleHorizontalSlider->setValue(LedDefault::IdleBrightness);
}

// Masking first lets callers pass QColor::rgba() as it is. For 0x102030 the style sheet gets
// rgb(16, 32, 48).
void PreferencesDialog::setButtonColor(QPushButton* button, uint32_t rgb)
{
    rgb &= kRgbMask;
    // The property and the style sheet change together: what the button shows is what OK sends.
    button->setProperty(kLedColorProperty, uint(rgb));
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: rgb(%1, %2, %3); "
                                         "border: none; border-radius: 8px; font: bold 14px; }")
                              .arg((rgb >> 16) & 0xFF)
                              .arg((rgb >> 8) & 0xFF)
                              .arg(rgb & 0xFF));
}

// A button whose property was never set reads as 0, which is black, because an invalid QVariant
// converts to 0.
uint32_t PreferencesDialog::buttonColor(const QPushButton* button)
{
    return button->property(kLedColorProperty).toUInt() & kRgbMask;
}

// ---- Engineer mode ----

void PreferencesDialog::engineerModeSlot()
{
    qInfo("engineerModeSlot");
    EngModeDialog dialog;
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The typed text is never logged.
    const QString typed = dialog.keyword();
    if (typed.isEmpty())
        return;
    // No keyword is built in: an empty setting switches its action off.
    const QString engineer
        = settingValue(Settings::Key::EngineerKeyword, Settings::Default::EngineerKeyword)
              .toString();
    const QString upload = settingValue(
        Settings::Key::EngineerUploadKeyword, Settings::Default::EngineerUploadKeyword)
                               .toString();
    // The comparison is exact and case-sensitive. If both settings hold the same word, the
    // engineer action wins, because it returns before the upload check.
    if (!engineer.isEmpty() && typed == engineer) {
        board()->enableAdb(true);
        return;
    }
    // A word that matches neither setting ends here without a message.
    if (!upload.isEmpty() && typed == upload)
        emit uploadLog();
}
