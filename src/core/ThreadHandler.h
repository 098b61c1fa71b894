#pragma once

#include <QObject>
#include <QThread>

// Runs one worker object in a thread of its own for as long as the handler lives.
// The worker is not owned: its creator deletes it after the handler.
class ThreadHandler : public QObject
{
    Q_OBJECT
public:
    ThreadHandler(QObject* worker, QObject* parent, QThread::Priority priority);
    ~ThreadHandler() override;

    QThread* workerThread() const { return thread; }

private:
    QObject* worker;
    QThread* thread;
};
