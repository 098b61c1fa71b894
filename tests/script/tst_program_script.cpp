/*
 * Runs the built program as a child process against a simulated phone and box, drives its windows
 * with xdotool, and checks the bytes that arrive at the phone. Settings and a script file go to
 * disk before the program starts, since that is how the test hands it a script. Control then
 * passes through mouse and key events, while results come back as JSON events from the phone
 * process. The steps build on each other: phone, box, program, touch channel, main window,
 * workspace, playback. Each wait has its own time limit, and screenshots are taken along the way.
 */
#include "LanPeers.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Settings.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

// The real program on the board road, on a private X display: the script workspace opened from
// the main window's title bar plays a script, and its click and its text reach the simulated
// phone on the other side of a private LAN.

namespace {

// Limit for one wait, not for the whole test: several waits in a row may each take up to 15
// seconds.
constexpr int kWaitMs = 15000;

// The ten-byte varint form of -1. It is a macro, not a constant, so that it can be joined to the
// neighbouring string literals at compile time.
#define MINUS1 "ffffffffffffffffff01"

bool xdotool(const QStringList& args, QByteArray* out = nullptr)
{
    return vxtest::runTool(QStringLiteral("xdotool"), args, out);
}

// The first visible window whose name matches `pattern`, waiting up to `timeoutMs`.
QString findWindow(const QString& pattern, int timeoutMs = kWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    // Searches at least once, even with a timeout of 0. A failed search counts as "not there yet"
    // and is tried again after 100 ms.
    do {
        QByteArray ids;
        if (xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), pattern},
                &ids)) {
            const QStringList found = QString::fromLatin1(ids).split('\n', Qt::SkipEmptyParts);
            if (!found.isEmpty())
                return found.first();
        }
        QTest::qWait(100);
    } while (clock.elapsed() < timeoutMs);
    // An empty string means that the time ran out; callers have to check for it.
    return QString();
}

// Reads the KEY=VALUE lines that xdotool prints, so "X=10" is stored as 10 under "X". A missing
// key or a value that is no number gives 0, and a failed command gives a null rectangle.
QRect windowGeometry(const QString& window)
{
    QByteArray shell;
    if (!xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &shell))
        return QRect();
    QHash<QString, int> values;
    for (const QString& line : QString::fromLatin1(shell).split('\n', Qt::SkipEmptyParts))
        values.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
    return QRect(
        values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

} // namespace

class TestProgramScript : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QProcess> mProgram;
    std::unique_ptr<PeerProcess> mPhone;
    std::unique_ptr<PeerProcess> mBox;
    std::unique_ptr<QTemporaryDir> mShots;
    // Lives as long as the test object, unlike mShots, which init() makes anew.
    QTemporaryDir mDir;

    void grab(const char* name) { vxtest::grabScreen(mShots->filePath(QLatin1String(name))); }

private slots:
    void init()
    {
        mShots = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("tst_program_script-XXXXXX")));
        QVERIFY(mShots->isValid());
    }

    void cleanup()
    {
        // Qt Test calls this after a failed test too. The program ends first, while the screenshot
        // folder it is passed with still exists; the box goes before the phone it was started
        // with.
        vxtest::endProgram(mProgram, mShots.get());
        mShots.reset();
        mBox.reset();
        mPhone.reset();
    }

    void playsAScriptFromTheWorkspace()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VX_LAN_PEER_NS"), "needs run-test.sh --lan");
        QVERIFY(mDir.isValid());

        // A saved script that the workspace opens on its first showing; replayed points
        // without the random offset, so the phone gets exactly the script's point.
        const QString script = mDir.filePath(QStringLiteral("first/first.vxs"));
        QVERIFY(QDir().mkpath(mDir.filePath(QStringLiteral("first/res"))));
        QVERIFY(vxtest::writeFile(script,
            "// A first script: tap the middle, wait, type.\n"
            "click(pos(0.5, 0.5));\n"
            "msleep(300);\n"
            "input(\"hi\");\n"));
        {
            // The program is another process, so the values must be on disk before it starts:
            // sync() writes them and status() shows whether that worked.
            QSettings settings(QStringLiteral("Vexorin"), QStringLiteral("vexorin"));
            settings.setValue(Settings::Key::Workspace, mDir.filePath(QStringLiteral("ws")));
            settings.setValue(Settings::Key::ScriptLastLoadVxs, script);
            settings.setValue(Settings::Key::ScriptIsLocalTemp, false);
            settings.setValue(Settings::Key::ScriptReplayRandomOffset, 0);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }

        // The phone tools, the script button among them, come on with the first picture.
        QString error;
        const QString streams = vxtest::makeStreams(&error);
        QVERIFY2(!streams.isEmpty(), qPrintable(error));

        // The touch size sets the numbers expected below: the middle of 1080x2340 is 540, 1170.
        QVERIFY(vxtest::startLanPhone(mPhone,
            {QStringLiteral("--touch-size"), QStringLiteral("1080x2340"),
                QStringLiteral("--stream"), streams + QStringLiteral("/red-320x640.h264"),
                QStringLiteral("--no-video-events")}));
        QVERIFY(vxtest::startLanBox(mBox, QStringLiteral("Vexormesh-E2E"), mPhone.get()));

        mProgram = std::make_unique<QProcess>();
        mProgram->setProcessEnvironment(vxtest::programEnvironment());
        mProgram->setProcessChannelMode(QProcess::MergedChannels);
        mProgram->start(QStringLiteral(VX_PROGRAM), QStringList());
        QVERIFY2(mProgram->waitForStarted(kWaitMs), qPrintable(mProgram->errorString()));

        QVERIFY2(!mPhone
                      ->waitFor(QStringLiteral("connected"), kWaitMs,
                          [](const QJsonObject& e) { return e.value("channel") == "touch"; })
                      .isEmpty(),
            "the program did not open the touch channel");
        // The size message ends in 0438 and 0924, hexadecimal for 1080 and 2340.
        QVERIFY2(!mPhone
                      ->waitFor(QStringLiteral("touch"), kWaitMs,
                          [](const QJsonObject& e) {
                              return e.value("hex") == QLatin1String("80000000043800000924");
                          })
                      .isEmpty(),
            "no touch size message");

        // This pattern would match the workspace's title as well, so the main window is looked up
        // before the workspace is opened.
        const QString main = findWindow(QStringLiteral("^Vexorin"));
        QVERIFY2(!main.isEmpty(), "no visible main window");
        const QRect mainRect = windowGeometry(main);
        grab("main.png");

        // The title bar's second button, beside the settings button, opens the workspace. It
        // is enabled once the first picture has been decoded: press it until the window comes.
        QString workspace;
        // Up to 15 presses with a search of about one second after each. The pointer position is
        // absolute: a window at 100, 50 is pressed at 154, 70.
        for (int attempt = 0; attempt < 15 && workspace.isEmpty(); ++attempt) {
            QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(mainRect.x() + kScriptX),
                QString::number(mainRect.y() + kScriptY), QStringLiteral("click"),
                QStringLiteral("1")}));
            workspace = findWindow(QStringLiteral("^Vexorin Script"), 1000);
        }
        grab("workspace.png");
        QVERIFY2(!workspace.isEmpty(), "the workspace did not open");
        QByteArray name;
        QVERIFY(xdotool({QStringLiteral("getwindowname"), workspace}, &name));
        QCOMPARE(QString::fromUtf8(name).trimmed(), QStringLiteral("Vexorin Script: first.vxs"));
        // Play (Ctrl+P in the workspace).
        mPhone->setCursor(mPhone->events().size());
        // The key press below names no window and goes to whichever has the focus, so --sync waits
        // until the workspace has it.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), workspace}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+p")}));

        const QJsonObject down = mPhone->waitFor(QStringLiteral("touch"), kWaitMs);
        grab("played.png");
        // 9c04 and 9209 are varints, low seven bits first: 28 + 4 * 128 = 540 and 18 + 9 * 128 =
        // 1170, the script's point in touch pixels. The release below differs only in 0801 in
        // place of 0800.
        QCOMPARE(down.value("hex").toString(),
            QStringLiteral("80010800109c0418920920"
                           "00"));
        const QJsonObject up = mPhone->waitFor(QStringLiteral("touch"), kWaitMs);
        QCOMPARE(up.value("hex").toString(),
            QStringLiteral("80010801109c0418920920"
                           "00"));
        // The message ends in 02 and 6869, the length and the letters of "hi". The time check
        // after it asks for 0.25 s where the script sleeps 300 ms, which leaves 50 ms of slack.
        const QJsonObject text = mPhone->waitFor(QStringLiteral("touch"), kWaitMs);
        QCOMPARE(text.value("hex").toString(),
            QStringLiteral("80010867"
                           "10" MINUS1 "18" MINUS1 "2005"
                           "2a026869"));
        // The wait stands between the click and the text.
        QVERIFY2(text.value("t").toDouble() - up.value("t").toDouble() >= 0.25,
            qPrintable(QString::number(text.value("t").toDouble() - up.value("t").toDouble())));

        mProgram->terminate();
        if (!mProgram->waitForFinished(kWaitMs))
            mProgram->kill();
    }

private:
    // Offsets of the script button from the main window's top left corner; they have to follow any
    // change to the title bar's layout.
    static constexpr int kScriptX = 54;
    static constexpr int kScriptY = 20;
};

VX_TEST_MAIN(TestProgramScript)
#include "tst_program_script.moc"
