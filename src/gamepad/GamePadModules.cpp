#include "gamepad/GamePad.h"

#include "gamepad/DelModuleDialog.h"
#include "gamepad/LoadModuleDialog.h"
#include "gamepad/SaveNameDialog.h"
#include "session/CmdProtocol.h"
#include "ui_GamePad.h"

#include <QMessageBox>

// The module set: records built from and applied to the editor, the set from the phone and back
// to it, and New, Load, Save and Delete.

namespace {

constexpr int kDefaultRadius = 40;
constexpr int kDefaultFirstMoveMs = 40;

const char kSaveTitle[] = "Save Module Warning";

void warn(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.exec();
}

// Ok and Cancel, Cancel the default; true on Ok. The text is shown as it is, never as markup.
bool confirm(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

// Why a save sent nothing, for the box that says so.
QString notSentText(int result)
{
    if (result == CmdProtocol::GAMEPAD_FILE_TOO_LARGE)
        return QStringLiteral("Too many modules to send to the phone\nThe module is not saved\n");
    return QStringLiteral("The phone is not connected\nThe module is not saved\n");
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

int GamePad::indexOfName(const QByteArray& name, int occurrence) const
{
    int first = -1;
    int seen = 0;
    for (int i = 0; i < mModules.size(); ++i) {
        if (mModules.at(i).name() != name)
            continue;
        if (seen++ == occurrence)
            return i;
        if (first < 0)
            first = i;
    }
    return first;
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
    // Points that no still has given pixels yet keep the ratios they came with.
    if (mHeldCenter.held)
        module.setCenterRatios(mHeldCenter.x, mHeldCenter.y);
    for (int row = 0; row < GamepadRecord::FnKeyCount; ++row) {
        const HeldRatios& held = mHeldRows[size_t(row)];
        if (held.held)
            module.setFnRatios(row, held.x, held.y);
    }
    return module;
}

void GamePad::applyModule(GamepadModule module)
{
    setModuleTitle(module.nameText());
    const ModuleLayout layout = module.layoutOn(mStill.width(), mStill.height());
    // Without a still a ratio has no pixel: the points wait for the first still as ratios
    // instead of turning into 0 (or into -1 when saved before a still comes).
    const bool placed = hasStill();
    dropHeldPoints();
    if (!placed) {
        mHeldCenter = {true, module.centerXRatio(), module.centerYRatio()};
        for (int row = 0; row < GamepadRecord::FnKeyCount; ++row) {
            const FnkeyRecord fn = module.fnKey(row);
            mHeldRows[size_t(row)] = {true, fn.xRatio, fn.yRatio};
        }
    }
    mCenter = placed ? QPoint(layout.centerX, layout.centerY) : QPoint(-1, -1);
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
        ui->fnkeyTabWidget->setRow(row, fn.key, placed ? fn.x : -1, placed ? fn.y : -1, fn.enabled);
    }
    updateMappingImage();
}

void GamePad::placeHeldPoints(int width, int height)
{
    if (mHeldCenter.held) {
        mCenter = QPoint(GamepadModule::pixelOf(mHeldCenter.x, width),
            GamepadModule::pixelOf(mHeldCenter.y, height));
    }
    FnkeyTableWidget* table = ui->fnkeyTabWidget;
    for (int row = 0; row < GamepadRecord::FnKeyCount; ++row) {
        const HeldRatios& held = mHeldRows[size_t(row)];
        if (held.held) {
            // As a module applied on this still would have placed it.
            table->setRow(row, table->key(row), GamepadModule::pixelOf(held.x, width),
                GamepadModule::pixelOf(held.y, height), table->isEnabled(row));
        }
    }
    dropHeldPoints();
}

void GamePad::dropHeldPoints()
{
    mHeldCenter = {};
    mHeldRows.fill({});
}

void GamePad::resetToDefaultModule()
{
    setModuleTitle(QStringLiteral("Default"));
    mCurrentIndex = -1;
    dropHeldPoints();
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
    mUnread.clear();
    mPhoneFileArrived = false;
    ++mListGeneration;
    resetToDefaultModule();
}

int GamePad::sendModules(const QList<GamepadModule>& modules)
{
    mSendResult = -1;
    emit emitSendGamepadFile(
        QSharedPointer<QByteArray>::create(GamepadFile::write(modules) + mUnread));
    return mSendResult;
}

void GamePad::gamepadFileSent(int result)
{
    mSendResult = result;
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
                 "are kept as they came",
            consumed / GamepadRecord::Size, rest - GamepadRecord::Size);
    } else if (rest > 0) {
        qWarning(
            "loadGamepadFile: %d bytes at the end are no whole record, kept as they came", rest);
    }
    // The module being edited is found again by its name in the phone's set, which replaces
    // the list (a file arriving again does not add the same modules twice).
    QByteArray currentName;
    int occurrence = 0;
    if (mCurrentIndex >= 0 && mCurrentIndex < mModules.size()) {
        currentName = mModules.at(mCurrentIndex).name();
        for (int i = 0; i < mCurrentIndex; ++i)
            occurrence += mModules.at(i).name() == currentName ? 1 : 0;
    }
    const bool wasSaved = mCurrentIndex >= 0;
    mModules = modules;
    mUnread = file.mid(consumed);
    mPhoneFileArrived = true;
    ++mListGeneration;
    if (wasSaved) {
        mCurrentIndex = indexOfName(currentName, occurrence);
        if (mCurrentIndex < 0) {
            // Its only copy is the editor's now: a new module with changes to save.
            qInfo("loadGamepadFile: %s is not on the phone any more, kept as a new module",
                qUtf8Printable(QString::fromUtf8(currentName)));
            mModified = true;
        } else if (!mModified) {
            // Nothing of the editor's copy is unsaved: the phone's copy is the newer one, and
            // the next save must start from it, not write the old one back.
            applyModule(mModules.at(mCurrentIndex));
            mModified = false;
        }
    }
    updateButtonsEnabled();
}

void GamePad::saveBtnSlot()
{
    if (!mPhoneFileArrived) {
        qInfo("saveBtnSlot: the phone's modules have not arrived, nothing sent");
        warn(QLatin1String(kSaveTitle),
            QStringLiteral("The phone's modules have not arrived yet\nThe module is not saved\n"));
        return;
    }
    QByteArray name;
    if (mCurrentIndex < 0) {
        SaveNameDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const QString text = dialog.name();
        qInfo("module name: %s", qUtf8Printable(text));
        if (text.isEmpty()) {
            warn(QLatin1String(kSaveTitle), QStringLiteral("You did not enter module name\n"));
            return;
        }
        name = text.toUtf8();
        if (name.size() > GamepadRecord::MaxNameBytes) {
            warn(QLatin1String(kSaveTitle), QStringLiteral("Moudle Name cannot exceed 32bytes\n"));
            return;
        }
        // Two modules of one name cannot be told apart in Load and Delete.
        if (indexOfName(name) >= 0
            && !confirm(QLatin1String(kSaveTitle),
                QStringLiteral("Module %1 already exists\nClick Ok to replace it").arg(text)))
            return;
    } else {
        name = mModules.at(mCurrentIndex).name();
    }
    // The set was reset while a box was open: the session is ending and there is no phone to
    // send to.
    if (!mPhoneFileArrived)
        return;
    // Looked up now: a file from the phone may have changed the list while a box was open.
    const int replaced = mCurrentIndex >= 0 ? mCurrentIndex : indexOfName(name);
    QList<GamepadModule> modules = mModules;
    if (replaced >= 0)
        modules.removeAt(replaced);
    GamepadModule module = buildModule();
    module.initHeader(name);
    modules.append(module);
    const int result = sendModules(modules);
    if (result != CmdProtocol::GAMEPAD_FILE_SENT) {
        // Nothing left: the set stays as it was and the changes stay unsaved.
        warn(QLatin1String(kSaveTitle), notSentText(result));
        updateButtonsEnabled();
        return;
    }
    mModules = modules;
    mCurrentIndex = int(mModules.size()) - 1;
    mModified = false;
    setModuleTitle(module.nameText());
    updateButtonsEnabled();
}

bool GamePad::offerToSave()
{
    if (!mModified)
        return true;
    if (!confirm(QStringLiteral("Save modules?"),
            QStringLiteral("Your module is not saved yet\nClick Ok to save module")))
        return true;
    saveBtnSlot();
    return !mModified;
}

void GamePad::loadBtnSlot()
{
    if (mModified
        && !confirm(QStringLiteral("Load Module Warning"),
            QStringLiteral("Your module is not saved yet\nClick Ok to Load module without saving")))
        return;
    const int generation = mListGeneration;
    LoadModuleDialog dialog(this);
    dialog.setModuleNames(moduleNames());
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (generation != mListGeneration) {
        qInfo("loadBtnSlot: the module list changed while it was shown, nothing loaded");
        return;
    }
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
    if (mModified
        && !confirm(QStringLiteral("New Module Warning"),
            QStringLiteral(
                "Your module is not saved yet\nClick Ok to create new one without saving")))
        return;
    resetToDefaultModule();
}

void GamePad::delBtnSlot()
{
    if (mModules.isEmpty())
        return;
    const int generation = mListGeneration;
    DelModuleDialog dialog(this);
    dialog.setModuleNames(moduleNames());
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (generation != mListGeneration) {
        qInfo("delBtnSlot: the module list changed while it was shown, nothing deleted");
        return;
    }
    const QList<int> rows = dialog.selectedRows();
    QList<GamepadModule> modules = mModules;
    bool currentRemoved = false;
    int removedBefore = 0;
    // From the highest row down, so that the lower rows keep their places.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        const int row = rows.at(i);
        if (row < 0 || row >= modules.size())
            continue;
        modules.removeAt(row);
        if (row == mCurrentIndex)
            currentRemoved = true;
        else if (row < mCurrentIndex)
            ++removedBefore;
    }
    if (modules.size() == mModules.size())
        return;
    // Sent at once, as a save is: nothing else would ever send it, and the deleted modules
    // would be back in the next session. A set that did not leave deletes nothing.
    const int result = sendModules(modules);
    if (result != CmdProtocol::GAMEPAD_FILE_SENT) {
        warn(QLatin1String(kSaveTitle), notSentText(result));
        return;
    }
    mModules = modules;
    if (currentRemoved)
        resetToDefaultModule();
    else if (mCurrentIndex >= 0)
        mCurrentIndex -= removedBefore;
    updateButtonsEnabled();
}
