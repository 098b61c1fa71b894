#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class AdbService;
class CmdService;
class LogService;
class QInputDialog;

// Shows what the services ask or tell the user: the device chooser and the forwards question of
// the adb client, the folder and overwrite questions of an incoming transfer, the log service's
// file choice and notices. Each dialog is application modal as before, but shown without an
// event loop of its own; its answer goes back to the service once the user has closed it.
class UserPrompts : public QObject
{
    Q_OBJECT
public:
    explicit UserPrompts(QObject* parent = nullptr);
    ~UserPrompts() override;

    void watchAdb(AdbService* adb);
    void watchCommands(CmdService* cmd);
    void watchLog(LogService* log);

private:
    // A message box as QMessageBox's static functions make it; `done` gets the pressed button
    // (Cancel when the box was closed otherwise).
    static void showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
        Qt::TextFormat format, QObject* context,
        std::function<void(QMessageBox::StandardButton)> done);

    void chooseDevice(const QStringList& serials);

    QPointer<AdbService> mAdb;
    QPointer<QInputDialog> mDeviceChooser;
};
