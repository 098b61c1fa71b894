/*
 * Feeds hand-timed touch, key, wheel and text events to a script recorder and checks the script
 * lines and snippet pictures that come out. The lines leave at once through a queue that the tests
 * drain or through the hook's signal, while the pictures follow from a second thread, which takes
 * its stills from a screen the tests can hold shut. That makes the order between a line, its file
 * and the end of a recording testable without sleeping. A test that shuts the screen has to open
 * it again before anything waits for the snippets, or it hangs.
 */
#include "FramePeer.h"
#include "ScriptTranscript.h"
#include "VxTest.h"
#include "core/Global.h"
#include "script/ImageUtils.h"
#include "script/ScriptRecordHook.h"
#include "script/ScriptRecorder.h"
#include "session/TouchService.h"

#include <QDir>
#include <QImageReader>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// The test's phone screen, as the recorder's still thread sees it. While closed, taking a still
// waits, and so does every snippet cut from it.
class Screen
{
public:
    // A grab() that is already waiting returns the picture set last before it wakes, not the one
    // shown when it was called.
    void set(const QImage& image)
    {
        QMutexLocker lock(&mutex);
        picture = image;
    }
    void close()
    {
        QMutexLocker lock(&mutex);
        isOpen = false;
    }
    void open()
    {
        QMutexLocker lock(&mutex);
        isOpen = true;
        // The flag changes before the wake-up and under the same lock, so a thread woken here
        // finds the screen open when it checks again.
        opened.wakeAll();
    }
    // Stills asked for so far, the one waiting included.
    int grabs() const { return asked.load(); }

    QImage grab()
    {
        QMutexLocker lock(&mutex);
        // Counted before the wait, so a test can tell that the still thread has arrived: with the
        // screen closed and one tap made, grabs() reaches 1 while this call still blocks.
        ++asked;
        // A loop rather than a single check, because a wait can end without a wake-up and the
        // screen may be closed again before this thread has the mutex back. The wait gives the
        // mutex up, which is what lets set() and open() in meanwhile.
        while (!isOpen)
            opened.wait(&mutex);
        return picture;
    }

private:
    // Guards picture and isOpen. The counter is atomic instead, so grabs() needs no lock.
    QMutex mutex;
    QWaitCondition opened;
    QImage picture;
    bool isOpen = true;
    std::atomic<int> asked {0};
};

// A recorder on the test's clock and screen.
class TestRecorder : public ScriptRecorder
{
public:
    // The lambda keeps its own reference to the screen. The base class is destroyed after this
    // class's members, so a still taken during its destructor would otherwise reach a screen that
    // is already gone.
    explicit TestRecorder(std::shared_ptr<Screen> shown = std::make_shared<Screen>())
        : ScriptRecorder([shown] { return shown->grab(); })
        , screen(shown)
    { }

    // Milliseconds, moved only by hand, so the waits written to the script come out exact however
    // slowly the test runs.
    qint64 now = 0;
    const std::shared_ptr<Screen> screen;

protected:
    qint64 elapsed() const override { return now; }
};

// The fixed seed gives the same picture for the same size on every call. With neighbouring pixels
// unrelated, a frame that was shifted, scaled or saved with loss would not compare equal.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        quint32* row = reinterpret_cast<quint32*>(image.scanLine(y));
        // The top byte is forced to 0xff, for example 0x12345678 becomes 0xff345678. On a
        // little-endian machine that byte is the alpha of RGBA8888, so the pixels are opaque and
        // keep their colours through format conversions.
        for (int x = 0; x < width; ++x)
            row[x] = random.generate() | 0xff000000u;
    }
    return image;
}

// Plays "<ms> <action> <x> <y> <code> [text...]" steps into the recorder and drains it after each
// one, as the workspace does; returns the lines in order.
QString play(TestRecorder& recorder, const QStringList& steps)
{
    QString lines;
    for (const QString& step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        recorder.now = w[0].toLongLong();
        // Fields from the sixth on are the text, joined again with the spaces the split took out:
        // "10 103 -1 -1 5 hé there" passes "hé there". A step of five fields passes an empty text.
        recorder.receiveEvent(w[1].toInt(), w[2].toDouble(), w[3].toDouble(), w[4].toInt(),
            w.mid(5).join(QLatin1Char(' ')));
        // One event can queue several lines, such as a wait and then the action, and a touch down
        // queues nothing yet, because the events after it decide whether it is a click or a press.
        while (recorder.hasPending())
            lines += recorder.takeScriptLine();
    }
    return lines;
}

} // namespace

class TestScriptRecorder : public QObject
{
    Q_OBJECT

private:
    // Removed with all its contents when the test object goes. Tests that count the files in a
    // folder or delete it use freshRes(), so they do not disturb the folder the others share.
    QTemporaryDir dir;

    QString resFolder() const { return dir.filePath(QStringLiteral("res")); }

    // The "res" folder of a script folder of its own.
    QString freshRes(const QString& script)
    {
        // For "leaves" this is leaves/res below the temporary folder. A null string comes back if
        // the folder cannot be made.
        const QString res = dir.filePath(script + QStringLiteral("/res"));
        return QDir().mkpath(res) ? res : QString();
    }

    // The file a click line names, in the folder above `res`.
    static QString namedFile(const QString& res, const QString& line)
    {
        // The text between the first two quotes is the path, so click("res/a.png") with a res
        // folder of leaves/res gives leaves/res/../res/a.png, folded to leaves/res/a.png. The
        // folding works on the text alone and needs no existing folder.
        return QDir::cleanPath(res + QStringLiteral("/../") + line.section(QLatin1Char('"'), 1, 1));
    }

    // The snippet file as PNG: the picture and both text entries, as the recorder writes them.
    static void checkSnippet(
        const QString& path, const QImage& frame, const QString& region, const QString& position)
    {
        // Reads the file directly rather than through ImageUtils, so the stored text entries are
        // compared letter by letter. A failed check returns from this helper only; the test is
        // marked as failed but its caller goes on.
        QImageReader reader(path, "png");
        QCOMPARE(reader.text(QStringLiteral("Region")), region);
        QCOMPARE(reader.text(QStringLiteral("Position")), position);
        QCOMPARE(reader.read().convertToFormat(QImage::Format_RGBA8888), frame);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("res")));
    }

    void cleanupTestCase() { ImageUtils::releaseInstance(); }

    void gestures_data()
    {
        QTest::addColumn<int>("sensitivity");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("lines");

        QTest::newRow("long press") << 20 << QStringList {"10 0 0.25 0.5 0", "510 1 0.25 0.5 0"}
                                    << "press(pos(0.25, 0.5));\nmsleep(500);\n"
                                       "release(pos(0.25, 0.5));\n";
        QTest::newRow("drag without pauses")
            << 20 << QStringList {"10 0 0.2 0.5 0", "25 2 0.3 0.5 0", "40 1 0.3 0.5 0"}
            << "press(pos(0.2, 0.5));\nmove(pos(0.3, 0.5));\nrelease(pos(0.3, 0.5));\n";
        // Gaps below the sensitivity are dropped: 25 - 10 = 15 ms is under 20 and leaves no line,
        // while 400 - 25 = 375 ms becomes msleep(375).
        QTest::newRow("drag with a pause")
            << 20
            << QStringList {"10 0 0.2 0.5 0", "25 2 0.3 0.5 0", "400 2 0.4 0.5 0",
                   "415 1 0.4 0.5 0"}
            << "press(pos(0.2, 0.5));\nmove(pos(0.3, 0.5));\nmsleep(375);\n"
               "move(pos(0.4, 0.5));\nrelease(pos(0.4, 0.5));\n";
        // A key is written at its down. The up at 20 writes nothing but still moves the time the
        // next wait is measured from, hence 1020 - 20 = 1000 and not 1010.
        QTest::newRow("keys with a pause")
            << 20
            << QStringList {"10 0 -1 -1 29", "20 1 -1 -1 29", "1020 0 -1 -1 30", "1030 1 -1 -1 30"}
            << "keycode(29);\nmsleep(1000);\nkeycode(30);\n";
        // The clock reads 5000, but the first event after a start has a gap of 0. At sensitivity 0
        // that same gap shows up as msleep(0).
        QTest::newRow("first event never waits")
            << 20 << QStringList {"5000 0 -1 -1 4"} << "keycode(4);\n";
        QTest::newRow("text") << 20 << QStringList {"10 103 -1 -1 5 hé there"}
                              << "input(\"hé there\");\n";
        QTest::newRow("scroll steps")
            << 20 << QStringList {"10 106 0.5 0.25 6", "20 107 0.5 0.25 6"}
            << "wheel(0, pos(0.5, 0.25));\nwheel(1, pos(0.5, 0.25));\n";
        QTest::newRow("wheel and turned scrolls are not written")
            << 20 << QStringList {"10 104 0.5 0.5 6", "20 105 0.5 0.5 6", "30 108 0.5 0.5 6"} << "";
        // 0.1234567 is rounded to six significant digits, 0.123457, while 0.00001 stays written
        // out where the usual short form would be 1e-05.
        QTest::newRow("numbers in six digits, no exponent")
            << 20 << QStringList {"10 106 0.1234567 0.00001 6"}
            << "wheel(0, pos(0.123457, 0.00001));\n";
        // Every event waits, even for 0 ms, and no touch is a tap.
        QTest::newRow("sensitivity 0")
            << 0 << QStringList {"10 0 0.5 0.5 0", "20 1 0.5 0.5 0"}
            << "msleep(0);\npress(pos(0.5, 0.5));\nmsleep(10);\nrelease(pos(0.5, 0.5));\n";
    }

    void gestures()
    {
        QFETCH(int, sensitivity);
        QFETCH(QStringList, steps);
        QFETCH(QString, lines);
        TestRecorder recorder;
        recorder.setClickSensitivity(sensitivity);
        recorder.start();
        QCOMPARE(play(recorder, steps), lines);
    }

    void unknownActionBecomesAComment()
    {
        TestRecorder recorder;
        recorder.start();
        // Has to be registered before the event, as it only catches later output, and the test
        // also fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg,
            "Receive wired event 7, 0.500000, 0.500000, elapse: 0, mUseImage 0, keycode 3");
        // The comment waits for the next event, like a touch down.
        QCOMPARE(play(recorder, {"10 7 0.5 0.5 3", "20 0 -1 -1 4"}),
            QStringLiteral("// Unsupported action 7 keycode 3\nkeycode(4);\n"));
    }

    // A touch down whose up was not recorded is written first at the next recording.
    void queueSurvivesARestart()
    {
        TestRecorder recorder;
        recorder.start();
        QCOMPARE(play(recorder, {"10 0 0.5 0.5 0"}), QString());
        // A second start does not empty the queue. The held touch comes out as a press, not a
        // click, since its up never arrived.
        recorder.start();
        QCOMPARE(play(recorder, {"10 0 -1 -1 4"}),
            QStringLiteral("press(pos(0.5, 0.5));\nkeycode(4);\n"));
    }

    void tapSavesASnippet_data()
    {
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QRect>("region");
        // A 40 by 40 square centred on the pixel starts 20 to the left and 20 above it. Here that
        // would be -10, so the start is held at 0; in the middle row 540 - 20 gives 520.
        QTest::newRow("near the corner") << QPoint(10, 10) << QRect(0, 0, 40, 40);
        QTest::newRow("middle") << QPoint(540, 960) << QRect(520, 940, 40, 40);
        // Not clipped at the right and bottom edges.
        QTest::newRow("bottom right") << QPoint(1075, 1915) << QRect(1055, 1895, 40, 40);
        // 39 / 1080 * 1080 is just below 39 in doubles.
        QTest::newRow("a pixel rounding would lose") << QPoint(39, 49) << QRect(19, 29, 40, 40);
    }

    void tapSavesASnippet()
    {
        QFETCH(QPoint, pixel);
        QFETCH(QRect, region);
        TestRecorder recorder;
        const QImage frame = noise(1080, 1920);
        recorder.screen->set(frame);
        recorder.setSnippetFolder(resFolder());
        recorder.start();
        // Seventeen significant digits bring a double back unchanged from text, so the recorder
        // receives the very quotient computed here, with its rounding error.
        const QString x = QString::number(pixel.x() / 1080.0, 'g', 17);
        const QString y = QString::number(pixel.y() / 1920.0, 'g', 17);
        const QString lines
            = play(recorder, {"10 0 " + x + " " + y + " 0", "160 1 " + x + " " + y + " 0"});
        // Returns once the waiting snippets are written. The click line exists before its file
        // does, so reading the file earlier could find nothing.
        recorder.finishSnippets();

        const QRegularExpression line(
            QStringLiteral("^click\\(\"res/(\\d{8}-\\d{6}(-\\d+)?\\.png)\"\\);\n$"));
        const QRegularExpressionMatch match = line.match(lines);
        QVERIFY2(match.hasMatch(), qPrintable(lines));
        QRect stored;
        QPoint position;
        const QImage snippet = ImageUtils::loadSnippet(
            QDir(resFolder()).filePath(match.captured(1)), &stored, &position);
        // The file holds the whole frame, not the 40 by 40 cut; the region and the click point are
        // stored beside the picture.
        QCOMPARE(snippet.convertToFormat(QImage::Format_RGBA8888), frame);
        QCOMPARE(stored, region);
        QCOMPARE(position, pixel);
    }

    void tapsWithinOneSecondKeepTheirSnippets()
    {
        TestRecorder recorder;
        recorder.screen->set(noise(200, 400));
        recorder.setSnippetFolder(resFolder());
        recorder.start();
        const QString lines = play(recorder,
            {"10 0 0.25 0.25 0", "60 1 0.25 0.25 0", "300 0 0.75 0.75 0", "350 1 0.75 0.75 0"});
        recorder.finishSnippets();
        const QStringList clicks = lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(clicks.size(), 3);
        // Measured from the first up to the second down: 300 - 60 = 240.
        QCOMPARE(clicks.at(1), QStringLiteral("msleep(240);"));
        // The time in a file name has whole seconds only, so two taps in the same second stay
        // apart only through the number that can follow it.
        QVERIFY(clicks.at(0) != clicks.at(2));
        // The snippet each click line names: both are there, each with its own click point.
        auto clickPoint = [this](const QString& click) {
            QRect region;
            QPoint position(-1, -1);
            ImageUtils::loadSnippet(
                dir.filePath(click.section(QLatin1Char('"'), 1, 1)), &region, &position);
            return position;
        };
        const QPoint first = clickPoint(clicks.at(0));
        const QPoint second = clickPoint(clicks.at(2));
        // The points are 0.25 and 0.75 of a 200 by 400 screen. Had the second snippet replaced the
        // first, both would read 150, 300.
        QCOMPARE(first, QPoint(50, 100));
        QCOMPARE(second, QPoint(150, 300));
    }

    // The touch leaves at once: while the still of the down cannot be taken yet (and so its
    // snippet cannot be written), the phone already has the DOWN and the UP and the script its
    // line; the file that line names follows, whole.
    void touchLeavesBeforeItsSnippetIsWritten()
    {
        gIsEmulator = true;
        vxtest::FramePeer phone;
        TouchService touch;
        // The window and the touch area have the same size, so points go out unscaled: 50 and 100
        // appear as 32 and 64 in the hexadecimal frames below.
        touch.setMonitorGeometry(QRect(0, 0, 200, 400));
        touch.setTouchSize(200, 400);
        touch.init(QHostAddress::LocalHost, phone.port());
        QVERIFY(phone.accept());
        QVERIFY(touch.touchSocket()->getSocket()->waitForConnected(5000));

        auto owned = std::make_unique<TestRecorder>();
        // The hook takes ownership, so this pointer is good only as long as the hook lives. The
        // guard below is declared after the hook and therefore runs before the hook's destructor.
        TestRecorder* recorder = owned.get();
        const QImage frame = noise(200, 400);
        recorder->screen->set(frame);
        recorder->screen->close();
        ScriptRecordHook hook(std::move(owned));
        // A failing check must not leave the recorder waiting for a closed screen at its end.
        const auto reopen = qScopeGuard([recorder] { recorder->screen->open(); });
        QSignalSpy lines(&hook, &ScriptRecordHook::scriptLine);
        const QString res = freshRes(QStringLiteral("leaves"));
        touch.setRecorderHook(&hook);
        hook.startRecording(res);

        recorder->now = 10;
        touch.sendTouchAction(0, 50, 100, 0, QString());
        recorder->now = 60;
        touch.sendTouchAction(1, 50, 100, 0, QString());
        QTRY_COMPARE(phone.frames(),
            QStringList({"80 01 08 00 10 32 18 64 20 00", "80 01 08 01 10 32 18 64 20 00"}));
        QCOMPARE(lines.count(), 1);
        const QString line = lines.at(0).at(0).toString();
        QVERIFY2(line.startsWith(QStringLiteral("click(\"res/")), qPrintable(line));
        const QString file = namedFile(res, line);
        QCOMPARE(recorder->waitingSnippets(), 1);
        QVERIFY(!QFileInfo::exists(file));
        QTRY_COMPARE(recorder->screen->grabs(), 1);

        recorder->screen->open();
        // Waits for the named snippet, so the screen has to be open by now; afterwards the file
        // can be checked without polling.
        hook.stopRecording();
        // The hook is destroyed before the touch service, which must not be left pointing at it.
        touch.setRecorderHook(nullptr);
        QCOMPARE(recorder->waitingSnippets(), 0);
        checkSnippet(file, frame, QStringLiteral("30, 80, 40, 40"), QStringLiteral("50, 100"));
    }

    // Once recording is stopped or the recorder is gone, the workspace may move or remove the
    // snippet folder: by then every snippet a line named is written, whole.
    void snippetsNamedAreWrittenWhenRecordingEnds_data()
    {
        QTest::addColumn<bool>("teardown");
        QTest::newRow("recording stopped") << false;
        QTest::newRow("recorder deleted") << true;
    }

    void snippetsNamedAreWrittenWhenRecordingEnds()
    {
        QFETCH(bool, teardown);
        auto owned = std::make_unique<TestRecorder>();
        TestRecorder* recorder = owned.get();
        // The test keeps a share of its own, because in the teardown row the recorder is deleted
        // while the screen is still needed by the guard and the other thread.
        const std::shared_ptr<Screen> screen = recorder->screen;
        const QImage frame = noise(200, 400);
        screen->set(frame);
        screen->close();
        auto hook = std::make_unique<ScriptRecordHook>(std::move(owned));
        const auto reopen = qScopeGuard([screen] { screen->open(); });
        QSignalSpy lines(hook.get(), &ScriptRecordHook::scriptLine);
        const QString res = freshRes(QStringLiteral("ends%1").arg(int(teardown)));
        hook->startRecording(res);
        recorder->now = 10;
        hook->recordEvent(0, 0.25, 0.25, 0, QString());
        recorder->now = 60;
        hook->recordEvent(1, 0.25, 0.25, 0, QString());
        QCOMPARE(lines.count(), 1);
        const QString file = namedFile(res, lines.at(0).at(0).toString());
        // Makes sure the still thread is already blocked in grab(), so the recording ends with a
        // snippet that is certainly unfinished.
        QTRY_COMPARE(screen->grabs(), 1);

        // The screen opens only once the end has begun.
        QSemaphore ending;
        // Ending the recording blocks the test's own thread until the snippet is written, so
        // another thread has to open the screen. Put no check between here and the join: a failing
        // one returns early, and destroying a thread that was not joined ends the process.
        std::thread opener([&ending, screen] {
            ending.acquire();
            screen->open();
        });
        ending.release();
        if (teardown)
            hook.reset();
        else
            hook->stopRecording();
        opener.join();
        checkSnippet(file, frame, QStringLiteral("30, 80, 40, 40"), QStringLiteral("50, 100"));
    }

    // At most a few full-screen stills wait to be written; a tap beyond them is recorded as a
    // click at its point, which needs no file, and the ones named are all written.
    void aFullQueueRecordsAClickAtThePoint()
    {
        TestRecorder recorder;
        const QImage frame = noise(200, 400);
        recorder.screen->set(frame);
        recorder.screen->close();
        const auto reopen = qScopeGuard([&recorder] { recorder.screen->open(); });
        const QString res = freshRes(QStringLiteral("full"));
        recorder.setSnippetFolder(res);
        recorder.start();
        QStringList steps;
        // Runs one tap past the limit. Each touch lasts 50 ms and the next follows 100 ms after
        // its up, a gap the default sensitivity leaves out, so there is exactly one line per tap
        // and lines can be matched to taps by index.
        for (int i = 0; i <= SnippetWriter::kMaxWaiting; ++i) {
            steps << QStringLiteral("%1 0 0.5 0.25 0").arg(10 + 150 * i)
                  << QStringLiteral("%1 1 0.5 0.25 0").arg(60 + 150 * i);
        }
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Snippet %1/\\d{8}-\\d{6}(-\\d+)?\\.png is not "
                                              "written: %2 snippets wait to be written already$")
                                   .arg(QRegularExpression::escape(res))
                                   .arg(SnippetWriter::kMaxWaiting)));
        const QStringList lines
            = play(recorder, steps).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), SnippetWriter::kMaxWaiting + 1);
        QCOMPARE(lines.last(), QStringLiteral("click(pos(0.5, 0.25));"));
        QCOMPARE(recorder.waitingSnippets(), SnippetWriter::kMaxWaiting);

        recorder.screen->open();
        recorder.finishSnippets();
        QStringList named;
        for (int i = 0; i < SnippetWriter::kMaxWaiting; ++i) {
            named << namedFile(res, lines.at(i));
            checkSnippet(
                named.last(), frame, QStringLiteral("80, 80, 40, 40"), QStringLiteral("100, 100"));
        }
        named.removeDuplicates();
        QCOMPARE(named.size(), SnippetWriter::kMaxWaiting);
        // Counts what is really in the folder: the tap that was turned away must not leave a file
        // either.
        QCOMPARE(QDir(res).entryList(QDir::Files).size(), SnippetWriter::kMaxWaiting);
    }

    // A folder removed while its snippet waits is not made again; the write fails and says so.
    void aFolderThatWentIsNotMadeAgain()
    {
        TestRecorder recorder;
        recorder.screen->set(noise(200, 400));
        recorder.screen->close();
        const auto reopen = qScopeGuard([&recorder] { recorder.screen->open(); });
        const QString res = freshRes(QStringLiteral("gone"));
        recorder.setSnippetFolder(res);
        recorder.start();
        const QString line = play(recorder, {"10 0 0.5 0.5 0", "60 1 0.5 0.5 0"});
        QVERIFY2(line.startsWith(QStringLiteral("click(\"res/")), qPrintable(line));
        // The folder may go only after the still has been asked for, so that the snippet is
        // already accepted and merely waiting.
        QTRY_COMPARE(recorder.screen->grabs(), 1);
        QVERIFY(QDir(dir.filePath(QStringLiteral("gone"))).removeRecursively());

        // Set before the screen opens, since the write can fail at any moment after that.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Cannot write %1: ")
                                   .arg(QRegularExpression::escape(namedFile(res, line)))));
        recorder.screen->open();
        recorder.finishSnippets();
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    }

    void hookHandsLinesOnWhileRecording()
    {
        auto owned = std::make_unique<TestRecorder>();
        TestRecorder* recorder = owned.get();
        ScriptRecordHook hook(std::move(owned));
        QSignalSpy lines(&hook, &ScriptRecordHook::scriptLine);
        QVERIFY(!hook.isRecording());
        hook.startRecording(resFolder());
        QVERIFY(hook.isRecording());
        hook.setEnabled(false);
        QVERIFY(!hook.isRecording());
        hook.setEnabled(true);

        recorder->now = 10;
        hook.recordEvent(0, 0.2, 0.5, 0, QString());
        // Nothing is sent for the down alone. The move at 25 shows that it is a drag, and only
        // then do the press and the move follow.
        QCOMPARE(lines.count(), 0);
        recorder->now = 25;
        hook.recordEvent(2, 0.3, 0.5, 0, QString());
        recorder->now = 40;
        hook.recordEvent(1, 0.3, 0.5, 0, QString());
        QStringList got;
        for (const QList<QVariant>& line : qAsConst(lines))
            got << line.at(0).toString();
        QCOMPARE(got,
            QStringList({"press(pos(0.2, 0.5));\n", "move(pos(0.3, 0.5));\n",
                "release(pos(0.3, 0.5));\n"}));

        // The sensitivity reaches the recorder: 0 makes every event wait.
        hook.setClickSensitivity(0);
        // The last event was at 40, so the gap is 10 ms. One event now sends two signals, the wait
        // first and the key after it.
        recorder->now = 50;
        hook.recordEvent(0, -1, -1, 4, QString());
        QCOMPARE(lines.last().at(0).toString(), QStringLiteral("keycode(4);\n"));
        QCOMPARE(lines.at(lines.count() - 2).at(0).toString(), QStringLiteral("msleep(10);\n"));
        hook.stopRecording();
        QVERIFY(!hook.isRecording());
    }

    // Typed text goes into the script so that whatever it holds, the line stays one input of
    // that text (a double quote keeps the backslash that lets a literal hold it).
    void typedTextKeepsTheScriptsMeaning_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("typed");
        QTest::newRow("plain") << "hello" << QStringList {"input hello"};
        QTest::newRow("quotes") << "say \"hi\"" << QStringList {"input say \\\"hi\\\""};
        // Unescaped, this text would close the literal and add a keycode call of its own. The
        // expected log has one input and no key.
        QTest::newRow("code in quotes")
            << "\"); keycode(3); input(\"" << QStringList {"input \\\"); keycode(3); input(\\\""};
        // A space is added after a final backslash, which would otherwise escape the closing quote
        // of the literal.
        QTest::newRow("backslash at the end") << "C:\\" << QStringList {"input C:\\ "};
        QTest::newRow("backslash before a quote") << "a\\\"b" << QStringList {"input a\\\\\"b"};
        QTest::newRow("comment and continuation") << "// x \\" << QStringList {"input // x \\ "};
        // A carriage return with its line feed counts as one break, so no empty input appears
        // between "one" and "two".
        QTest::newRow("line breaks")
            << "one\r\ntwo\nthree" << QStringList {"input one", "input two", "input three"};
        QTest::newRow("empty") << "" << QStringList {"input "};
    }

    void typedTextKeepsTheScriptsMeaning()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, typed);
        TestRecorder recorder;
        recorder.start();
        recorder.now = 10;
        recorder.receiveEvent(103, -1, -1, 5, text);
        QString script;
        while (recorder.hasPending())
            script += recorder.takeScriptLine();

        // From here the language's own test host keeps the log lines.
        ScriptTranscript::install();
        // The recorded line is judged by what the script language makes of it, not by its
        // spelling: it has to parse without errors and then type the expected text.
        QCOMPARE(ScriptTranscript::verify(script.toUtf8()), QStringList {"V 0"});
        QCOMPARE(ScriptTranscript::run(script.toUtf8()), typed + QStringList {"R 0"});
    }
};

VX_TEST_MAIN(TestScriptRecorder)
#include "tst_scriptrecorder.moc"
