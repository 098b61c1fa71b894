// The robot window driven as a user drives it: its loader dialog, its buttons, its log and its
// picture, with real plug-in libraries behind the analyzer.
#include "DialogAnswerer.h"
#include "PluginTrace.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "robot/Analyzer.h"
#include "robot/RobotWindow.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QTextEdit>
#include <QToolButton>
#include <memory>

using robottest::pluginPath;
using robottest::PluginTrace;
using vxtest::DialogAnswerer;

namespace {

// Gives every pixel the same opaque colour, so a check can look at any pixel: a red picture shows
// up as ff0000ff in the plug-in's trace.
QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

} // namespace

// Each test gets a window and a plug-in trace of its own from init(), loads models through load(),
// which clicks the loader button and answers its dialog, and then compares two views: what the
// window shows (state, title, buttons, log, picture) and which calls the trace recorded from the
// library.
class TestRobotWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RobotWindow> window;
    // Replaced by init() and not released in cleanup(), so it outlives the window and still
    // records the calls made while the window is destroyed.
    std::unique_ptr<PluginTrace> trace;
    // What the loader dialog showed.
    QString dialogFolder;
    QStringList dialogFilters;
    // The working directory when load() was called; the dialog is expected to open there as long
    // as no model folder is stored in the settings.
    QString startFolder;

    QToolButton* button(const char* name) const
    {
        return window->findChild<QToolButton*>(QLatin1String(name));
    }

    // One digit per button in the order play, pause, stop, with 1 for enabled: "011" means play is
    // off while pause and stop can be clicked, as during a run.
    QString buttons() const
    {
        QString states;
        for (const char* name : {"playBtn", "pauseBtn", "stopBtn"})
            states += button(name)->isEnabled() ? '1' : '0';
        return states;
    }

    // The log is a top-level window, so it is looked up by object name among the application's
    // windows. The result is null when there is none, and logLines() needs it to exist.
    static QTextEdit* logView()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "robotLogWindow")
                return w->findChild<QTextEdit*>("logView");
        }
        return nullptr;
    }

    QStringList logLines() const
    {
        return logView()->toPlainText().split('\n', Qt::SkipEmptyParts);
    }

    // The window's own lines; the model's come queued from its thread.
    QStringList stateLines() const { return logLines().filter(QRegularExpression("^=== ")); }

    // Chooses `path` in the loader's file dialog (an empty path cancels it).
    DialogAnswerer::Answer choose(const QString& path)
    {
        // The path is captured by value because the answer runs later, once the dialog is up, when
        // the caller's argument may be gone.
        return [this, path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog)
                return;
            // Recorded before the dialog is accepted or rejected, so a cancelled load also tells
            // where the dialog opened.
            dialogFolder = dialog->directory().absolutePath();
            dialogFilters = dialog->nameFilters();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // What the user types into the name field.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(path);
            // QFileDialog makes accept() protected while QDialog has it public; the call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        };
    }

    // A failed comparison in here returns from load() only; the calling test runs on, although it
    // is marked as failed.
    void load(const QString& path)
    {
        startFolder = QDir::currentPath();
        DialogAnswerer answerer;
        // The answer has to be in place before the click, because the checks right after it expect
        // the dialog to have been dealt with already.
        answerer.then(choose(path));
        button("loaderBtn")->click();
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Load Vexorin AI Model"));
    }

private slots:
    void initTestCase() { vxtest::dropPlatformHints(vxtest::kSizeHintsNote); }

    void init()
    {
        Settings::applyIdentity();
        // A model folder remembered from an earlier test would change where the loader dialog
        // opens.
        QSettings().clear();
        // The variable belongs to the whole process, so the value set by the busy-model test would
        // otherwise reach later tests.
        qunsetenv("VX_PLUGIN_SLOW_MS");
        trace = std::make_unique<PluginTrace>();
        window = std::make_unique<RobotWindow>();
        // As the main window wires it.
        connect(window->analyzer(), &Analyzer::updateAnalyzeImage, window.get(),
            &RobotWindow::updateAnalyzeImage, Qt::QueuedConnection);
        window->setWindowTitle("Vexorin AI - no model...");
        window->initUi(320, 240);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        window.reset();
        // Delivers events that are still queued here, so that they do not run in the middle of the
        // next test.
        QCoreApplication::sendPostedEvents();
    }

    void startsWithoutAModel()
    {
        QCOMPARE(window->state(), int(RobotWindow::ROBOT_STATE_NONE));
        QCOMPARE(buttons(), QStringLiteral("000"));
        // The height is the 240 of the picture plus 48 for the button bar.
        QCOMPARE(window->size(), QSize(320, 288));
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(logView() && !logView()->window()->isVisible());
        button("logBtn")->click();
        QVERIFY(logView()->window()->isVisible());
    }

    void loadingOpensTheModel()
    {
        // Frames before the load only tell the next INIT their size.
        window->feedImage(solid(320, 240, Qt::red));
        load(pluginPath("good"));
        QCOMPARE(dialogFolder, startFolder);
        QCOMPARE(
            dialogFilters, (QStringList {"Vexorin model(*.so *.dll *.dylib)", "All Files (*)"}));
        QCOMPARE(window->windowTitle(), QStringLiteral("Vexorin AI - good"));
        // The folder is stored, not the file, and it is where the second dialog below must open.
        QCOMPARE(QSettings().value(Settings::Key::LastModelPath).toString(),
            QStringLiteral(VX_PLUGIN_DIR));
        QCOMPARE(window->state(), int(RobotWindow::ROBOT_STATE_INIT));
        QCOMPARE(buttons(), QStringLiteral("100"));
        QVERIFY(trace->has("init 320 240 17 32"));
        // The frame fed before the load only lent its size; it is not handed to the model
        // afterwards.
        QCOMPARE(trace->count("process"), 0);
        QTRY_COMPARE(
            logLines(), (QStringList {"=== INIT ===", "model ready for 320x240", "prepared"}));

        // The next dialog starts in the model's folder.
        load(QString());
        QCOMPARE(dialogFolder, QStringLiteral(VX_PLUGIN_DIR));
    }

    // A model that logs every frame must not grow the log view for as long as it plays: the
    // view keeps the last 5000 lines, also after the log was cleared for a new model.
    void logViewKeepsTheLastLines()
    {
        load(pluginPath("good"));
        // Waits for the model's queued lines first; arriving later, they would land between or
        // after the numbered frames and shift the result.
        QTRY_COMPARE(logLines().size(), 3);
        for (int i = 1; i <= 6000; ++i)
            emit window->analyzer()->appendLog(QStringLiteral("frame %1").arg(i));
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 5000);
        // 3 lines from the load plus 6000 frames make 6003; keeping 5000 drops the first 1003,
        // which are those 3 and frames 1 to 1000.
        QCOMPARE(lines.first(), QStringLiteral("frame 1001"));
        QCOMPARE(lines.last(), QStringLiteral("frame 6000"));
    }

    void playPauseStopAndPlayAgain()
    {
        window->feedImage(solid(320, 240, Qt::red));
        load(pluginPath("good"));
        button("playBtn")->click();
        QCOMPARE(buttons(), QStringLiteral("011"));
        window->feedImage(solid(320, 240, Qt::red));
        QVERIFY(trace->waitFor("process first ff0000ff"));
        // The model's picture is shown.
        auto* picture = window->findChild<QLabel*>("outputDisplayLabel");
        // The picture arrives over a queued connection, so the event loop must turn before the
        // label has it.
        QTRY_VERIFY(!picture->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(picture->pixmap(Qt::ReturnByValue).toImage().pixelColor(10, 10), QColor(Qt::red));

        button("pauseBtn")->click();
        QCOMPARE(buttons(), QStringLiteral("101"));
        window->feedImage(solid(320, 240, Qt::red));
        button("stopBtn")->click();
        QCOMPARE(buttons(), QStringLiteral("100"));
        // Only the frame fed while playing counts, not the one fed during the pause. Checked after
        // Stop has unloaded the model, when no late call can raise the number.
        QCOMPARE(trace->count("process"), 1);
        QCOMPARE(trace->lines().mid(trace->lines().size() - 3),
            (QStringList {"stop", "close", "unloaded"}));

        // Play after stop loads the same file again.
        trace->clear();
        // No new frame is fed before this click, so the 320 x 240 in the init line below comes
        // from the size the window already knew.
        button("playBtn")->click();
        QCOMPARE(window->state(), int(RobotWindow::ROBOT_STATE_PLAY));
        QCOMPARE(trace->lines(),
            (QStringList {"loaded", "getPrivateSize 320 240", "open", "setLogCallback",
                "init 320 240 17 32", "prepare", "play"}));
        // The model's own lines come after the window's: they are queued while it waits.
        QTRY_COMPARE(logLines().mid(logLines().size() - 5),
            (QStringList {"=== STOP ===", "=== REINIT ===", "=== PLAY ===",
                "model ready for 320x240", "prepared"}));
    }

    void cancellingTheLoaderWhilePlayingLeavesItPaused()
    {
        load(pluginPath("good"));
        button("playBtn")->click();
        load(QString());
        // Opening the loader pauses a running model, and cancelling does not resume it; the model
        // stays loaded, as no "close" is traced.
        QCOMPARE(window->state(), int(RobotWindow::ROBOT_STATE_PAUSE));
        QCOMPARE(window->windowTitle(), QStringLiteral("Vexorin AI - good"));
        QCOMPARE(stateLines(), (QStringList {"=== INIT ===", "=== PLAY ===", "=== PAUSE ==="}));
        QVERIFY(trace->has("pause"));
        QVERIFY(!trace->has("close"));
    }

    void failedLoadKeepsTheState()
    {
        // Besides keeping the warning out of the output, this makes the test fail if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, "Model major version 2 is not supported");
        load(pluginPath("good"));
        button("playBtn")->click();
        button("pauseBtn")->click();
        load(pluginPath("bad_major"));
        // Title and state part ways here: the title says that no model is left, while the state
        // stays at the pause from before the load.
        QCOMPARE(window->windowTitle(), QStringLiteral("Vexorin AI - no model..."));
        QCOMPARE(window->state(), int(RobotWindow::ROBOT_STATE_PAUSE));
        // The first model is released before the other file is tried.
        QCOMPARE(trace->lines().mid(trace->indexOf("close")),
            (QStringList {"close", "unloaded", "loaded"}));
    }

    void secondLoadReleasesTheFirst()
    {
        load(pluginPath("good"));
        load(pluginPath("minor_ff"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Vexorin AI - minor_ff"));
        QCOMPARE(window->state(), int(RobotWindow::ROBOT_STATE_INIT));
        const QStringList lines = trace->lines();
        QCOMPARE(lines.count("open"), 2);
        QVERIFY(lines.indexOf("close") < lines.lastIndexOf("open"));
        // The list is searched for whole lines, so "loaded" does not match "unloaded", and the
        // last one belongs to the second model.
        QVERIFY(lines.indexOf("unloaded") < lines.lastIndexOf("loaded"));
    }

    void viewOffLeavesTheButtonBar()
    {
        load(pluginPath("good"));
        button("viewBtn")->click();
        // Without the 240 rows of the picture, 48 of the 288 remain.
        QCOMPARE(window->size(), QSize(320, 48));
        QVERIFY(trace->has("setView 0"));
        button("viewBtn")->click();
        QCOMPARE(window->size(), QSize(320, 288));
        QVERIFY(trace->has("setView 1"));
    }

    // A model that never ends its frame holds neither Stop nor the window's destruction.
    void stopAndDestructionDoNotHangOnABusyModel()
    {
        qputenv("VX_PLUGIN_SLOW_MS", "0");
        window->feedImage(solid(320, 240, Qt::red));
        load(pluginPath("slow"));
        button("playBtn")->click();
        window->feedImage(solid(320, 240, Qt::red));
        // Repeated event requests show that the model is busy inside its frame, so Stop meets it
        // there and not idle.
        QVERIFY(QTest::qWaitFor([&] { return trace->count("nextEvent") >= 3; }, 5000));
        QElapsedTimer clock;
        clock.start();
        button("stopBtn")->click();
        // A stop that sat out its full waiting time would take at least kStopWaitMs; staying below
        // shows that the model was made to end early.
        QVERIFY(clock.elapsed() < qint64(Analyzer::kStopWaitMs));
        QVERIFY(trace->lines().endsWith("unloaded"));

        button("playBtn")->click();
        window->feedImage(solid(320, 240, Qt::red));
        // The trace still holds the first run's requests, so the threshold rises from 3 to 6.
        QVERIFY(QTest::qWaitFor([&] { return trace->count("nextEvent") >= 6; }, 5000));
        clock.restart();
        // Destroys the window without a Stop beforehand, so the destructor itself has to end the
        // busy model; the reset in cleanup() then finds nothing to do.
        window.reset();
        QVERIFY(clock.elapsed() < qint64(Analyzer::kStopWaitMs));
        QVERIFY(trace->lines().endsWith("unloaded"));
    }
};

VX_TEST_MAIN(TestRobotWindow)
#include "tst_robotwindow.moc"
