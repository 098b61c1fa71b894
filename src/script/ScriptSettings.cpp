/*
 * Carries three script options between the settings store and a dialog's widgets. Each show event
 * refills the widgets from the store, so edits dropped by Cancel are gone at the next opening.
 * Accepting compares each widget with the stored value and writes the differences; a changed
 * sensitivity is also signalled, so that a recorder can follow it.
 */
#include "script/ScriptSettings.h"

#include "core/Settings.h"
#include "ui_ScriptSettings.h"

#include <QDebug>

ScriptSettings::ScriptSettings(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ScriptSettings)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &ScriptSettings::acceptedSlot);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &ScriptSettings::rejectedSlot);
    connect(ui->recordSensSlider, &QSlider::valueChanged, this,
        &ScriptSettings::recordSensValueChanged);
}

ScriptSettings::~ScriptSettings()
{
    delete ui;
}

QVariant ScriptSettings::settingValue(const QString& key, const QVariant& defaultValue)
{
    return Settings::value(key, defaultValue);
}

void ScriptSettings::showEvent(QShowEvent* event)
{
    loadSettings();
    QDialog::showEvent(event);
}

void ScriptSettings::acceptedSlot()
{
    qInfo("ScriptSettings accept");
    saveSettings();
}

// There is nothing to undo: the widgets reach the store only through saveSettings, and the next
// show reloads them.
void ScriptSettings::rejectedSlot()
{
    qInfo("ScriptSettings reject");
}

void ScriptSettings::recordSensValueChanged(int value)
{
    ui->recordSenslcdNumber->display(value);
}

void ScriptSettings::loadSettings()
{
    const bool codeJump
        = settingValue(Settings::Key::CodeJump, Settings::Default::CodeJump).toBool();
    ui->codeJumpCkb->setChecked(codeJump);
    qInfo("DEFAULT_CODE_JUMP %d", codeJump ? 1 : 0);
    const int sens
        = settingValue(Settings::Key::ScriptRecordSens, Settings::Default::ScriptRecordSens)
              .toInt();
    ui->recordSensSlider->setValue(sens);
    // Read back from the slider, which clamps the stored number to its range. The call is needed
    // because setValue emits no valueChanged when the slider already stands at that value.
    ui->recordSenslcdNumber->display(ui->recordSensSlider->value());
    ui->randomOffsetSpinBox->setValue(settingValue(
        Settings::Key::ScriptReplayRandomOffset, Settings::Default::ScriptReplayRandomOffset)
                                          .toInt());
}

void ScriptSettings::saveSettings()
{
    // Only what differs from the store is written, so a default never stored stays unstored.
    const bool codeJump = ui->codeJumpCkb->isChecked();
    if (settingValue(Settings::Key::CodeJump, Settings::Default::CodeJump).toBool() != codeJump)
        Settings::setValue(Settings::Key::CodeJump, codeJump);
    const int offset = ui->randomOffsetSpinBox->value();
    if (settingValue(
            Settings::Key::ScriptReplayRandomOffset, Settings::Default::ScriptReplayRandomOffset)
            .toInt()
        != offset)
        Settings::setValue(Settings::Key::ScriptReplayRandomOffset, offset);
    const int sens = ui->recordSensSlider->value();
    if (settingValue(Settings::Key::ScriptRecordSens, Settings::Default::ScriptRecordSens).toInt()
        != sens) {
        // Stored before the signal goes out, so a receiver that reads the setting already finds
        // the new value.
        Settings::setValue(Settings::Key::ScriptRecordSens, sens);
        emit recordClickSensChanged(sens);
    }
}
