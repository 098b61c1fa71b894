#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QTimer;

// Watches the machine's network interfaces and reports those that appear or go away. Only whole
// interfaces count: access points and connection profiles coming and going are not reported.
class NetworkWatch : public QObject
{
    Q_OBJECT
public:
    explicit NetworkWatch(QObject* parent = nullptr, int intervalMs = 2000);

    static QSet<QString> interfaceNames();

public slots:
    void poll();

signals:
    void interfaceAdded(QString name);
    void interfaceRemoved(QString name);

private:
    QTimer* mTimer;
    QSet<QString> mKnown;
};
