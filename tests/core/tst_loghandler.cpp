/*
 * Calls the message handler directly and checks what it leaves in the two shared line lists. Each
 * test writes through log(), which passes an empty context, and reads copies back with
 * debugLogSnapshot() and criticalLogSnapshot(). Both lists are global and outlive a test, so
 * init() empties them under gLogMutex; the exact counts below depend on that.
 */
#include "VxTest.h"
#include "core/LogHandler.h"

#include <QRegularExpression>
#include <QThread>
#include <vector>

class TestLogHandler : public QObject
{
    Q_OBJECT

private:
    static void log(QtMsgType type, const QString& text)
    {
        messageHandler(type, QMessageLogContext(), text);
    }

private slots:
    void init()
    {
        QMutexLocker lock(&gLogMutex);
        gDebugLogLines.clear();
        gCriticalLogLines.clear();
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("inCriticalList");
        // Debug lines go to the debug list alone, the other levels to both lists.
        QTest::newRow("debug") << int(QtDebugMsg) << "DEBUG" << false;
        QTest::newRow("info") << int(QtInfoMsg) << "INFO" << true;
        QTest::newRow("warning") << int(QtWarningMsg) << "WARN" << true;
        QTest::newRow("critical") << int(QtCriticalMsg) << "CRIT" << true;
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, level);
        QFETCH(bool, inCriticalList);
        log(QtMsgType(type), QStringLiteral("hello %1").arg(level));

        const QStringList all = debugLogSnapshot();
        QCOMPARE(all.size(), 1);
        // [thread id] time LEVEL: message <empty field>\n
        const QRegularExpression shape(QStringLiteral(
            "^\\[0x[0-9a-f]+\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1: hello %1 \\n$")
                                           .arg(level));
        QVERIFY2(shape.match(all.first()).hasMatch(), qPrintable(all.first()));
        // The pattern accepts any hex number; this check ties it to the thread that logged.
        const QString threadId = QStringLiteral("[0x%1]").arg(
            quintptr(QThread::currentThreadId()), 0, 16);
        QVERIFY(all.first().startsWith(threadId));
        QCOMPARE(criticalLogSnapshot().size(), inCriticalList ? 1 : 0);
    }

    void longLineKeepsExactly512Bytes()
    {
        // The limit covers the whole line, prefix included. 600 characters push the cut into the
        // x's, so the closing newline is lost too.
        log(QtInfoMsg, QString(600, QLatin1Char('x')));
        const QString line = debugLogSnapshot().first();
        QCOMPARE(line.toUtf8().size(), 512);
        QVERIFY(!line.endsWith(QLatin1Char('\n')));
        QVERIFY(line.endsWith(QLatin1Char('x')));
    }

    void listsAreTrimmedFromTheFront()
    {
        for (int i = 1; i <= 1501; ++i)
            log(QtInfoMsg, QStringLiteral("line %1").arg(i));
        const QStringList all = debugLogSnapshot();
        QCOMPARE(all.size(), 1475);
        QVERIFY(all.first().contains(QStringLiteral("INFO: line 27 ")));
        QVERIFY(all.last().contains(QStringLiteral("INFO: line 1501 ")));

        // The second list trims at 1001 to 975: it saw the last 1001 - 26 lines after its trims.
        const QStringList critical = criticalLogSnapshot();
        QVERIFY(critical.size() <= 1000);
        QVERIFY(critical.last().contains(QStringLiteral("INFO: line 1501 ")));
        QCOMPARE(critical.size(), 975 + (1501 - 1001) % 26);
    }

    void debugLinesStayOutOfTheCriticalList()
    {
        // 1200 is below the debug list's trimming point, so every line must still be there.
        for (int i = 0; i < 1200; ++i)
            log(QtDebugMsg, QStringLiteral("d"));
        QCOMPARE(criticalLogSnapshot().size(), 0);
        QCOMPARE(debugLogSnapshot().size(), 1200);
    }

    void concurrentWritersLoseNothing()
    {
        // 4 * 300 = 1200 lines stay below the trimming point, so a missing line was lost and not
        // trimmed.
        constexpr int kThreads = 4;
        constexpr int kLines = 300;
        std::vector<QThread*> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(QThread::create([t] {
                for (int i = 0; i < kLines; ++i)
                    log(QtWarningMsg, QStringLiteral("t%1 n%2").arg(t).arg(i));
            }));
            threads.back()->start();
        }
        for (QThread* thread : threads) {
            // Deleting a QThread that still runs aborts the program, so each writer is waited for
            // first.
            QVERIFY(thread->wait(10000));
            delete thread;
        }
        const QStringList all = debugLogSnapshot();
        QCOMPARE(all.size(), kThreads * kLines);
        // Each writer's lines keep their own order.
        for (int t = 0; t < kThreads; ++t) {
            // The number after the tag must rise by one from line to line, which catches gaps,
            // repeats and swaps.
            int expected = 0;
            const QString tag = QStringLiteral("WARN: t%1 n").arg(t);
            for (const QString& line : all) {
                const int at = line.indexOf(tag);
                if (at < 0)
                    continue;
                QCOMPARE(line.mid(at + tag.size()).section(QLatin1Char(' '), 0, 0).toInt(),
                         expected++);
            }
            // Lines missing at a writer's end leave no gap above; only this count notices them.
            QCOMPARE(expected, kLines);
        }
    }
};

VX_TEST_MAIN(TestLogHandler)
#include "tst_loghandler.moc"
