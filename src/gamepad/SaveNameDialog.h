#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class SaveNameDialog;
}

// Asks the name under which a new module is saved. It accepts any text; the save checks it.
class SaveNameDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SaveNameDialog(QWidget* parent = nullptr);
    ~SaveNameDialog() override;

    QString name() const;

private slots:
    void textChangedSlot(QString text);

private:
    Ui::SaveNameDialog* ui;
};
