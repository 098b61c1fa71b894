/*
 * Takes a module name from a line edit and swaps the label above it for a warning while the text
 * is too long.
 */
#include "gamepad/SaveNameDialog.h"

#include "gamepad/GamepadModule.h"
#include "ui_SaveNameDialog.h"

namespace {
const char kNameLabel[] = "Moduel name to be saved";
const char kTooLongLabel[] = "Warning! Module name exceeds 32bytes";
} // namespace

SaveNameDialog::SaveNameDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::SaveNameDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Gamepad Save Module"));
    connect(ui->nameLineEdit, &QLineEdit::textChanged, this, &SaveNameDialog::textChangedSlot);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

SaveNameDialog::~SaveNameDialog()
{
    delete ui;
}

QString SaveNameDialog::name() const
{
    // Returned untrimmed, so a name of blanks does not count as empty when saveBtnSlot tests it.
    return ui->nameLineEdit->text();
}

void SaveNameDialog::textChangedSlot(QString text)
{
    // The name is stored as UTF-8; the warning counts those bytes, as the record does.
    const bool tooLong = text.toUtf8().size() > GamepadRecord::NameSize;
    // Set on each change, so shortening the text brings the normal label back. Twenty two-byte
    // letters count as 40 and show the warning.
    ui->label->setText(QLatin1String(tooLong ? kTooLongLabel : kNameLabel));
}
