#include "GoldenRecords.h"
#include "LanPeers.h"
#include "PeerProcess.h"
#include "VxTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// The real program on the board road, on a private X display, against the simulated phone on a
// private LAN: the phone's module set arrives, the user opens the game-pad editor, loads Racer
// and plays it, and keys typed with xdotool into the main window become Racer's touches at the
// phone.

namespace {

constexpr int kWaitMs = 15000;

// A key as the phone gets it without its input method: a USB HID usage, x = y = -1.
#define MINUS1 "ffffffffffffffffff01"

std::function<bool(const QJsonObject&)> field(const char* key, const QString& value)
{
    return [key, value](const QJsonObject& e) { return e.value(QLatin1String(key)) == value; };
}

bool xdotool(const QStringList& args, QByteArray* out = nullptr)
{
    return vxtest::runTool(QStringLiteral("xdotool"), args, out);
}

// The id of the visible window whose name matches, waiting for it to come up.
QString windowNamed(const QString& name)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs) {
        QByteArray ids;
        if (xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), name},
                &ids)) {
            const QStringList found = QString::fromLatin1(ids).split('\n', Qt::SkipEmptyParts);
            if (!found.isEmpty())
                return found.first();
        }
        QTest::qWait(100);
    }
    return QString();
}

QRect geometryOf(const QString& window)
{
    QByteArray shell;
    if (!xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &shell))
        return QRect();
    QHash<QString, int> g;
    for (const QString& line : QString::fromLatin1(shell).split('\n', Qt::SkipEmptyParts))
        g.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
    return QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
}

// The centre of the n-th icon, counted from 0 at the left, in the window's title row: white
// icons on the row's near-black background, told apart by the dark columns between them.
QPoint titleIcon(const QImage& screen, const QRect& window, int n)
{
    constexpr int kRowHeight = 48;
    constexpr int kGap = 4;
    const int top = window.top();
    const int bottom = qMin(window.top() + kRowHeight, screen.height());
    int count = -1;
    int start = -1;
    int lastBright = -kGap - 1;
    int minY = bottom;
    int maxY = top;
    for (int x = window.left(); x < qMin(window.right(), screen.width()); ++x) {
        bool bright = false;
        for (int y = top; y < bottom; ++y) {
            if (qGray(screen.pixel(x, y)) > 90) {
                bright = true;
                minY = qMin(minY, y);
                maxY = qMax(maxY, y);
            }
        }
        if (!bright)
            continue;
        if (x - lastBright > kGap) {
            if (count == n)
                return QPoint((start + lastBright) / 2, (minY + maxY) / 2);
            ++count;
            start = x;
        }
        lastBright = x;
    }
    return QPoint();
}

} // namespace

class TestProgramGamepad : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QProcess> mProgram;
    std::unique_ptr<PeerProcess> mPhone;
    std::unique_ptr<PeerProcess> mBox;
    std::unique_ptr<QTemporaryDir> mShots;
    QString mStreams;

    QImage grab()
    {
        const QString shot = mShots->filePath(QStringLiteral("shot.png"));
        return vxtest::grabScreen(shot) ? QImage(shot) : QImage();
    }

    // The next touch frame's fields.
    QJsonObject nextTouch()
    {
        return mPhone->waitFor(QStringLiteral("touch"), kWaitMs)
            .value(QLatin1String("fields"))
            .toObject();
    }

    static bool near(const QJsonObject& touch, int action, QPoint at, int slack)
    {
        return touch.value("action").toInt(-9) == action
            && qAbs(touch.value("x").toInt() - at.x()) <= slack
            && qAbs(touch.value("y").toInt() - at.y()) <= slack;
    }

    static QString describe(const QJsonObject& touch)
    {
        return QStringLiteral("action %1 at (%2, %3) code %4")
            .arg(touch.value("action").toInt(-9))
            .arg(touch.value("x").toInt())
            .arg(touch.value("y").toInt())
            .arg(touch.value("code").toInt());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VX_LAN_PEER_NS"), "needs run-test.sh --lan");
        QString error;
        mStreams = vxtest::makeStreams(&error);
        QVERIFY2(!mStreams.isEmpty(), qPrintable(error));
    }

    void init()
    {
        mShots = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("tst_program_gamepad-XXXXXX")));
        QVERIFY(mShots->isValid());
    }

    void cleanup()
    {
        vxtest::endProgram(mProgram, mShots.get());
        mBox.reset();
        mPhone.reset();
        mShots.reset();
    }

    void typedKeysBecomeTheModulesTouches()
    {
        const QByteArray racer = vxtest::fromHex(kRacer);
        QVERIFY(vxtest::startLanPhone(mPhone,
            {QStringLiteral("--touch-size"), QStringLiteral("1080x2340"),
                QStringLiteral("--stream"), mStreams + QStringLiteral("/red-320x640.h264"),
                QStringLiteral("--gamepad-hex"), QString::fromLatin1(racer.toHex())}));
        QVERIFY(vxtest::startLanBox(mBox, QStringLiteral("Vexormesh-E2E"), mPhone.get()));

        mProgram = std::make_unique<QProcess>();
        mProgram->setProcessChannelMode(QProcess::MergedChannels);
        mProgram->start(QStringLiteral(VX_PROGRAM), QStringList());
        QVERIFY2(mProgram->waitForStarted(kWaitMs), qPrintable(mProgram->errorString()));

        // The handshake hands the phone's module set over; the picture follows.
        QVERIFY2(!mPhone
                      ->waitFor(QStringLiteral("sent"), kWaitMs,
                          field("name", QStringLiteral("PH_GAMEPAD_FILE")))
                      .isEmpty(),
            "the program did not ask for the game-pad file");
        QVERIFY2(!mPhone
                      ->waitFor(QStringLiteral("touch"), kWaitMs,
                          field("hex", QStringLiteral("80000000043800000924")))
                      .isEmpty(),
            "no touch size message");
        // Pictures decoded: the editor's still is the decoder's kept picture.
        QVERIFY2(!mPhone
                      ->waitFor(QStringLiteral("video_packet"), kWaitMs,
                          [](const QJsonObject& e) { return e.value("seq").toInt() >= 30; })
                      .isEmpty(),
            "no video");

        const QString main = windowNamed(QStringLiteral("^Vexorin"));
        QVERIFY2(!main.isEmpty(), "no visible main window");
        const QRect mainRect = geometryOf(main);

        // The game button is the third icon of the title row. The window is mapped before it has
        // painted that row (a slow build, a busy machine): look again until it shows.
        QPoint gameButton;
        QTRY_VERIFY2_WITH_TIMEOUT(!(gameButton = titleIcon(grab(), mainRect, 2)).isNull(),
            "no game button in the title row", kWaitMs);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(gameButton.x()),
            QString::number(gameButton.y()), QStringLiteral("click"), QStringLiteral("1")}));
        const QString editor = windowNamed(QStringLiteral("^Gamepad: Default"));
        QVERIFY2(!editor.isEmpty(), "the game-pad editor did not open");

        // Load Racer (Ctrl+L, the list's first row, Return), then Play (Ctrl+P).
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), editor}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+l")}));
        const QString load = windowNamed(QStringLiteral("^Gamepad Load Module$"));
        QVERIFY2(!load.isEmpty(), "no load dialog");
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), load}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Home"), QStringLiteral("Return")}));
        QVERIFY2(!windowNamed(QStringLiteral("^Gamepad: Racer")).isEmpty(), "Racer not loaded");
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), editor}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+p")}));

        // Keys into the main window. The first Q may still find the mapping off (then it goes
        // out as the HID usage of Q); once Play has landed it is Fn_0's touch at the middle.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main}));
        const QPoint fn0(540, 1170);
        QJsonObject down;
        for (int attempt = 0; attempt < 20 && !near(down, 0, fn0, 1); ++attempt) {
            mPhone->setCursor(mPhone->events().size());
            QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("q")}));
            down = nextTouch();
            QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("q")}));
            nextTouch();
        }
        QVERIFY2(near(down, 0, fn0, 1), qPrintable(describe(down)));
        QCOMPARE(down.value("code").toInt(), 0); // the first finger down
        // The UP of the last round came at the same point.
        const QJsonObject fnUp
            = mPhone->eventsNamed(QStringLiteral("touch")).last().value("fields").toObject();
        QVERIFY2(near(fnUp, 1, fn0, 1), qPrintable(describe(fnUp)));

        // The joystick: DOWN at the centre, a MOVE up by the radius after the first-move time,
        // UP at the centre on release.
        const QPoint centre(270, 1755);
        mPhone->setCursor(mPhone->events().size());
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("e")}));
        const QJsonObject joyDown = nextTouch();
        QVERIFY2(near(joyDown, 0, centre, 1), qPrintable(describe(joyDown)));
        const QJsonObject joyMove = nextTouch();
        QVERIFY2(near(joyMove, 2, QPoint(270, 1521), 2), qPrintable(describe(joyMove)));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("e")}));
        const QJsonObject joyUp = nextTouch();
        QVERIFY2(near(joyUp, 1, centre, 1), qPrintable(describe(joyUp)));

        // A key the module does not map still reaches the phone as a key.
        mPhone->setCursor(mPhone->events().size());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
        QCOMPARE(mPhone->waitFor(QStringLiteral("touch"), kWaitMs).value("hex").toString(),
            QStringLiteral("80010800"
                           "10" MINUS1 "18" MINUS1 "2004"));

        grab();
        mProgram->terminate();
        if (!mProgram->waitForFinished(kWaitMs))
            mProgram->kill();
    }
};

VX_TEST_MAIN(TestProgramGamepad)
#include "tst_program_gamepad.moc"
