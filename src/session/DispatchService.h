#pragma once

#include <QList>
#include <QMutex>
#include <QObject>

class RawImageListener;

// Keeps the still-frame consumers and serves their requests.
class DispatchService : public QObject
{
    Q_OBJECT
public:
    DispatchService();
    ~DispatchService() override;

    void addListener(RawImageListener* listener);
    void removeListener(RawImageListener* listener);
    int listenerCount() const;

private:
    mutable QMutex listenerMutex;
    QList<RawImageListener*> listeners;
};
