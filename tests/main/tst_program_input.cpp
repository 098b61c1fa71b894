#include "LanPeers.h"
#include "PeerProcess.h"
#include "VxTest.h"

#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <memory>

// The real program on the board road, driven with xdotool on a private X display: its mouse and
// key events reach the simulated phone, on the other side of a private LAN, as exact frames.

namespace {

constexpr int kWaitMs = 15000;

#define MINUS1 "ffffffffffffffffff01"

QJsonObject command(const char* name, const QJsonObject& extra = {})
{
    QJsonObject cmd = extra;
    cmd.insert(QStringLiteral("cmd"), QLatin1String(name));
    return cmd;
}

std::function<bool(const QJsonObject&)> hexIs(const QString& hex)
{
    return [hex](const QJsonObject& e) { return e.value(QLatin1String("hex")) == hex; };
}

std::function<bool(const QJsonObject&)> channelIs(const char* channel)
{
    const QString wanted = QLatin1String(channel);
    return [wanted](const QJsonObject& e) { return e.value(QLatin1String("channel")) == wanted; };
}

bool xdotool(const QStringList& args, QByteArray* out = nullptr)
{
    return vxtest::runTool(QStringLiteral("xdotool"), args, out);
}

} // namespace

class TestProgramInput : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QProcess> mProgram;
    std::unique_ptr<PeerProcess> mPhone;
    std::unique_ptr<PeerProcess> mBox;

    // The next touch frame the phone records.
    QString nextTouch()
    {
        return mPhone->waitFor(QStringLiteral("touch"), kWaitMs)
            .value(QLatin1String("hex"))
            .toString();
    }

private slots:
    void cleanup()
    {
        vxtest::endProgram(mProgram);
        mBox.reset();
        mPhone.reset();
    }

    void mouseAndKeysReachThePhone()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VX_LAN_PEER_NS"), "needs run-test.sh --lan");
        QVERIFY(vxtest::startLanPhone(mPhone,
            {QStringLiteral("--touch-size"), QStringLiteral("1080x2340"),
                QStringLiteral("--no-video-events")}));
        QVERIFY(vxtest::startLanBox(mBox, QStringLiteral("Vexormesh-E2E"), mPhone.get()));

        mProgram = std::make_unique<QProcess>();
        mProgram->setProcessChannelMode(QProcess::MergedChannels);
        mProgram->start(QStringLiteral(VX_PROGRAM), QStringList());
        QVERIFY2(mProgram->waitForStarted(kWaitMs), qPrintable(mProgram->errorString()));

        QVERIFY2(
            !mPhone->waitFor(QStringLiteral("connected"), kWaitMs, channelIs("touch")).isEmpty(),
            "the program did not open the touch channel");
        // The command channel's handshake hands the phone's touch size on to the phone.
        QVERIFY2(!mPhone->waitFor(QStringLiteral("touch"), kWaitMs, hexIs("80000000043800000924"))
                      .isEmpty(),
            "no touch size message");

        QByteArray ids;
        QVERIFY2(xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                             QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral("Vexorin")},
                     &ids),
            "no visible window named Vexorin");
        const QString window = QString::fromLatin1(ids).split('\n', Qt::SkipEmptyParts).first();
        QByteArray shell;
        QVERIFY(xdotool(
            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &shell));
        QHash<QString, int> geometry;
        for (const QString& line : QString::fromLatin1(shell).split('\n', Qt::SkipEmptyParts))
            geometry.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        // A point of the display surface above the state texts drawn over its lower part.
        const int x = geometry.value("X") + geometry.value("WIDTH") / 2;
        const int y = geometry.value("Y") + geometry.value("HEIGHT") / 5;

        // A drag to beyond the window's corners: the point is clamped to the picture's edges,
        // which are the touch panel's (0, 0) and (1080, 2340).
        mPhone->setCursor(mPhone->events().size());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
            QStringLiteral("mousedown"), QStringLiteral("1")}));
        const QJsonObject down = mPhone->waitFor(QStringLiteral("touch"), kWaitMs);
        QCOMPARE(down.value("fields").toObject().value("action").toInt(), 0);
        QCOMPARE(down.value("fields").toObject().value("code").toInt(), 0);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
        const QString moveToOrigin = QStringLiteral("80010802100018002000");
        QVERIFY2(!mPhone->waitFor(QStringLiteral("touch"), kWaitMs, hexIs(moveToOrigin)).isEmpty(),
            "no MOVE at (0, 0)");
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("1919"),
            QStringLiteral("1079"), QStringLiteral("mouseup"), QStringLiteral("1")}));
        const QString upAtCorner = QStringLiteral("8001080110b80818a4122000");
        QVERIFY2(!mPhone->waitFor(QStringLiteral("touch"), kWaitMs, hexIs(upAtCorner)).isEmpty(),
            "no UP at (1080, 2340)");
        // Every frame between the DOWN and the UP was a MOVE of pointer 0.
        for (const QJsonObject& e : mPhone->eventsNamed(QStringLiteral("touch"))) {
            const QJsonObject fields = e.value("fields").toObject();
            if (e.value("t").toDouble() > down.value("t").toDouble()
                && e.value("hex") != upAtCorner) {
                if (fields.value("action").toInt() != 2 || fields.value("code").toInt() != 0)
                    QFAIL(qPrintable("unexpected frame in the drag: " + e.value("hex").toString()));
            }
        }

        // Right button: the phone's Back key.
        mPhone->setCursor(mPhone->events().size());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
            QStringLiteral("click"), QStringLiteral("3")}));
        QCOMPARE(nextTouch(),
            QStringLiteral("80010800"
                           "10" MINUS1 "18" MINUS1 "20f101"));
        QCOMPARE(nextTouch(),
            QStringLiteral("80010801"
                           "10" MINUS1 "18" MINUS1 "20f101"));

        // Without the phone's input method, keys go one by one as HID usages.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
        QCOMPARE(nextTouch(),
            QStringLiteral("80010800"
                           "10" MINUS1 "18" MINUS1 "2004"));
        QCOMPARE(nextTouch(),
            QStringLiteral("80010801"
                           "10" MINUS1 "18" MINUS1 "2004"));

        // With it, the input line takes the typing and Enter sends the text.
        mPhone->send(command("send_ime", {{QStringLiteral("connected"), true}}));
        QVERIFY(!mPhone->waitFor(QStringLiteral("sent"), kWaitMs, channelIs("text")).isEmpty());
        // The line takes the focus once the program has read the report.
        bool typed = false;
        for (int attempt = 0; attempt < 50 && !typed; ++attempt) {
            QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"),
                QStringLiteral("20"), QStringLiteral("ok")}));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            typed = !mPhone->waitFor(QStringLiteral("text"), 300).isEmpty();
        }
        QVERIFY2(typed, "no text reached the phone's input method");
        mPhone->setCursor(mPhone->events().size());
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
            QStringLiteral("Hello world")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        const QJsonObject text = mPhone->waitFor(QStringLiteral("text"), kWaitMs);
        QCOMPARE(text.value("hex").toString(), QStringLiteral("48656c6c6f20776f726c64"));

        mProgram->terminate();
        if (!mProgram->waitForFinished(kWaitMs))
            mProgram->kill();
    }
};

VX_TEST_MAIN(TestProgramInput)
#include "tst_program_input.moc"
