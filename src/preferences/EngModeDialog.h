#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class EngModeDialog;
}

// The small dialog that asks for an engineer keyword.
class EngModeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EngModeDialog(QWidget* parent = nullptr);
    ~EngModeDialog() override;

    QString keyword() const;

private:
    Ui::EngModeDialog* ui = nullptr;
};
