/*
 * Shows the module names in a list and keeps the row last made current or double-clicked, which
 * the caller reads once the dialog is accepted.
 */
#include "gamepad/LoadModuleDialog.h"

#include "ui_LoadModuleDialog.h"

LoadModuleDialog::LoadModuleDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::LoadModuleDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Gamepad Load Module"));
    connect(ui->listWidget, &QListWidget::currentRowChanged, this,
        &LoadModuleDialog::currentRowChangedSlot);
    connect(ui->listWidget, &QListWidget::itemDoubleClicked, this,
        &LoadModuleDialog::doubleClickedSlot);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

LoadModuleDialog::~LoadModuleDialog()
{
    delete ui;
}

void LoadModuleDialog::setModuleNames(const QStringList& names)
{
    // Names are appended, so a second call would leave the old items in front and shift the rows
    // away from the module indexes.
    ui->listWidget->addItems(names);
}

void LoadModuleDialog::currentRowChangedSlot(int row)
{
    qInfo("Selection row: %d", row);
    mSelectedRow = row;
}

void LoadModuleDialog::doubleClickedSlot(QListWidgetItem* item)
{
    mSelectedRow = ui->listWidget->row(item);
    qInfo("doubleClickedSlot row: %d", mSelectedRow);
    // A double click chooses and closes in one step, without the Ok button.
    accept();
}
