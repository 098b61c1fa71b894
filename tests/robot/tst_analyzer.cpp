// The analyzer thread with real plug-in libraries (plugins/TestPlugin.cpp in its variants):
// loading and its refusals, opening, the command queue and its answers, frames in, events
// out, and releasing a library while the thread may be inside it.
#include "PluginTrace.h"
#include "VxTest.h"
#include "robot/AmiPlugin.h"
#include "robot/Analyzer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <memory>

using robottest::pluginPath;
using robottest::PluginTrace;

namespace {

static_assert(sizeof(ModelPrivateApi) == 88, "the messages below are written for 64-bit");

QImage solid(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGBA8888)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

struct Event
{
    int action, x, y, code;
    qint64 atMs;
    bool operator==(const Event& o) const
    {
        return action == o.action && x == o.x && y == o.y && code == o.code;
    }
};

} // namespace

class TestAnalyzer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Analyzer> analyzer;
    std::unique_ptr<PluginTrace> trace;
    QList<QImage> pictures;
    QStringList logs;
    QMutex eventMutex;
    QList<Event> events;
    QElapsedTimer clock;

    QList<Event> takenEvents()
    {
        QMutexLocker lock(&eventMutex);
        return events;
    }

    // A model loaded, opened for frames of `info` and playing.
    bool play(const char* plugin, QSize info = QSize(64, 48))
    {
        analyzer->setImageInfo(info.width(), info.height(), QImage::Format_RGBA8888, 32);
        return analyzer->loadModel(pluginPath(plugin)) && analyzer->requestInit()
            && analyzer->requestPlay();
    }

private slots:
    void init()
    {
        qunsetenv("VX_PLUGIN_PRIVATE_SIZE");
        qunsetenv("VX_PLUGIN_SLOW_MS");
        trace = std::make_unique<PluginTrace>();
        pictures.clear();
        logs.clear();
        events.clear();
        clock.start();
        analyzer = std::make_unique<Analyzer>();
        connect(analyzer.get(), &Analyzer::updateAnalyzeImage, this,
            [this](QImage image) { pictures.append(image); });
        connect(analyzer.get(), &Analyzer::appendLog, this, [this](QString line) { logs << line; });
        // Timed where they are made, on the analyzer thread.
        connect(
            analyzer.get(), &Analyzer::insertEvent, this,
            [this](int action, int x, int y, int code) {
                QMutexLocker lock(&eventMutex);
                events.append({action, x, y, code, clock.elapsed()});
            },
            Qt::DirectConnection);
        analyzer->setView(true);
        analyzer->start();
    }

    void cleanup()
    {
        analyzer.reset();
        // Signals the thread queued before it ended are not counted for the next test.
        QCoreApplication::sendPostedEvents(this);
    }

    void loading_data()
    {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("good") << "good" << true << "good"
                              << "Version 1.0" << QString();
        QTest::newRow("any minor version") << "minor_ff" << true << "minor_ff"
                                           << "Version 1.255" << QString();
        QTest::newRow("example") << "example" << true << "Example tapper"
                                 << "Version 1.0" << QString();
        // Refused before any pointer of the descriptor is followed: no version, no name.
        QTest::newRow("magic stored big-endian") << "bad_magic" << false << QString() << QString()
                                                 << "^Model magic 0x49415856 is not VXAI$";
        QTest::newRow("major version 2") << "bad_major" << false << QString() << "Version 2.0"
                                         << "^Model major version 2 is not supported$";
        QTest::newRow("major version 0") << "major_zero" << false << QString() << "Version 0.0"
                                         << "^Model major version 0 is not supported$";
        QTest::newRow("no descriptor") << "no_descriptor" << false << QString() << QString()
                                       << "^Model library exports no AMI descriptor: ";
        QTest::newRow("not a library")
            << "text file" << false << QString() << QString() << "^Load Error: ";
        QTest::newRow("missing file") << "missing" << false << QString() << QString() << QString();
    }

    void loading()
    {
        QFETCH(QString, plugin);
        QFETCH(bool, loads);
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, refusal);
        QString path = pluginPath(qPrintable(plugin));
        if (plugin == "text file") {
            path = QDir(qEnvironmentVariable("VX_TEST_TMP")).filePath("model.so");
            QVERIFY(vxtest::writeFile(path, "not a library\n"));
        } else if (plugin == "missing") {
            path = QDir(qEnvironmentVariable("VX_TEST_TMP")).filePath("gone.so");
        }
        if (!refusal.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(refusal));
        vxtest::MessageWatch watch;
        QCOMPARE(analyzer->loadModel(path), loads);
        QCOMPARE(analyzer->modelName(), name);
        QVERIFY(!analyzer->isModelReady());
        QCOMPARE(watch.messages().filter(QRegularExpression("^Version ")),
            version.isEmpty() ? QStringList() : QStringList {version});
        QCOMPARE(watch.seen("Model Name: " + name), loads);
        QCOMPARE(watch.messages().filter("Model Author: ").size(), loads ? 1 : 0);

        // Nothing is called on load; a refused library stays loaded until the next release.
        const bool loaded = trace->has("loaded");
        analyzer->unloadModel();
        if (loaded)
            QCOMPARE(trace->lines(), (QStringList {"loaded", "unloaded"}));
    }

    void opening_data()
    {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QByteArray>("privateSize");
        QTest::addColumn<QString>("critical");
        QTest::addColumn<QStringList>("calls");
        const QStringList opened {"loaded", "getPrivateSize 0 0", "open", "setLogCallback",
            "init 0 0 0 0", "prepare", "close", "unloaded"};
        const QStringList sized {"loaded", "getPrivateSize 0 0", "unloaded"};
        QTest::newRow("good") << "good" << QByteArray() << QString() << opened;
        QTest::newRow("block below the table")
            << "small_private" << QByteArray("16")
            << "model size 16 is smaller than its operation table (88 bytes)" << sized;
        QTest::newRow("one byte short") << "small_private" << QByteArray("87")
                                        << "model size 87 is smaller than its operation table "
                                           "(88 bytes)"
                                        << sized;
        QTest::newRow("zero") << "small_private" << QByteArray("0")
                              << "model size cannot be negative or zero (0)" << sized;
        QTest::newRow("negative") << "small_private" << QByteArray("-5")
                                  << "model size cannot be negative or zero (-5)" << sized;
        QTest::newRow("huge") << "small_private" << QByteArray("2147483647")
                              << "model size 2147483647 is over the limit of 1073741824 bytes"
                              << sized;
        QTest::newRow("open fails")
            << "failing_open" << QByteArray() << "open model api_private error"
            << QStringList {"loaded", "getPrivateSize 0 0", "open", "unloaded"};
    }

    // INIT before any frame: sizes 0; the answer is PREPARE's; a model without a block gets no
    // further call.
    void opening()
    {
        QFETCH(QString, plugin);
        QFETCH(QByteArray, privateSize);
        QFETCH(QString, critical);
        QFETCH(QStringList, calls);
        if (!privateSize.isEmpty())
            qputenv("VX_PLUGIN_PRIVATE_SIZE", privateSize);
        if (!critical.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(critical));
        QVERIFY(analyzer->loadModel(pluginPath(qPrintable(plugin))));
        QCOMPARE(analyzer->requestInit(), critical.isEmpty());
        QCOMPARE(analyzer->isModelReady(), critical.isEmpty());
        QVERIFY(analyzer->isInitialised());
        // Play, pause and stop reach only a ready model.
        QCOMPARE(analyzer->requestPlay(), critical.isEmpty());
        QCOMPARE(analyzer->requestPause(), critical.isEmpty());
        if (critical.isEmpty())
            calls.insert(calls.indexOf("close"), {"play"});
        if (critical.isEmpty())
            calls.insert(calls.indexOf("close"), {"pause"});
        analyzer->unloadModel();
        QCOMPARE(trace->lines(), calls);
    }

    void initTakesTheImageInformationOnce()
    {
        analyzer->setImageInfo(320, 240, QImage::Format_RGBA8888, 32);
        QVERIFY(analyzer->loadModel(pluginPath("good")));
        QVERIFY(analyzer->requestInit());
        // Already initialised: PREPARE alone.
        QVERIFY(analyzer->requestInit());
        QCOMPARE(trace->lines(),
            (QStringList {"loaded", "getPrivateSize 320 240", "open", "setLogCallback",
                "init 320 240 17 32", "prepare", "prepare"}));
        // The model's log callback reaches the window's log.
        QTRY_COMPARE(logs, (QStringList {"model ready for 320x240", "prepared", "prepared"}));
    }

    // A stop leaves the model open when nobody releases it; INIT again must not tell it a size
    // its block was not made for.
    void initAgainKeepsTheOpenedSize()
    {
        QVERIFY(play("good", QSize(64, 48)));
        QVERIFY(analyzer->requestStop());
        analyzer->setImageInfo(640, 480, QImage::Format_RGBA8888, 32);
        QVERIFY(analyzer->requestInit());
        QCOMPARE(trace->count("getPrivateSize"), 1);
        QCOMPARE(trace->count("init 64 48 17 32"), 2);
        QVERIFY(analyzer->requestPlay());
        analyzer->enqueueImage(solid(640, 480, Qt::red));
        QTRY_COMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().size(), QSize(64, 48));
    }

    void notReadyModelGetsNoFrames()
    {
        QTest::ignoreMessage(QtCriticalMsg, "open model api_private error");
        analyzer->setImageInfo(64, 48, QImage::Format_RGBA8888, 32);
        QVERIFY(analyzer->loadModel(pluginPath("failing_open")));
        QVERIFY(!analyzer->requestInit());
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        // Taken from the queue, shown black with the view on, and the model is not called.
        QTRY_COMPARE(pictures.size(), 1);
        QCOMPARE(analyzer->queuedFrames(), 0);
        QCOMPARE(pictures.first().pixelColor(5, 5), QColor(Qt::black));
        QCOMPARE(trace->count("process"), 0);
        QCOMPARE(trace->count("nextEvent"), 0);
    }

    void framesWaitUntilInitAndTheQueueHoldsSix()
    {
        for (int i = 0; i < 7; ++i)
            analyzer->enqueueImage(solid(64, 48, Qt::red));
        QCOMPARE(analyzer->queuedFrames(), 6);
        QVERIFY(play("good"));
        QTRY_COMPARE(pictures.size(), 6);
        QCOMPARE(trace->count("nextEvent"), 6);
    }

    void frameReachesTheModelAndItsPictureComesBack()
    {
        QVERIFY(play("good"));
        analyzer->enqueueImage(solid(64, 48, QColor(255, 0, 0)));
        QTRY_COMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().size(), QSize(64, 48));
        QCOMPARE(pictures.first().pixelColor(63, 47), QColor(255, 0, 0));
        // A model that ends its frame at once gets exactly one nextEvent call.
        QCOMPARE(trace->count("nextEvent"), 1);
        QVERIFY(trace->has("process first ff0000ff"));
    }

    // The model sized its buffers at INIT: any other frame is fitted to that size and format
    // before it reaches the model, so the model reads and writes exactly what it expects.
    void frameSizeChangeKeepsTheModelsSize_data()
    {
        QTest::addColumn<QImage>("frame");
        QTest::addColumn<QString>("first");
        QTest::newRow("smaller") << solid(32, 24, QColor(0, 0, 255)) << "0000ffff";
        QTest::newRow("larger") << solid(640, 480, QColor(0, 255, 0)) << "00ff00ff";
        QTest::newRow("turned") << solid(48, 64, QColor(255, 255, 0)) << "ffff00ff";
        QTest::newRow("other format")
            << solid(64, 48, QColor(10, 20, 30), QImage::Format_RGB32) << "0a141eff";
    }

    void frameSizeChangeKeepsTheModelsSize()
    {
        QFETCH(QImage, frame);
        QFETCH(QString, first);
        QVERIFY(play("good"));
        analyzer->enqueueImage(frame);
        QTRY_COMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().size(), QSize(64, 48));
        QCOMPARE(pictures.first().format(), QImage::Format_RGBA8888);
        QVERIFY2(trace->has("process first " + first), qPrintable(trace->lines().join(", ")));
    }

    void modelOpenedBeforeAnyFrameGetsNone()
    {
        QVERIFY(analyzer->loadModel(pluginPath("good")));
        QVERIFY(analyzer->requestInit());
        QVERIFY(analyzer->requestPlay());
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QTRY_COMPARE(pictures.size(), 1);
        QCOMPARE(trace->count("process"), 0);
    }

    void eventsLeaveAtTheModelsTimes()
    {
        QVERIFY(play("events"));
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QTRY_COMPARE(takenEvents().size(), 6);
        const QList<Event> got = takenEvents();
        const QList<Event> expected {{0, 100, 50, 0, 0}, {2, 120, 60, 0, 0}, {1, 120, 60, 0, 0},
            {0, 10, 10, 16, 0}, {0, -1, -1, 4, 0}, {1, -1, -1, 4, 0}};
        QCOMPARE(got, expected);
        // waitUntil = now + 30 is waited for; the host waits until that time has passed.
        QVERIFY2(got[1].atMs - got[0].atMs >= 29,
            qPrintable(QString::number(got[1].atMs - got[0].atMs)));
        QVERIFY(got[2].atMs - got[1].atMs >= 29);
        QCOMPARE(trace->count("nextEvent"), 6);
    }

    void viewChangesReachAReadyModel()
    {
        analyzer->setView(false);
        QCOMPARE(trace->count("setView"), 0);
        QVERIFY(play("good"));
        analyzer->setView(true);
        analyzer->setView(false);
        QCOMPARE(trace->count("setView"), 2);
        QVERIFY(trace->has("setView 0"));
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QTRY_COMPARE(trace->count("nextEvent"), 1);
        // Frames are handled in order: the first picture to come is the second frame's.
        analyzer->setView(true);
        analyzer->enqueueImage(solid(64, 48, Qt::blue));
        QTRY_VERIFY(!pictures.isEmpty());
        QCOMPARE(pictures.first().pixelColor(0, 0), QColor(Qt::blue));
    }

    // A model that keeps scheduling events never ends its frame: a stop still gets through,
    // drops the queued frames and the model is called no more.
    void stopEndsAFrameThatNeverEnds()
    {
        qputenv("VX_PLUGIN_SLOW_MS", "0");
        QVERIFY(play("slow"));
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QVERIFY(QTest::qWaitFor([&] { return trace->count("nextEvent") >= 3; }, 5000));
        for (int i = 0; i < 3; ++i)
            analyzer->enqueueImage(solid(64, 48, Qt::red));
        QCOMPARE(analyzer->queuedFrames(), 3);
        QElapsedTimer stopping;
        stopping.start();
        // Answered, not timed out.
        QVERIFY(analyzer->requestStop());
        QVERIFY(stopping.elapsed() < qint64(Analyzer::kStopWaitMs));
        QCOMPARE(analyzer->queuedFrames(), 0);
        QVERIFY(!analyzer->isInitialised());
        const QStringList lines = trace->lines();
        QCOMPARE(lines.last(), QStringLiteral("stop"));
        QCOMPARE(trace->count("process begin"), 1);
        analyzer->unloadModel();
        QCOMPARE(trace->lines().mid(lines.size()), (QStringList {"close", "unloaded"}));
    }

    // The slow model's process outlasts the wait; its pause answers false, later than the wait.
    // The stop that follows gets its own answer, not the pause's.
    void lateAnswerIsNotTakenForTheNextRequest()
    {
        qputenv("VX_PLUGIN_SLOW_MS", "1500");
        QVERIFY(play("slow"));
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QVERIFY(trace->waitFor("process begin"));
        QTest::ignoreMessage(QtWarningMsg, "waitEventResp timeout error");
        QVERIFY(!analyzer->requestPause());
        QVERIFY(analyzer->requestStop());
        QVERIFY(trace->indexOf("pause") < trace->indexOf("stop"));
    }

    // Released while the thread is inside the model: the release returns at once and the
    // library is closed and unloaded only after the call has returned.
    void releaseWhileInsideWaitsForTheCall()
    {
        qputenv("VX_PLUGIN_SLOW_MS", "1500");
        QVERIFY(play("slow"));
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QVERIFY(trace->waitFor("process begin"));
        QElapsedTimer releasing;
        releasing.start();
        analyzer->unloadModel();
        QVERIFY(releasing.elapsed() < 1000);
        QVERIFY(analyzer->modelName().isEmpty());
        QVERIFY(!trace->has("close"));
        QVERIFY(trace->waitFor("unloaded"));
        QCOMPARE(trace->lines().mid(trace->indexOf("process end")),
            (QStringList {"process end", "close", "unloaded"}));
    }

    // Loading another model while the thread is inside the first: the first goes when its call
    // returns, the second is used from then on.
    void loadingAnotherWhileInside()
    {
        qputenv("VX_PLUGIN_SLOW_MS", "500");
        QVERIFY(play("slow"));
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QVERIFY(trace->waitFor("process begin"));
        QVERIFY(analyzer->loadModel(pluginPath("good")));
        QVERIFY(analyzer->requestInit());
        QVERIFY(analyzer->requestPlay());
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QVERIFY(trace->waitFor("process first ff0000ff"));
        const QStringList lines = trace->lines();
        QVERIFY(lines.indexOf("process end") < lines.indexOf("close"));
        QVERIFY(lines.indexOf("close") < lines.indexOf("process first ff0000ff"));
    }

    void destructionEndsAFrameThatNeverEnds()
    {
        qputenv("VX_PLUGIN_SLOW_MS", "0");
        QVERIFY(play("slow"));
        analyzer->enqueueImage(solid(64, 48, Qt::red));
        QVERIFY(QTest::qWaitFor([&] { return trace->count("nextEvent") >= 3; }, 5000));
        QElapsedTimer ending;
        ending.start();
        analyzer.reset();
        QVERIFY(ending.elapsed() < qint64(Analyzer::kStopWaitMs));
        // The model is closed and its library unloaded with the analyzer.
        QCOMPARE(
            trace->lines().mid(trace->lines().size() - 2), (QStringList {"close", "unloaded"}));
    }
};

VX_TEST_MAIN(TestAnalyzer)
#include "tst_analyzer.moc"
