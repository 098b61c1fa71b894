#pragma once

#include <QObject>

// Long-lived service held by the ServiceManager; its session behaviour arrives with its channel.
class CmdService : public QObject
{
    Q_OBJECT
public:
    CmdService();
    ~CmdService() override;
};
