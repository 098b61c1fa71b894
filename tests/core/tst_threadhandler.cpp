#include "VxTest.h"
#include "core/ThreadHandler.h"

#include <QPointer>
#include <QSemaphore>
#include <atomic>

// A worker whose slot runs until it is told to stop or its thread is asked to finish.
class Worker : public QObject
{
    Q_OBJECT
public:
    std::atomic<QThread*> ranIn { nullptr };
    std::atomic<bool> returned { false };
    QSemaphore started;

public slots:
    void work()
    {
        ranIn = QThread::currentThread();
        started.release();
        while (!QThread::currentThread()->isInterruptionRequested())
            QThread::msleep(5);
        QThread::msleep(50); // a slot that takes a moment to wind down
        returned = true;
    }
    void quick() { ranIn = QThread::currentThread(); }
};

class TestThreadHandler : public QObject
{
    Q_OBJECT

private slots:
    void workerRunsInItsOwnThread()
    {
        Worker worker;
        auto* owner = new QObject;
        auto* handler = new ThreadHandler(&worker, owner, QThread::InheritPriority);
        QCOMPARE(handler->parent(), owner);
        QVERIFY(handler->workerThread()->isRunning());
        QCOMPARE(worker.thread(), handler->workerThread());

        QMetaObject::invokeMethod(&worker, "quick", Qt::QueuedConnection);
        QTRY_VERIFY(worker.ranIn.load() != nullptr);
        QVERIFY(worker.ranIn.load() != QThread::currentThread());

        QPointer<QThread> thread = handler->workerThread();
        QTest::ignoreMessage(QtInfoMsg, "Worker ~ThreadHandler()");
        delete owner; // the handler goes with its Qt parent
        // The thread has finished and its object is gone with the handler.
        QVERIFY(thread.isNull());
    }

    void destructionWaitsForTheRunningSlotAndInterruptsIt()
    {
        auto* worker = new Worker;
        auto* handler = new ThreadHandler(worker, nullptr, QThread::InheritPriority);
        QMetaObject::invokeMethod(worker, "work", Qt::QueuedConnection);
        QVERIFY(worker->started.tryAcquire(1, 5000));
        QVERIFY(!worker->returned);

        QTest::ignoreMessage(QtInfoMsg, "Worker ~ThreadHandler()");
        delete handler;
        // The slot saw the interruption request and returned before the destructor did.
        QVERIFY(worker->returned);
        // The worker outlives its handler; its creator deletes it.
        delete worker;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

VX_TEST_MAIN(TestThreadHandler)
#include "tst_threadhandler.moc"
