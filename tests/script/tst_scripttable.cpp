#include "VxTest.h"
#include "core/ThreadHandler.h"
#include "script/ScriptTable.h"

#include <QPointer>

class TestScriptTable : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ScriptTable::releaseInstance(); }

    void getInstanceCreatesOnce()
    {
        QPointer<ScriptTable> first = ScriptTable::getInstance();
        QVERIFY(first);
        QCOMPARE(ScriptTable::getInstance(), first.data());
        QVERIFY(!first->parent());
        QVERIFY(!first->isRecording());
    }

    void releaseInstanceForgets()
    {
        QPointer<ScriptTable> first = ScriptTable::getInstance();
        ScriptTable::releaseInstance();
        QVERIFY(first.isNull());
        QPointer<ScriptTable> second = ScriptTable::getInstance();
        QVERIFY(second);
        // A second release with nothing made is harmless.
        ScriptTable::releaseInstance();
        ScriptTable::releaseInstance();
        QVERIFY(second.isNull());
    }

    void initStartsRunnerThreadJoinedOnRelease()
    {
        ScriptTable* table = ScriptTable::getInstance();
        QVERIFY(!table->findChild<ThreadHandler*>());
        table->init(nullptr, nullptr);

        auto* handler = table->findChild<ThreadHandler*>();
        QVERIFY(handler);
        QPointer<QThread> thread = handler->workerThread();
        QVERIFY(thread->isRunning());
        QVERIFY(thread != QThread::currentThread());

        // stopScript with nothing running returns at once.
        table->stopScript();

        QTest::ignoreMessage(QtInfoMsg, "VxsRunner ~ThreadHandler()");
        ScriptTable::releaseInstance();
        // The runner's thread has been joined and its object is gone with the handler.
        QVERIFY(thread.isNull());
    }
};

VX_TEST_MAIN(TestScriptTable)
#include "tst_scripttable.moc"
