/*
 * Drives runRestartLoop() with scripted exit codes and checks that the reboot code starts another
 * pass while 0, 3 and -5 end the loop and become its result. run() hands the loop a factory that
 * makes one PassWindow per pass and notes the process state at that moment. The test then compares
 * these notes from pass to pass. Registry generation and destroyed-video count carry over between
 * data rows, so they are checked against earlier readings, not fixed numbers.
 */
#include "VxTest.h"
#include "core/Global.h"
#include "main/AppLoop.h"
#include "main/ServiceManager.h"
#include "session/VideoService.h"

#include <QApplication>
#include <QStyle>
#include <QTimer>
#include <QWidget>

namespace {

struct PassRecord
{
    int generation = 0;
    int videosDestroyedBefore = 0;
    QString style;
    QStringList arguments;
};

// Stands in for the main window: uses the registry like the real one and ends its pass with
// the next scripted exit code.
class PassWindow : public QWidget
{
public:
    explicit PassWindow(int exitCode)
    {
        ServiceManager::getInstance();
        // The zero timer puts the exit off until the event loop runs; QCoreApplication::exit() has
        // no effect before that.
        QTimer::singleShot(0, [exitCode] { QCoreApplication::exit(exitCode); });
    }
    ~PassWindow() override { ServiceManager::destroyInstance(); }
};

} // namespace

class TestAppLoop : public QObject
{
    Q_OBJECT

private:
    static QList<PassRecord> run(const QList<int>& exitCodes, int* result)
    {
        QList<PassRecord> passes;
        // The strings must outlive the loop, since argv points into their buffers.
        QByteArrayList storage { "tst_apploop", "-style", "fusion", "--keep-me" };
        std::vector<char*> argv;
        for (QByteArray& arg : storage)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        *result = runRestartLoop(int(storage.size()), argv.data(), [&]() -> QWidget* {
            PassRecord record;
            record.videosDestroyedBefore = VideoService::destroyedCount();
            // passes.size() is the index of the pass being made, because its record is appended
            // later. Past the end of the list value() gives 0, which ends the loop.
            auto* window = new PassWindow(exitCodes.value(passes.size(), 0));
            record.generation = ServiceManager::generation();
            record.style = QApplication::style()->objectName();
            record.arguments = QCoreApplication::arguments();
            passes << record;
            return window;
        });
        return passes;
    }

private slots:
    void loopEndsOnTheFirstOtherCode_data()
    {
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<int>("expectedPasses");
        QTest::newRow("closed at once") << QList<int> { 0 } << 1;
        QTest::newRow("one restart") << QList<int> { APP_REBOOT_CODE, 0 } << 2;
        QTest::newRow("restarts then error") << QList<int> { APP_REBOOT_CODE, APP_REBOOT_CODE, 3 } << 3;
        QTest::newRow("negative code") << QList<int> { APP_REBOOT_CODE, -5 } << 2;
    }

    void loopEndsOnTheFirstOtherCode()
    {
        QFETCH(QList<int>, codes);
        QFETCH(int, expectedPasses);
        const int videosAtStart = VideoService::destroyedCount();
        // No row ends with this value, so a result left unwritten fails the comparison.
        int result = 1234;
        const QList<PassRecord> passes = run(codes, &result);

        QCOMPARE(result, codes.last());
        QCOMPARE(passes.size(), expectedPasses);
        for (int i = 0; i < passes.size(); ++i) {
            // Every pass has a registry of its own...
            if (i > 0)
                QCOMPARE(passes[i].generation, passes[i - 1].generation + 1);
            // ...and the previous pass's video service was really deleted before it began.
            QCOMPARE(passes[i].videosDestroyedBefore, videosAtStart + i);
            // Each pass sees the original arguments, not what the previous QApplication left.
            QCOMPARE(passes[i].style, QStringLiteral("fusion"));
            QCOMPARE(passes[i].arguments, QStringList({ "tst_apploop", "--keep-me" }));
        }
        // The last pass's service is gone too: with the codes reboot and 0, the second pass starts
        // at videosAtStart + 1 and the loop returns at + 2.
        QCOMPARE(VideoService::destroyedCount(), videosAtStart + expectedPasses);
        QVERIFY(!ServiceManager::existingInstance());
    }
};

VX_TEST_MAIN_NOAPP(TestAppLoop)
#include "tst_apploop.moc"
