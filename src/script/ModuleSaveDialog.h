#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class ModuleSaveDialog;
}

// Asks the name under which the workspace saves a script. The text is taken as typed; the save
// decides what it accepts.
class ModuleSaveDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ModuleSaveDialog(QWidget* parent = nullptr);
    ~ModuleSaveDialog() override;

    QString name() const;

private:
    Ui::ModuleSaveDialog* ui;
};
