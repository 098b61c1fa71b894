#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Global.h"
#include "core/ThreadHandler.h"
#include "script/ImageUtils.h"
#include "script/ScriptRecordHook.h"
#include "script/VxsRunner.h"
#include "session/DispatchService.h"
#include "session/TextService.h"
#include "session/TouchService.h"
#include "session/VideoService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

constexpr int kWaitMs = 10000;
const QString kHost = QStringLiteral("127.0.0.1");
const QSize kDisplay(1080, 2340);

// -1 as a protocol-buffer int32: ten bytes.
#define M1 "ff ff ff ff ff ff ff ff ff 01"
// A key the tests send after a run: every frame before it has arrived.
const QString kMarker = QStringLiteral("80 01 08 00 10 " M1 " 18 " M1 " 20 63");

// Stands in for the main window: takes the decoded pictures and does nothing with them.
class PictureSink : public QObject
{
    Q_OBJECT
public slots:
    void updateImageSlot(const QImage&) { }
};

QString spaced(const QJsonObject& touch)
{
    return vxtest::toHex(QByteArray::fromHex(touch.value("hex").toString().toLatin1()));
}

QImage flat(const QSize& size, QRgb colour)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

} // namespace

// Scripts run by the runner on its own thread against the simulated phone: what arrives on the
// touch channel, when, and what the workspace is told.
class TestVxsRunner : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    PictureSink sink;
    std::unique_ptr<PeerProcess> phone;
    // The session services the runner works through, wired as the registry wires them.
    TouchService* touch = nullptr;
    VideoService* video = nullptr;
    DispatchService* dispatch = nullptr;
    TextService* text = nullptr;
    VxsRunner* runner = nullptr;
    ThreadHandler* runnerThread = nullptr;

    // What the runner told the workspace, in order (all queued to this thread).
    QStringList logs;
    QList<int> ends;
    QStringList errorLines;
    int progressReports = 0;

    QString scriptFolder(const QString& name) const { return dir.filePath(name); }

    // Writes the script as <name>/<name>.vxs and runs it; the state the run ended with, or -1.
    int runScript(const QByteArray& script, int jitter = 0, const QString& name = "script")
    {
        start(script, jitter, name);
        if (!QTest::qWaitFor([this] { return !ends.isEmpty(); }, kWaitMs))
            return -1;
        return ends.takeFirst();
    }

    void start(const QByteArray& script, int jitter, const QString& name)
    {
        QDir().mkpath(scriptFolder(name));
        const QString path = QDir(scriptFolder(name)).filePath(name + ".vxs");
        QVERIFY(vxtest::writeFile(path, script));
        logs.clear();
        ends.clear();
        errorLines.clear();
        progressReports = 0;
        phone->setCursor(phone->events().size());
        runner->setScriptPath(path);
        runner->setClickJitter(jitter);
        QMetaObject::invokeMethod(runner, &VxsRunner::startRunSlot, Qt::QueuedConnection);
    }

    // The touch frames that reached the phone since the last start, up to a marker sent now.
    QList<QJsonObject> touches()
    {
        const int from = phone->cursor();
        touch->sendTouchAction(0, -1, -1, 99, QString());
        const QJsonObject marker = phone->waitFor(
            "touch", kWaitMs, [](const QJsonObject& event) { return spaced(event) == kMarker; });
        if (marker.isEmpty())
            return {};
        QList<QJsonObject> got;
        const QList<QJsonObject> events = phone->events();
        for (int i = from; i < events.size(); ++i) {
            if (events.at(i).value("event") != QLatin1String("touch"))
                continue;
            if (spaced(events.at(i)) == kMarker)
                break;
            got << events.at(i);
        }
        return got;
    }

    QStringList touchHex()
    {
        QStringList hex;
        for (const QJsonObject& event : touches())
            hex << spaced(event);
        return hex;
    }

    bool waitForConnection(const char* channel)
    {
        return !phone
                    ->waitFor("connected", kWaitMs,
                        [channel](const QJsonObject& event) {
                            return event.value("channel") == QLatin1String(channel);
                        })
                    .isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        gIsEmulator = true;
        gUseOpenGL = false;

        QString error;
        const QString streams = vxtest::makeStreams(&error);
        QVERIFY2(!streams.isEmpty(), qPrintable(error));

        phone = std::make_unique<PeerProcess>(QStringLiteral("vxphone.py"),
            QStringList {
                "--bind", kHost, "--stream", streams + "/red-320x640.h264", "--no-video-events"});
        QVERIFY(phone->start());
        const QJsonObject ready = phone->ready();

        touch = new TouchService;
        text = new TextService;
        video = new VideoService;
        dispatch = new DispatchService;
        dispatch->setVideoService(video);
        ImageUtils::setDispatchService(dispatch);
        touch->setMonitorGeometry(QRect(QPoint(0, 0), kDisplay));
        touch->setTouchSize(kDisplay.width(), kDisplay.height());
        touch->init(QHostAddress(kHost), ready.value("touch_port").toInt());
        QVERIFY(waitForConnection("touch"));

        // The still frames that find compares come from the phone's stream.
        video->setSourceSize(320, 640);
        video->setDisplaySize(320, 640);
        video->init(&sink, QHostAddress(kHost), quint16(ready.value("video_port").toInt()));
        QVERIFY(waitForConnection("video"));
        phone->send(QJsonObject {{"cmd", "start_stream"}});
        dispatch->start();
        dispatch->enableCopy();

        runner = new VxsRunner(touch);
        runnerThread = new ThreadHandler(runner, nullptr, QThread::InheritPriority);
        connect(runner, &VxsRunner::updateLogWindow, this,
            [this](const QString& line) { logs << line; });
        connect(runner, &VxsRunner::stopRunning, this, [this](int state) { ends << state; });
        connect(runner, &VxsRunner::updateLineStatus, this,
            [this](int line, int status, const QString& message) {
                if (status == 3)
                    errorLines << QStringLiteral("%1 %2").arg(line).arg(message);
            });
        connect(runner, &VxsRunner::updateCurrentProgress, this, [this] { ++progressReports; });
    }

    void cleanupTestCase()
    {
        delete runnerThread;
        delete runner;
        ImageUtils::setDispatchService(nullptr);
        dispatch->setVideoService(nullptr);
        delete dispatch;
        video->release();
        video->deleteLater();
        delete text;
        delete touch;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ImageUtils::releaseInstance();
        phone.reset();
        gIsEmulator = false;
    }

    // Byte for byte what each script sends, written by hand (display and touch panel are both
    // 1080 x 2340, so a fraction f lands on f x 1080, f x 2340).
    void frames_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("click") << QByteArray("click(pos(0.5, 0.5));")
                               << QStringList {"80 01 08 00 10 9c 04 18 92 09 20 00",
                                      "80 01 08 01 10 9c 04 18 92 09 20 00"};
        QTest::newRow("double click")
            << QByteArray("dclick(pos(0.5, 0.5));")
            << QStringList {"80 01 08 00 10 9c 04 18 92 09 20 00",
                   "80 01 08 01 10 9c 04 18 92 09 20 00", "80 01 08 00 10 9c 04 18 92 09 20 00",
                   "80 01 08 01 10 9c 04 18 92 09 20 00"};
        QTest::newRow("click without a point clicks the corner")
            << QByteArray("click(pos(-1, -1));")
            << QStringList {"80 01 08 00 10 00 18 00 20 00", "80 01 08 01 10 00 18 00 20 00"};
        // The raw touch holds finger 0, the click's finger gets the next id.
        QTest::newRow("two fingers")
            << QByteArray("press(pos(0.2, 0.2)); click(pos(0.8, 0.8)); release(pos(0.2, 0.2));")
            << QStringList {"80 01 08 00 10 d8 01 18 d4 03 20 00",
                   "80 01 08 00 10 e0 06 18 d0 0e 20 01", "80 01 08 01 10 e0 06 18 d0 0e 20 01",
                   "80 01 08 01 10 d8 01 18 d4 03 20 00"};
        QTest::newRow("drag") << QByteArray(
            "press(pos(0.2, 0.2)); move(pos(0.8, 0.8)); release(pos(0.8, 0.8));")
                              << QStringList {"80 01 08 00 10 d8 01 18 d4 03 20 00",
                                     "80 01 08 02 10 e0 06 18 d0 0e 20 00",
                                     "80 01 08 01 10 e0 06 18 d0 0e 20 00"};
        QTest::newRow("key") << QByteArray("keycode(4);")
                             << QStringList {"80 01 08 00 10 " M1 " 18 " M1 " 20 04",
                                    "80 01 08 01 10 " M1 " 18 " M1 " 20 04"};
        QTest::newRow("text") << QByteArray("input(\"h\xc3\xa9\");")
                              << QStringList {
                                     "80 01 08 67 10 " M1 " 18 " M1 " 20 05 2a 03 68 c3 a9"};
        QTest::newRow("wheel") << QByteArray("wheel(1, pos(0.5, 0.5)); wheel(-1, pos(0.5, 0.5)); "
                                             "wheel(0, pos(0.5, 0.5));")
                               << QStringList {"80 01 08 6b 10 9c 04 18 92 09 20 06",
                                      "80 01 08 6b 10 9c 04 18 92 09 20 06",
                                      "80 01 08 6a 10 9c 04 18 92 09 20 06"};
        QTest::newRow("wheel without a point")
            << QByteArray("wheel(0, pos(-1, -1));")
            << QStringList {"80 01 08 6a 10 c8 f7 ff ff ff ff ff ff ff 01 18 dc ed ff ff ff ff ff "
                            "ff ff 01 20 06"};
        QTest::newRow("print sends nothing") << QByteArray("print(1);") << QStringList {};
    }

    void frames()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, expected);
        QCOMPARE(runScript(script), 0);
        QCOMPARE(touchHex(), expected);
        QCOMPARE(logs.first(), QStringLiteral("=== Start running ==="));
        QCOMPARE(logs.last(), QStringLiteral("=== End running ==="));
        QVERIFY(runner->isIdle());
    }

    // Down and up are the hold apart, and each click is followed by a 100 ms pause.
    void clickTiming()
    {
        QCOMPARE(runScript("click(pos(0.5, 0.5), 300); click(pos(0.5, 0.5));"), 0);
        const QList<QJsonObject> got = touches();
        QCOMPARE(got.size(), 4);
        const auto at = [&got](int i) { return got.at(i).value("t").toDouble() * 1000; };
        const double tolerance = 30;
        QVERIFY2(at(1) - at(0) >= 300 - tolerance, qPrintable(QString::number(at(1) - at(0))));
        QVERIFY2(at(2) - at(1) >= 100 - tolerance, qPrintable(QString::number(at(2) - at(1))));
        QVERIFY2(at(3) - at(2) >= 100 - tolerance, qPrintable(QString::number(at(3) - at(2))));
        QVERIFY(at(3) - at(0) < 5000);
    }

    // With jitter, a replayed point moves by at most R/2 thousandths and never off the screen;
    // down and up of a click share the point.
    void jitterStaysOnTheScreen()
    {
        QCOMPARE(runScript("click(pos(0, 0)); click(pos(1, 1)); click(pos(0.5, 0.5)); "
                           "click(pos(0.5, 0.5)); click(pos(0.5, 0.5));",
                     5),
            0);
        const QList<QJsonObject> got = touches();
        QCOMPARE(got.size(), 10);
        const QPointF targets[] = {{0, 0}, {1, 1}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}};
        bool moved = false;
        for (int i = 0; i < got.size(); i += 2) {
            const QJsonObject down = got.at(i).value("fields").toObject();
            const QJsonObject up = got.at(i + 1).value("fields").toObject();
            QCOMPARE(up.value("x"), down.value("x"));
            QCOMPARE(up.value("y"), down.value("y"));
            const int x = down.value("x").toInt();
            const int y = down.value("y").toInt();
            QVERIFY2(x >= 0 && x <= kDisplay.width() && y >= 0 && y <= kDisplay.height(),
                qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
            const QPointF target = targets[i / 2];
            QVERIFY(qAbs(x - target.x() * kDisplay.width()) <= 0.002 * kDisplay.width() + 1);
            QVERIFY(qAbs(y - target.y() * kDisplay.height()) <= 0.002 * kDisplay.height() + 1);
            moved = moved || x != int(target.x() * kDisplay.width());
        }
        QVERIFY(moved);
    }

    // find on the live stream: the snippet taken from it is found, one of another picture is
    // not; click on a snippet clicks its stored point, whichever separator the script writes.
    void findOnTheStream()
    {
        ImageUtils* images = ImageUtils::getInstance();
        QImage still;
        QVERIFY(QTest::qWaitFor(
            [&] {
                still = images->latestImage();
                return !still.isNull();
            },
            kWaitMs));
        QCOMPARE(still.size(), QSize(320, 640));

        const QString res = QDir(scriptFolder("find")).filePath("res");
        QVERIFY(QDir().mkpath(res));
        const QRect region(100, 200, 40, 40);
        QVERIFY(ImageUtils::saveSnippet(still, res + "/still.png", region, QPoint(120, 220)));
        QVERIFY(ImageUtils::saveSnippet(
            flat(still.size(), qRgb(0, 200, 0)), res + "/other.png", region, QPoint(120, 220)));

        QCOMPARE(runScript("print(find(\"res/still.png\")); print(find(\"res/other.png\"));\n"
                           "click(\"res\\still.png\");",
                     0, "find"),
            0);
        QCOMPARE(logs,
            QStringList({"=== Start running ===", "1.000000", "0.000000", "=== End running ==="}));
        // 120 / 320 and 220 / 640 of the display.
        QCOMPARE(touchHex(),
            QStringList(
                {"80 01 08 00 10 95 03 18 a4 06 20 00", "80 01 08 01 10 95 03 18 a4 06 20 00"}));
    }

    void stopEndsALongWaitAndNothingFollows()
    {
        start("msleep(10000);\nclick(pos(0.5, 0.5));", 0, "stop");
        QVERIFY(QTest::qWaitFor([this] { return progressReports >= 2; }, kWaitMs));
        QVERIFY(runner->isRunning());
        QElapsedTimer stopping;
        stopping.start();
        runner->requestStop();
        QVERIFY(QTest::qWaitFor([this] { return !ends.isEmpty(); }, kWaitMs));
        QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(ends.first(), 0);
        QCOMPARE(logs.last(), QStringLiteral("=== End running ==="));
        QVERIFY(runner->isIdle());
        QCOMPARE(touchHex(), QStringList());
    }

    // A stop cuts a click's hold short, however long the script asked it to be, and the touch
    // is still released; nothing after it runs. Ending the runner's thread (the program
    // closing) does the same without a stop request.
    void stopCutsAClickHoldShort()
    {
        const QString down = QStringLiteral("80 01 08 00 10 9c 04 18 92 09 20 00");
        const QString up = QStringLiteral("80 01 08 01 10 9c 04 18 92 09 20 00");
        const QByteArray script = "click(pos(0.5, 0.5), 1000000000);\nkeycode(4);";
        start(script, 0, "hold");
        const int from = phone->cursor();
        QVERIFY(!phone->waitFor("touch", kWaitMs).isEmpty());
        QElapsedTimer stopping;
        stopping.start();
        runner->requestStop();
        QVERIFY(QTest::qWaitFor([this] { return !ends.isEmpty(); }, kWaitMs));
        QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(ends.first(), 0);
        phone->setCursor(from);
        QCOMPARE(touchHex(), QStringList({down, up}));

        auto* closing = new VxsRunner(touch);
        auto* closingThread = new ThreadHandler(closing, nullptr, QThread::InheritPriority);
        QDir().mkpath(scriptFolder("hold"));
        closing->setScriptPath(QDir(scriptFolder("hold")).filePath("hold.vxs"));
        closing->setClickJitter(0);
        phone->setCursor(phone->events().size());
        const int closingFrom = phone->cursor();
        QMetaObject::invokeMethod(closing, &VxsRunner::startRunSlot, Qt::QueuedConnection);
        QVERIFY(!phone->waitFor("touch", kWaitMs).isEmpty());
        stopping.restart();
        QTest::ignoreMessage(QtInfoMsg, "VxsRunner ~ThreadHandler()");
        delete closingThread;
        QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
        delete closing;
        // The UP went from the runner's thread to the socket's (this one), queued.
        QCoreApplication::processEvents();
        phone->setCursor(closingFrom);
        QCOMPARE(touchHex(), QStringList({down, up}));
    }

    // A stop pressed while the script is being verified stops the run that would follow.
    void stopDuringVerifyStopsTheRun()
    {
        const QMetaObject::Connection stopAtOnce = connect(
            runner, &VxsRunner::startRunning, runner, [this] { runner->requestStop(); },
            Qt::DirectConnection);
        const int state = runScript("click(pos(0.5, 0.5));", 0, "stopverify");
        disconnect(stopAtOnce);
        QCOMPARE(state, 0);
        QCOMPARE(touchHex(), QStringList());
        // The next run is not stopped by it.
        QCOMPARE(runScript("keycode(4);"), 0);
        QCOMPARE(touchHex().size(), 2);
    }

    void failedVerifySendsNothing_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("error");
        QTest::newRow("syntax error")
            << QByteArray("click(pos(0.5, 0.5));\nkeycode(4);\nclick(pos(0.5, 0.5) ;\n")
            << QString() << "3 syntax error";
        QTest::newRow("missing snippet")
            << QByteArray("click(pos(0.5, 0.5));\nclick(\"res/missing.png\");\n") << QString()
            << "2 file did not exist";
        // The snippet exists, but outside the script's folder.
        QTest::newRow("snippet above the folder")
            << QByteArray("click(pos(0.5, 0.5));\nx = find(\"../find/res/still.png\");\n")
            << "Snippet path ../find/res/still.png does not name a file inside the script folder"
            << "2 file did not exist";
        // The chain that is refused as it is built: the run thread and the program go on.
        QTest::newRow("1,000,000-term chain")
            << QByteArray(
                   "click(pos(0.5, 0.5));\nx = 2" + QByteArray("+1").repeated(999999) + ";\n")
            << QString() << "2 Statement too long or nested too deeply";
        QTest::newRow("absolute snippet path")
            << QByteArray("click(pos(0.5, 0.5));\nclick(\"" + dir.path().toUtf8()
                   + "/find/res/still.png\");\n")
            << QStringLiteral("Snippet path %1/find/res/still.png does not name a file inside "
                              "the script folder")
                   .arg(dir.path())
            << "2 file did not exist";
    }

    void failedVerifySendsNothing()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, warning);
        QFETCH(QString, error);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[Line: %1\\]: %2")
                                   .arg(error.section(' ', 0, 0), error.section(' ', 1))));
        QCOMPARE(runScript(script, 0, "broken"), 1);
        QCOMPARE(touchHex(), QStringList());
        // The verify pass reports its error first; the run then ends before it began.
        QCOMPARE(errorLines.size(), 1);
        QVERIFY2(errorLines.first().startsWith(error), qPrintable(errorLines.first()));
        const QString errorLine
            = QStringLiteral("[Line: %1]: %2")
                  .arg(error.section(' ', 0, 0), errorLines.first().section(' ', 1));
        QCOMPARE(logs,
            QStringList(
                {errorLine, "=== Start running ===", "Verify Fail, please check error log"}));
    }

    // Evaluation as deep as the language allows, through the built-in with the largest frames,
    // on the runner's own thread (whose stack is the process's stack limit): it ends with an
    // error, and the clicks whose arguments it cut short send nothing.
    void deepNestingEndsTheRunWithAnError()
    {
        const QByteArray script = "def d(n) { return "
            + QByteArray("click(pos(0.5, 0.5), ").repeated(2000) + "d(n - 1)"
            + QByteArray(")").repeated(2000) + "; }\nd(3);\n";
        // Where the limit strikes depends on the build's frames, and so do the reports that
        // follow from the arguments it left empty: the script's error lines are not counted.
        static QtMessageHandler testHandler = nullptr;
        testHandler = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (type != QtCriticalMsg || !message.startsWith(QLatin1String("[Line: 2]: ")))
                    testHandler(type, context, message);
            });
        const int state = runScript(script, 0, "deep");
        qInstallMessageHandler(testHandler);
        QCOMPARE(state, 0);
        QCOMPARE(touchHex(), QStringList());
        QVERIFY(!errorLines.isEmpty());
        QVERIFY2(errorLines.first().startsWith("2 Script nested too deeply"),
            qPrintable(errorLines.first()));
        QCOMPARE(logs.last(), QStringLiteral("=== End running ==="));
        QCOMPARE(runScript("keycode(4);"), 0);
        QCOMPARE(touchHex().size(), 2);
    }

    // A statement whose arguments failed sends nothing to the phone; its errors are reported.
    void failedArgumentsSendNothing_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("errors");
        QTest::newRow("click") << QByteArray("click(pos(q, 0.5));") << 3;
        QTest::newRow("double click") << QByteArray("dclick(pos(0.5, q));") << 2;
        QTest::newRow("click hold time") << QByteArray("click(pos(0.5, 0.5), q + 100);") << 1;
        QTest::newRow("press") << QByteArray("press(pos(0.5, q));") << 2;
        QTest::newRow("key") << QByteArray("keycode(4 + q);") << 1;
        QTest::newRow("text") << QByteArray("input(\"a\" + q);") << 1;
        QTest::newRow("wheel") << QByteArray("wheel(q + 1, pos(0.5, 0.5));") << 1;
    }

    void failedArgumentsSendNothing()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, errors);
        for (int i = 0; i < errors; ++i)
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("^\\[Line: 1\\]: ")));
        QCOMPARE(runScript(script, 0, "failedargs"), 0);
        QCOMPARE(touchHex(), QStringList());
        QCOMPARE(errorLines.size(), errors);
        QCOMPARE(logs.last(), QStringLiteral("=== End running ==="));
    }

    // A tap recorded from the window's touches is written as a click on a snippet cut from the
    // stream; running that script touches the phone where the tap did.
    void recordedTapReplaysAtTheSamePoint()
    {
        // The display as large as the stream's picture, so a snippet pixel is a display pixel.
        touch->setMonitorGeometry(QRect(0, 0, 320, 640));
        ScriptRecordHook hook;
        QStringList lines;
        connect(&hook, &ScriptRecordHook::scriptLine, this,
            [&lines](const QString& line) { lines << line; });
        const QString res = QDir(scriptFolder("tap")).filePath("res");
        QVERIFY(QDir().mkpath(res));
        touch->setRecorderHook(&hook);
        hook.startRecording(res);

        phone->setCursor(phone->events().size());
        touch->sendTouchAction(0, 101, 203, 0, QString());
        touch->sendTouchAction(1, 101, 203, 0, QString());
        hook.stopRecording();
        touch->setRecorderHook(nullptr);
        const QStringList tapped = touchHex();
        QTRY_COMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("click(\"res/"), qPrintable(lines.first()));
        // 101 x 1080 / 320 and 203 x 2340 / 640.
        QCOMPARE(tapped,
            QStringList(
                {"80 01 08 00 10 d4 02 18 e6 05 20 00", "80 01 08 01 10 d4 02 18 e6 05 20 00"}));

        const int state = runScript(lines.join(QString()).toUtf8(), 0, "tap");
        touch->setMonitorGeometry(QRect(QPoint(0, 0), kDisplay));
        QCOMPARE(state, 0);
        QCOMPARE(touchHex(), tapped);
    }

    // Text typed into the input line reaches the recorder before the phone.
    void typedTextIsRecorded()
    {
        text->init(QHostAddress(kHost), phone->ready().value("text_port").toInt());
        QVERIFY(waitForConnection("text"));
        ScriptRecordHook hook;
        QStringList lines;
        connect(&hook, &ScriptRecordHook::scriptLine, this,
            [&lines](const QString& line) { lines << line; });
        text->setRecorderHook(&hook);
        hook.startRecording(scriptFolder("text"));
        text->sendText(QStringLiteral("say \"hi\""));
        text->setRecorderHook(nullptr);
        QCOMPARE(lines, QStringList {"input(\"say \\\"hi\\\"\");\n"});
        const QJsonObject sent = phone->waitFor("text", kWaitMs);
        QCOMPARE(sent.value("text").toString(), QStringLiteral("say \"hi\""));
    }
};

VX_TEST_MAIN(TestVxsRunner)
#include "tst_vxsrunner.moc"
