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
    // Hooks the decoder's still frames up to the listeners; called when the session starts.
    void start();
    bool isStarted() const { return started; }

private:
    mutable QMutex listenerMutex;
    QList<RawImageListener*> listeners;
    bool started = false;
};
