#pragma once

#include <QHostAddress>
#include <QObject>
#include <QRect>

// The touch and key channel.
class TouchService : public QObject
{
    Q_OBJECT
public:
    TouchService();
    ~TouchService() override;

    void init(QHostAddress address, int port);
    void setMonitorGeometry(const QRect& geometry);
    QRect monitorGeometry() const { return mMonitor; }

private:
    QHostAddress mAddress;
    int mPort = 0;
    QRect mMonitor;
};
