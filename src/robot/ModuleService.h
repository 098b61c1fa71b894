#pragma once

#include <QFile>
#include <QObject>
#include <QString>

class ModuleSocket;

// Client of the plug-in module channel. Opens nothing until connectToServer is called.
class ModuleService : public QObject
{
    Q_OBJECT
public:
    ModuleService();
    ~ModuleService() override;

    void connectToServer(QString name);

private:
    ModuleSocket* moduleSocket = nullptr;
    QFile file;
    qint64 received = 0;
    qint64 expected = 0;
    bool receiving = false;
};
