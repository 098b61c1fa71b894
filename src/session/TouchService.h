#pragma once

#include <QObject>

// Long-lived service held by the ServiceManager; its session behaviour arrives with its channel.
class TouchService : public QObject
{
    Q_OBJECT
public:
    TouchService();
    ~TouchService() override;
};
