#pragma once

#include <QMainWindow>
#include <QModelIndex>

class ExportService;
class QLabel;
class QPushButton;
class QTableWidget;

// The frame export window: starts and stops the export server, lists the connected modules in
// five rows and lets the user allow (tick) or block each one; a new module starts blocked.
class ExportWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kRows = 5;
    static constexpr int kColumns = 4;

    explicit ExportWindow(ExportService* service, QWidget* parent = nullptr);
    ~ExportWindow() override;

public slots:
    void exportModel();
    void startBtnSlot();
    void stopBtnSlot();
    void disconnectBtnSlot();
    void addWindowData(int port);
    void checkModel(const QModelIndex& topLeft, const QModelIndex& bottomRight);

private:
    void buildForm();
    bool isTicked(int row) const;
    void setTicked(int row, bool ticked);

    ExportService* service;
    bool listening = false;
    QPushButton* exportBtn = nullptr;
    QPushButton* stopBtn = nullptr;
    QPushButton* startBtn = nullptr;
    QPushButton* disconnectBtn = nullptr;
    QTableWidget* table = nullptr;
    QLabel* scriptStatus = nullptr;
};
