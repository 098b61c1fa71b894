#include "ExportWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

ExportWindow::ExportWindow(QWidget* parent)
    : QMainWindow(parent)
{
    buildForm();
}

ExportWindow::~ExportWindow() = default;

void ExportWindow::buildForm()
{
    setWindowTitle(QStringLiteral("Form"));
    resize(666, 225);
    setStyleSheet(
        QStringLiteral("background-color: rgb(52, 101, 164);\ncolor: rgb(255, 255, 255);"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* buttons = new QHBoxLayout;
    exportBtn = new QPushButton(QStringLiteral("Listen"), central);
    exportBtn->setObjectName(QStringLiteral("exportBtn"));
    stopBtn = new QPushButton(QStringLiteral("Stop All"), central);
    stopBtn->setObjectName(QStringLiteral("stopBtn"));
    startBtn = new QPushButton(QStringLiteral("Start All"), central);
    startBtn->setObjectName(QStringLiteral("startBtn"));
    disconnectBtn = new QPushButton(QStringLiteral("Disconnect All"), central);
    disconnectBtn->setObjectName(QStringLiteral("disconnectBtn"));
    buttons->addWidget(exportBtn);
    buttons->addWidget(stopBtn);
    buttons->addWidget(startBtn);
    buttons->addWidget(disconnectBtn);

    table = new QTableWidget(kRows, kColumns, central);
    table->setObjectName(QStringLiteral("table"));
    table->setStyleSheet(
        QStringLiteral("background-color: rgb(255, 255, 255);\ncolor: rgb(0, 0, 0);"));
    table->setHorizontalHeaderLabels({QStringLiteral("Model Name"), QStringLiteral("Port"),
        QStringLiteral("Verified"), QStringLiteral("Time")});
    table->horizontalHeader()->setStretchLastSection(true);

    scriptStatus = new QLabel(QStringLiteral("Status: "), central);
    scriptStatus->setObjectName(QStringLiteral("scriptStatus"));

    layout->addLayout(buttons);
    layout->addWidget(table);
    layout->addWidget(scriptStatus);
    setCentralWidget(central);
}
