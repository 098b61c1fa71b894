/*
 * Builds the name dialog from its generated form, which it owns, and returns the typed text
 * unaltered.
 */
#include "script/ModuleSaveDialog.h"

#include "ui_ModuleSaveDialog.h"

ModuleSaveDialog::ModuleSaveDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::ModuleSaveDialog)
{
    ui->setupUi(this);
}

ModuleSaveDialog::~ModuleSaveDialog()
{
    delete ui;
}

QString ModuleSaveDialog::name() const
{
    return ui->lineNameEdit->text();
}
