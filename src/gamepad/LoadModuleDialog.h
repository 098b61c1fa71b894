#pragma once

#include <QDialog>
#include <QStringList>

class QListWidgetItem;

namespace Ui {
class LoadModuleDialog;
}

// Lets the user choose the module to load; the editor reads the choice after exec().
class LoadModuleDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoadModuleDialog(QWidget* parent = nullptr);
    ~LoadModuleDialog() override;

    // Item i stands for module i of the editor's list.
    void setModuleNames(const QStringList& names);
    // The chosen row; -1 while no row has become current.
    int selectedRow() const { return mSelectedRow; }

private slots:
    void currentRowChangedSlot(int row);
    void doubleClickedSlot(QListWidgetItem* item);

private:
    Ui::LoadModuleDialog* ui;
    int mSelectedRow = -1;
};
