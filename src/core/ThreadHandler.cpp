#include "ThreadHandler.h"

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
        // A long slot may poll the interruption request to return early.
        thread->requestInterruption();
        thread->deleteLater();
        thread->quit();
        thread->wait();
    }
}
