#include "core/ThreadHandler.h"

#include <QDebug>

ThreadHandler::ThreadHandler(QObject* worker, QObject* parent, QThread::Priority priority)
    : QObject(parent)
    , worker(worker)
    , thread(new QThread)
{
    worker->moveToThread(thread);
    thread->start(priority);
}

ThreadHandler::~ThreadHandler()
{
    qInfo("%s ~ThreadHandler()", worker ? worker->metaObject()->className() : "(none)");
    if (thread) {
        // A long slot may poll the interruption request to return early. The thread object goes
        // only once it has finished: a deferred deletion posted before the wait could run in
        // another thread's loop while this thread still runs.
        thread->requestInterruption();
        thread->quit();
        thread->wait();
        delete thread;
        thread = nullptr;
    }
}
