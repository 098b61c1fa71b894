/*
 * Compares the interface names found on each timer tick with the set kept from the previous poll
 * and emits one signal per difference; the first set is taken at construction, so interfaces
 * present by then are not announced.
 */
#include "main/NetworkWatch.h"

#include <QNetworkInterface>
#include <QTimer>

NetworkWatch::NetworkWatch(QObject* parent, int intervalMs)
    : QObject(parent)
    , mTimer(new QTimer(this))
    , mKnown(interfaceNames())
{
    connect(mTimer, &QTimer::timeout, this, &NetworkWatch::poll);
    mTimer->start(intervalMs);
}

QSet<QString> NetworkWatch::interfaceNames()
{
    QSet<QString> names;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces)
        names.insert(iface.name());
    return names;
}

void NetworkWatch::poll()
{
    const QSet<QString> now = interfaceNames();
    const QSet<QString> gone = mKnown - now;
    const QSet<QString> added = now - mKnown;
    // Stored before the signals go out, so a slot that calls poll() again does not get the same
    // change twice.
    mKnown = now;
    for (const QString& name : added)
        emit interfaceAdded(name);
    for (const QString& name : gone)
        emit interfaceRemoved(name);
}
