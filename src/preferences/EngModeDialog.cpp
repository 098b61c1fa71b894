/*
 * Builds the form, hands out the typed keyword unchanged, and frees the form object it owns.
 */
#include "preferences/EngModeDialog.h"

#include "ui_EngModeDialog.h"

EngModeDialog::EngModeDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::EngModeDialog)
{
    ui->setupUi(this);
}

EngModeDialog::~EngModeDialog()
{
    delete ui;
}

QString EngModeDialog::keyword() const
{
    return ui->keywordEdit->text();
}
