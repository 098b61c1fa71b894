/*
 * Shows module names in a list and keeps the selected row numbers in step with it. Each selection
 * change rebuilds the stored rows, so they are current when the dialog closes.
 */
#include "gamepad/DelModuleDialog.h"

#include "ui_DelModuleDialog.h"

DelModuleDialog::DelModuleDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::DelModuleDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Gamepad Delete Module"));
    connect(ui->listWidget, &QListWidget::itemSelectionChanged, this,
        &DelModuleDialog::itemSelectionChangedSlot);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DelModuleDialog::~DelModuleDialog()
{
    delete ui;
}

void DelModuleDialog::setModuleNames(const QStringList& names)
{
    mNameCount = names.size();
    ui->listWidget->addItems(names);
}

void DelModuleDialog::itemSelectionChangedSlot()
{
    // Rebuilt from scratch by walking the rows upwards, which gives ascending order whatever order
    // the user clicked in.
    mSelectedRows.clear();
    for (int row = 0; row < mNameCount; ++row) {
        const QListWidgetItem* item = ui->listWidget->item(row);
        if (item && item->isSelected())
            mSelectedRows.append(row);
    }
}
