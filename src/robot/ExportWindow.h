#pragma once

#include <QMainWindow>

class QLabel;
class QPushButton;
class QTableWidget;

// The module-export window: lists the module clients of the export service and lets the user
// start and stop listening and allow or block each module.
class ExportWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kRows = 5;
    static constexpr int kColumns = 4;

    explicit ExportWindow(QWidget* parent = nullptr);
    ~ExportWindow() override;

private:
    void buildForm();

    QPushButton* exportBtn = nullptr;
    QPushButton* stopBtn = nullptr;
    QPushButton* startBtn = nullptr;
    QPushButton* disconnectBtn = nullptr;
    QTableWidget* table = nullptr;
    QLabel* scriptStatus = nullptr;
};
