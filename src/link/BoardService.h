#pragma once

#include <QObject>
#include <QString>

// Facade of the accessory-box link.
class BoardService : public QObject
{
    Q_OBJECT
public:
    BoardService();
    ~BoardService() override;

    // The firmware updater reports every state change here; the main window hears it through
    // signalDownloadMode.
    void setDownloadMode(int state);
    void prepareUpdate();

signals:
    void signalDownloadMode(int state);
    void sendSN(QString serialNum);
};
