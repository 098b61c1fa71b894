/*
 * Lists the export server's modules in a table and passes the user's choices on to the service.
 * The table cells are this window's record of the modules: the port text in a row is the key for
 * service calls, and the tick on the name cell is the permission. A tick set by a click, Start All
 * or Stop All reaches the service by one path: the table's change signal runs checkModel. A row's
 * port therefore has to be in place before its name cell.
 */
#include "robot/ExportWindow.h"

#include "robot/ExportProtocol.h"
#include "robot/ExportService.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>

namespace {
enum Column { NameColumn = 0, PortColumn = 1, VerifiedColumn = 2, TimeColumn = 3 };

QTableWidgetItem* centred(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return item;
}
} // namespace

ExportWindow::ExportWindow(ExportService* service, QWidget* parent)
    : QMainWindow(parent)
    , service(service)
{
    buildForm();
    connect(exportBtn, &QPushButton::clicked, this, &ExportWindow::exportModel);
    connect(stopBtn, &QPushButton::clicked, this, &ExportWindow::stopBtnSlot);
    connect(startBtn, &QPushButton::clicked, this, &ExportWindow::startBtnSlot);
    connect(disconnectBtn, &QPushButton::clicked, this, &ExportWindow::disconnectBtnSlot);
    // Listening to the table's model catches ticks set by code as well as by the user, so
    // setTicked needs no service call of its own.
    connect(table->model(), &QAbstractItemModel::dataChanged, this, &ExportWindow::checkModel);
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

void ExportWindow::exportModel()
{
    if (!listening) {
        if (!service->listen(this)) {
            scriptStatus->setText(QStringLiteral("Status: cannot listen on port %1")
                                      .arg(ExportProtocol::EXPORT_SERVER_PORT));
            // The early return leaves listening false and the button text as it was, so the next
            // click tries again.
            return;
        }
        exportBtn->setText(QStringLiteral("Stop listen"));
        scriptStatus->setText(QStringLiteral("Status: listening on 127.0.0.1:%1")
                                  .arg(ExportProtocol::EXPORT_SERVER_PORT));
    } else {
        // Connected modules keep their connections and their rows, so they can still be allowed,
        // blocked or disconnected while nothing listens.
        service->close();
        exportBtn->setText(QStringLiteral("Start listen"));
        scriptStatus->setText(QStringLiteral("Status: "));
    }
    listening = !listening;
}

bool ExportWindow::isTicked(int row) const
{
    // A cell never filled, or emptied by clearContents, has no item and counts as not ticked.
    const QTableWidgetItem* name = table->item(row, NameColumn);
    return name && name->checkState() == Qt::Checked;
}

void ExportWindow::setTicked(int row, bool ticked)
{
    if (QTableWidgetItem* name = table->item(row, NameColumn))
        name->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void ExportWindow::startBtnSlot()
{
    for (int row = 0; row < kRows; ++row) {
        if (table->item(row, NameColumn) && !isTicked(row))
            setTicked(row, true);
    }
}

void ExportWindow::stopBtnSlot()
{
    for (int row = 0; row < kRows; ++row) {
        if (isTicked(row)) {
            qInfo("Set checkBox [%d] to disconnect", row);
            setTicked(row, false);
        }
    }
}

void ExportWindow::disconnectBtnSlot()
{
    for (int row = 0; row < kRows; ++row) {
        // Rows without a port hold no module. The ports are read before the cells are cleared,
        // since nothing else here remembers them.
        if (const QTableWidgetItem* port = table->item(row, PortColumn))
            service->disconnectClient(port->text().toInt());
    }
    table->clearContents();
}

void ExportWindow::addWindowData(int port)
{
    qInfo("addWindowData: received port %d", port);
    // A port already listed belonged to a module that has gone: its row is reused.
    int row = -1;
    // The search ends once row is set. With 5001 and 5002 in rows 0 and 1, port 5002 gets row 1
    // again, while 5003 matches nothing and takes row 2, the first without a port.
    for (int r = 0; r < kRows && row < 0; ++r) {
        const QTableWidgetItem* cell = table->item(r, PortColumn);
        if (cell && cell->text().toInt() == port)
            row = r;
    }
    for (int r = 0; r < kRows && row < 0; ++r) {
        if (!table->item(r, PortColumn))
            row = r;
    }
    if (row < 0) {
        // All rows taken: the first module's row is given to the new one. It stays connected but
        // can no longer be seen or blocked here, so it is blocked now.
        row = 0;
        // The port cell exists here, because the search above found no row without one. The old
        // port has to be read before the new one overwrites it.
        service->setEnabled(table->item(row, PortColumn)->text().toInt(), false);
    }
    // If the reused row was ticked, the old tick is still there at this point; checkModel ignores
    // changes outside the name column, so the new port is not allowed by it.
    table->setItem(row, PortColumn, centred(QString::number(port)));
    table->setItem(row, VerifiedColumn, centred(QStringLiteral("None")));
    table->setItem(
        row, TimeColumn, centred(QTime::currentTime().toString(QStringLiteral("hh:mm:ss"))));
    // Last, so the tick's change sees the port: a new module starts blocked until the user
    // allows it.
    QTableWidgetItem* name = centred(QStringLiteral("TestModule"));
    name->setFlags(name->flags() | Qt::ItemIsUserCheckable);
    // Set while the item is outside the table, so no change is reported yet; setItem then reports
    // one, and checkModel blocks the port.
    name->setCheckState(Qt::Unchecked);
    table->setItem(row, NameColumn, name);
}

void ExportWindow::checkModel(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    qInfo("[%s] [%d, %d] [%d, %d]", "checkModel", topLeft.row(), topLeft.column(),
        bottomRight.row(), bottomRight.column());
    // Changes to the port, verified and time cells carry no permission.
    if (topLeft.column() != NameColumn)
        return;
    const int row = topLeft.row();
    const QTableWidgetItem* name = table->item(row, NameColumn);
    const QTableWidgetItem* portCell = table->item(row, PortColumn);
    if (!name || !portCell)
        return;
    const int port = portCell->text().toInt();
    qInfo("The port will be %d", port);
    if (name->checkState() == Qt::Checked) {
        qInfo("Checked");
        service->setEnabled(port, true);
    } else {
        qInfo("Unchecked");
        service->setEnabled(port, false);
    }
}
