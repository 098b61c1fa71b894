#include "LanPeers.h"
#include "PeerProcess.h"
#include "VxTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

// The real program against the simulated box, on a private LAN and a private X display: it has
// to find the box, greet it, show the box's name and QR code, and survive a stop by restarting
// in-process.

using vxtest::runTool;

namespace {

constexpr int kWaitMs = 15000;
// How long the program gives a box that answered its search to take the link.
constexpr double kLinkWaitS = 10.0;
const QString kSelf = vxtest::lanSelfAddress();
const QString kBoxName = QStringLiteral("Vexormesh-E2E");
const QString kTitle = QStringLiteral("Vexorin - Vexormesh-E2E");
const QString kConnectText = QStringLiteral("vexorin://SSID=Vexormesh-E2E-aabbccddee01");

QJsonObject command(const char* name, const QJsonObject& extra = {})
{
    QJsonObject cmd = extra;
    cmd.insert(QStringLiteral("cmd"), QLatin1String(name));
    return cmd;
}

std::function<bool(const QJsonObject&)> frameIs(const char* hex)
{
    const QString wanted = QLatin1String(hex);
    return [wanted](const QJsonObject& e) { return e.value(QLatin1String("hex")) == wanted; };
}

std::function<bool(const QJsonObject&)> searchFromSelf()
{
    return [](const QJsonObject& e) {
        return e.value(QLatin1String("from")).toString() == kSelf + QStringLiteral(":7755");
    };
}

// Reads `probe` until it gives `wanted` or the time is up; returns the last reading. QTRY_*
// counts its timeout in poll steps rather than wall time, so a slow probe (a screen grab plus a
// decode) would stretch its wait many times over.
QString pollFor(const std::function<QString()>& probe, const QString& wanted)
{
    QElapsedTimer clock;
    clock.start();
    QString seen = probe();
    while (seen != wanted && clock.elapsed() < kWaitMs) {
        QTest::qWait(200);
        seen = probe();
    }
    return seen;
}

} // namespace

class TestProgramBoardRoad : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QProcess> mProgram;
    std::unique_ptr<QTemporaryDir> mShots;

    QString windowName(const QString& id)
    {
        QByteArray out;
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}, &out);
        return QString::fromUtf8(out).trimmed();
    }

    // What zbarimg reads on a fresh grab of the whole screen; the grab stays for a post-mortem.
    QString screenCode()
    {
        const QString shot = mShots->filePath(QStringLiteral("shot.png"));
        QString error;
        if (!vxtest::grabScreen(shot, &error)) {
            std::fprintf(stderr, "screen grab failed: %s\n", qPrintable(error));
            return QString();
        }
        QByteArray out;
        // zbarimg ends with status 4 when it finds no code: the empty text says that already.
        runTool(
            QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), shot}, &out);
        return QString::fromUtf8(out).trimmed();
    }

    // Starts the real program; a failure to start fails the current test.
    void startProgram()
    {
        mProgram = std::make_unique<QProcess>();
        mProgram->setProcessChannelMode(QProcess::MergedChannels);
        mProgram->start(QStringLiteral(VX_PROGRAM), QStringList());
        QVERIFY2(mProgram->waitForStarted(kWaitMs), qPrintable(mProgram->errorString()));
    }

private slots:
    void init()
    {
        mShots = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QStringLiteral("tst_program_boardroad-XXXXXX")));
        QVERIFY(mShots->isValid());
    }

    void cleanup()
    {
        vxtest::endProgram(mProgram, mShots.get());
        mShots.reset();
    }

    void findsTheBoxShowsItsCodeAndRestartsOnStop()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VX_LAN_PEER_NS"), "needs run-test.sh --lan");
        std::unique_ptr<PeerProcess> boxPeer;
        QVERIFY(vxtest::startLanBox(boxPeer, kBoxName));
        PeerProcess& box = *boxPeer;

        startProgram();
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = mProgram->processId();

        // Discovery, then the box link and its opening commands.
        const QJsonObject search
            = box.waitFor(QStringLiteral("msearch"), kWaitMs, searchFromSelf());
        QVERIFY2(!search.isEmpty(), "no search from 10.77.77.2:7755 reached the box");
        QVERIFY2(
            search.value(QLatin1String("text")).toString().startsWith(QLatin1String("M-SEARCH")),
            qPrintable(search.value(QLatin1String("text")).toString()));
        QVERIFY2(search.value(QLatin1String("replied")).toBool(), "the search was not for ST_P2P");

        const QJsonObject connected = box.waitFor(QStringLiteral("connected"), kWaitMs);
        QVERIFY2(!connected.isEmpty(), "the program did not connect the box link");
        QVERIFY2(connected.value(QLatin1String("peer")).toString().startsWith(kSelf + ':'),
            qPrintable(connected.value(QLatin1String("peer")).toString()));
        const int linkStart = box.cursor();
        QVERIFY2(!box.waitFor(QStringLiteral("frame"), kWaitMs, frameIs("800500")).isEmpty(),
            "no Wi-Fi mode command (800500)");
        box.setCursor(linkStart);
        QVERIFY2(!box.waitFor(QStringLiteral("frame"), kWaitMs, frameIs("8003")).isEmpty(),
            "no heartbeat (8003)");
        QVERIFY2(!box.waitFor(QStringLiteral("frame"), kWaitMs, frameIs("8003")).isEmpty(),
            "the heartbeat did not repeat");

        // The window, found by the name it carries before and after the box is known.
        QByteArray ids;
        QString error;
        QVERIFY2(runTool(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--sync"),
                         QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QStringLiteral("Vexorin")},
                     &ids, &error),
            qPrintable(QStringLiteral("no visible window named Vexorin: ") + error));
        const QStringList windows = QString::fromLatin1(ids).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!windows.isEmpty());
        const QString window = windows.first();
        if (windows.size() > 1)
            qInfo("several windows named Vexorin (%s); watching %s",
                qPrintable(windows.join(QLatin1Char(' '))), qPrintable(window));

        box.send(command("send_mac",
            {{QStringLiteral("kind"), QStringLiteral("wifi")},
                {QStringLiteral("mac"), QStringLiteral("aa:bb:cc:dd:ee:01")}}));
        QCOMPARE(pollFor([&] { return windowName(window); }, kTitle), kTitle);
        // The box sits at host .1 of the LAN: no network-sharing mark in the code.
        QCOMPARE(pollFor([&] { return screenCode(); }, kConnectText), kConnectText);

        // Stop: disconnect command, link released, then a fresh discovery and link in the same
        // process.
        box.setCursor(box.events().size());
        box.send(command("send_stop"));
        QVERIFY2(!box.waitFor(QStringLiteral("frame"), kWaitMs, frameIs("8001")).isEmpty(),
            "no disconnect command (8001) after the stop line");
        const QJsonObject closed = box.waitFor(QStringLiteral("closed"), kWaitMs);
        QVERIFY2(!closed.isEmpty(), "the program kept the box link after the stop line");
        QCOMPARE(closed.value(QLatin1String("by")).toString(), QStringLiteral("peer"));
        QVERIFY2(!box.waitFor(QStringLiteral("msearch"), kWaitMs, searchFromSelf()).isEmpty(),
            "no new search after the restart");
        QVERIFY2(!box.waitFor(QStringLiteral("connected"), kWaitMs).isEmpty(),
            "no new box link after the restart");
        QVERIFY2(!box.waitFor(QStringLiteral("frame"), kWaitMs, frameIs("800500")).isEmpty(),
            "no Wi-Fi mode command on the new link");

        QCOMPARE(mProgram->state(), QProcess::Running);
        QCOMPARE(mProgram->processId(), pid);

        mProgram->terminate();
        if (!mProgram->waitForFinished(kWaitMs)) {
            qInfo("the program outlived SIGTERM: killing it");
            mProgram->kill();
            QVERIFY2(mProgram->waitForFinished(kWaitMs), "the program does not end");
        }
        QCOMPARE(mProgram->state(), QProcess::NotRunning);
        box.stop();
    }

    // A box that answers the search but refuses the link: the program lets that answer go after
    // a bounded wait and searches again, and the next answer leads to the link.
    void searchesAgainWhenTheBoxRefusesTheLink()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VX_LAN_PEER_NS"), "needs run-test.sh --lan");
        std::unique_ptr<PeerProcess> boxPeer;
        QVERIFY(vxtest::startLanBox(boxPeer, kBoxName));
        PeerProcess& box = *boxPeer;
        const int refusedPort = box.ready().value(QLatin1String("link_port")).toInt();
        box.send(command("listen", {{QStringLiteral("on"), false}}));
        QVERIFY(!box.waitFor(QStringLiteral("not_listening"), kWaitMs).isEmpty());

        startProgram();
        if (QTest::currentTestFailed())
            return;
        const QJsonObject first = box.waitFor(QStringLiteral("msearch"), kWaitMs, searchFromSelf());
        QVERIFY2(!first.isEmpty(), "no search from 10.77.77.2:7755 reached the box");
        QVERIFY(first.value(QLatin1String("replied")).toBool());

        // The answer named a closed port. From now on the box takes links on another one, which
        // only a new search can learn.
        box.send(command("listen", {{QStringLiteral("on"), true}, {QStringLiteral("port"), 0}}));
        const QJsonObject listening = box.waitFor(QStringLiteral("listening"), kWaitMs);
        QVERIFY(!listening.isEmpty());
        QVERIFY(listening.value(QLatin1String("link_port")).toInt() != refusedPort);
        const int refusedFrom = box.cursor();

        const QJsonObject second = box.waitFor(QStringLiteral("msearch"),
            static_cast<int>(kLinkWaitS * 1000) + kWaitMs, searchFromSelf());
        QVERIFY2(!second.isEmpty(), "no new search after the box refused the link");
        const double waited = second.value(QLatin1String("t")).toDouble()
            - first.value(QLatin1String("t")).toDouble();
        // Not before the wait for the link is over (coarse timers may fire 5% early).
        QVERIFY2(waited >= kLinkWaitS * 0.9,
            qPrintable(QStringLiteral("searched again after %1 s").arg(waited)));
        for (int i = refusedFrom; i < box.cursor(); ++i)
            QVERIFY2(box.events().at(i).value(QLatin1String("event")) != QLatin1String("connected"),
                "a link reached the box before the new search");

        QVERIFY2(!box.waitFor(QStringLiteral("connected"), kWaitMs).isEmpty(),
            "no box link after the new search");
        QVERIFY2(!box.waitFor(QStringLiteral("frame"), kWaitMs, frameIs("800500")).isEmpty(),
            "no Wi-Fi mode command on the link");
        QCOMPARE(mProgram->state(), QProcess::Running);
        box.stop();
    }
};

VX_TEST_MAIN(TestProgramBoardRoad)
#include "tst_program_boardroad.moc"
