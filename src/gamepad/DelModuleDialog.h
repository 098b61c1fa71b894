#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

namespace Ui {
class DelModuleDialog;
}

// Lets the user choose the modules to delete; the editor reads the choice after exec().
class DelModuleDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DelModuleDialog(QWidget* parent = nullptr);
    ~DelModuleDialog() override;

    void setModuleNames(const QStringList& names);
    // The selected rows, ascending.
    QList<int> selectedRows() const { return mSelectedRows; }

private slots:
    void itemSelectionChangedSlot();

private:
    Ui::DelModuleDialog* ui;
    int mNameCount = 0;
    QList<int> mSelectedRows;
};
