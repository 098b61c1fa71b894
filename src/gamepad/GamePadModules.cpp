#include "gamepad/GamePad.h"

#include "gamepad/DelModuleDialog.h"
#include "gamepad/LoadModuleDialog.h"
#include "gamepad/SaveNameDialog.h"
#include "ui_GamePad.h"

#include <QMessageBox>

// The module set: records built from and applied to the editor, the set from the phone and back
// to it, and New, Load, Save and Delete.

namespace {

constexpr int kDefaultRadius = 40;
constexpr int kDefaultFirstMoveMs = 40;

void warn(const char* title, const char* text)
{
    QMessageBox box(
        QMessageBox::Warning, QLatin1String(title), QLatin1String(text), QMessageBox::Ok);
    box.exec();
}

// Ok and Cancel, Cancel the default; true on Ok.
bool confirm(const char* title, const char* text)
{
    QMessageBox box(QMessageBox::Information, QLatin1String(title), QLatin1String(text),
        QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

} // namespace

void GamePad::setModuleTitle(const QString& name)
{
    setWindowTitle(QStringLiteral("Gamepad: %1 (Beta Version)").arg(name));
}

void GamePad::moduleIsModified()
{
    qInfo("moduleIsModified");
    mModified = true;
    updateButtonsEnabled();
}

void GamePad::updateButtonsEnabled()
{
    ui->saveBtn->setEnabled(mModified);
    ui->loadBtn->setEnabled(!mModules.isEmpty());
    ui->delBtn->setEnabled(!mModules.isEmpty());
}

QByteArray GamePad::moduleRecord(int index) const
{
    if (index < 0 || index >= mModules.size())
        return QByteArray();
    return mModules.at(index).toBytes();
}

QStringList GamePad::moduleNames() const
{
    QStringList names;
    for (const GamepadModule& module : mModules)
        names << module.nameText();
    return names;
}

void GamePad::initModuleHeader(GamepadModule* module, const char* name, int length)
{
    if (!module)
        return;
    module->initHeader(QByteArray(name, name ? qMax(length, 0) : 0));
}

bool GamePad::isValidModule(const GamepadModule* module)
{
    return module && module->isValid();
}

GamepadModule GamePad::buildModule() const
{
    ModuleLayout layout;
    layout.centerX = mCenter.x();
    layout.centerY = mCenter.y();
    layout.wheelEnabled = ui->wheelCbx->isChecked();
    layout.radius = ui->radiusHSlider->value();
    layout.firstMoveMs = ui->firstMoveHSlider->value();
    layout.upKey = mKeys[Up];
    layout.downKey = mKeys[Down];
    layout.leftKey = mKeys[Left];
    layout.rightKey = mKeys[Right];
    const FnkeyTableWidget* table = ui->fnkeyTabWidget;
    for (int row = 0; row < GamepadRecord::FnKeyCount; ++row) {
        FnkeyPlacement& fn = layout.rows[size_t(row)];
        fn.key = table->key(row);
        fn.x = table->x(row);
        fn.y = table->y(row);
        fn.enabled = table->isEnabled(row);
    }
    GamepadModule module;
    module.setLayout(layout, mStill.width(), mStill.height());
    return module;
}

void GamePad::applyModule(GamepadModule module)
{
    setModuleTitle(module.nameText());
    const ModuleLayout layout = module.layoutOn(mStill.width(), mStill.height());
    mCenter = QPoint(layout.centerX, layout.centerY);
    ui->wheelCbx->setChecked(layout.wheelEnabled);
    // The controls hold a value outside their range at its nearest end.
    ui->radiusHSlider->setValue(layout.radius);
    ui->radiusSpinBox->setValue(layout.radius);
    ui->firstMoveHSlider->setValue(layout.firstMoveMs);
    ui->firstMoveSpinBox->setValue(layout.firstMoveMs);
    mKeys[Up] = layout.upKey;
    mKeys[Down] = layout.downKey;
    mKeys[Left] = layout.leftKey;
    mKeys[Right] = layout.rightKey;
    showDirectionKeys();
    for (int row = 0; row < GamepadRecord::FnKeyCount; ++row) {
        const FnkeyPlacement& fn = layout.rows[size_t(row)];
        ui->fnkeyTabWidget->setRow(row, fn.key, fn.x, fn.y, fn.enabled);
    }
    updateMappingImage();
}

void GamePad::resetToDefaultModule()
{
    setModuleTitle(QStringLiteral("Default"));
    mCurrentIndex = -1;
    if (hasStill())
        mCenter = QPoint(mStill.width() / 4, 3 * mStill.height() / 4);
    ui->wheelCbx->setChecked(false);
    mKeys[Up] = Qt::Key_E;
    mKeys[Down] = Qt::Key_D;
    mKeys[Left] = Qt::Key_S;
    mKeys[Right] = Qt::Key_F;
    showDirectionKeys();
    ui->centerBtn->setChecked(true);
    ui->radiusHSlider->setValue(kDefaultRadius);
    ui->radiusSpinBox->setValue(kDefaultRadius);
    ui->firstMoveHSlider->setValue(kDefaultFirstMoveMs);
    ui->firstMoveSpinBox->setValue(kDefaultFirstMoveMs);
    ui->fnkeyTabWidget->clearLocationToggles();
    for (int row = 0; row < GamepadRecord::FnKeyCount; ++row)
        ui->fnkeyTabWidget->setRow(row, -1, -1, -1, true);
    mModified = false;
    updateButtonsEnabled();
    updateMappingImage();
}

void GamePad::resetModules()
{
    mModules.clear();
    resetToDefaultModule();
}

void GamePad::sendModules()
{
    emit emitSendGamepadFile(QSharedPointer<QByteArray>::create(GamepadFile::write(mModules)));
}

void GamePad::loadGamepadFile(QSharedPointer<QByteArray> pData)
{
    if (!pData)
        return;
    const QByteArray& file = *pData;
    qInfo("loadGamepadFile, data length: %d", int(file.size()));
    int consumed = 0;
    const QList<GamepadModule> modules = GamepadFile::read(file, &consumed);
    const int rest = int(file.size()) - consumed;
    if (rest >= GamepadRecord::Size) {
        qWarning("loadGamepadFile: record %d has no module magic; it and the %d bytes after it "
                 "are dropped",
            consumed / GamepadRecord::Size, rest - GamepadRecord::Size);
    } else if (rest > 0) {
        qWarning("loadGamepadFile: %d bytes at the end are no whole record, dropped", rest);
    }
    // The phone's file is its whole set: one arriving again replaces the list instead of adding
    // the same modules a second time. The module being edited no longer has a place in it.
    if (!mModules.isEmpty()) {
        qInfo(
            "loadGamepadFile: the phone's set replaces the %d modules held", int(mModules.size()));
        mCurrentIndex = -1;
    }
    mModules = modules;
    updateButtonsEnabled();
}

void GamePad::saveBtnSlot()
{
    GamepadModule module = buildModule();
    QByteArray name;
    if (mCurrentIndex < 0) {
        SaveNameDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const QString text = dialog.name();
        qInfo("module name: %s", qUtf8Printable(text));
        if (text.isEmpty()) {
            warn("Save Module Warning", "You did not enter module name\n");
            return;
        }
        name = text.toUtf8();
        if (name.size() > GamepadRecord::MaxNameBytes) {
            warn("Save Module Warning", "Moudle Name cannot exceed 32bytes\n");
            return;
        }
        setModuleTitle(text);
    } else {
        name = mModules.at(mCurrentIndex).name();
        mModules.removeAt(mCurrentIndex);
    }
    mModified = false;
    module.initHeader(name);
    mModules.append(module);
    mCurrentIndex = int(mModules.size()) - 1;
    sendModules();
    updateButtonsEnabled();
}

void GamePad::loadBtnSlot()
{
    if (mCurrentIndex >= 0 && mModified
        && !confirm("Load Module Warning",
            "Your module is not saved yet\nClick Ok to Load module without saving"))
        return;
    LoadModuleDialog dialog(this);
    dialog.setModuleNames(moduleNames());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int row = dialog.selectedRow();
    if (row < 0 || row >= mModules.size())
        return;
    mCurrentIndex = row;
    applyModule(mModules.at(row));
    mModified = false;
    updateButtonsEnabled();
}

void GamePad::newBtnSlot()
{
    if (mCurrentIndex >= 0 && mModified
        && !confirm("New Module Warning",
            "Your module is not saved yet\nClick Ok to create new one without saving"))
        return;
    resetToDefaultModule();
}

void GamePad::delBtnSlot()
{
    if (mModules.isEmpty())
        return;
    DelModuleDialog dialog(this);
    dialog.setModuleNames(moduleNames());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QList<int> rows = dialog.selectedRows();
    bool currentRemoved = false;
    int removedBefore = 0;
    // From the highest row down, so that the lower rows keep their places.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        const int row = rows.at(i);
        if (row < 0 || row >= mModules.size())
            continue;
        mModules.removeAt(row);
        if (row == mCurrentIndex)
            currentRemoved = true;
        else if (row < mCurrentIndex)
            ++removedBefore;
    }
    if (currentRemoved)
        resetToDefaultModule();
    else if (mCurrentIndex >= 0)
        mCurrentIndex -= removedBefore;
    updateButtonsEnabled();
}
