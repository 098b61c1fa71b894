#include "LanPeers.h"
#include "PeerProcess.h"
#include "VxTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>
#include <functional>
#include <memory>

// The restart soak: the real program on the board road, on a private LAN and X display, is asked
// by the phone to restart again and again while the phone's picture streams. Every pass has to
// reach the start of streaming, without a second encoder set-up; the process's threads and
// resident memory, printed after each pass, must stay flat; and closing the window at the end
// ends the process with 0.

namespace {

constexpr int kWaitMs = 20000;
constexpr int kRestarts = 30;
// Video packets each pass receives before it is measured and restarted.
constexpr int kPacketsPerPass = 30;
// Passes whose figures are the reference for the flatness checks: the first ones fill caches,
// pools and the log lists.
constexpr int kSettledPass = 5;
// Loose bounds: Qt and FFmpeg keep a few threads in pools that come and go, and the resident
// size moves by a few MiB with what each pass has in flight. Memory that stays behind grows far
// beyond it: about 2 MiB with every pass.
constexpr int kThreadSlack = 3;
constexpr double kRssSlackMiB = 10.0;

QJsonObject command(const char* name, const QJsonObject& extra = {})
{
    QJsonObject cmd = extra;
    cmd.insert(QStringLiteral("cmd"), QLatin1String(name));
    return cmd;
}

std::function<bool(const QJsonObject&)> named(const char* name)
{
    const QString wanted = QLatin1String(name);
    return [wanted](const QJsonObject& e) { return e.value(QLatin1String("name")) == wanted; };
}

std::function<bool(const QJsonObject&)> channelIs(const char* channel)
{
    const QString wanted = QLatin1String(channel);
    return [wanted](const QJsonObject& e) { return e.value(QLatin1String("channel")) == wanted; };
}

struct Usage
{
    int threads = -1;
    double rssMiB = -1;
};

// The fields of /proc/<pid>/status, by name ("Threads" -> ["25"]).
QHash<QByteArray, QList<QByteArray>> procStatus(const QString& pid)
{
    QHash<QByteArray, QList<QByteArray>> fields;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return fields;
    for (const QByteArray& line : status.readAll().split('\n')) {
        QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words.first().endsWith(':'))
            fields.insert(words.takeFirst().chopped(1), words);
    }
    return fields;
}

// Threads and resident memory of a process, from /proc.
Usage usageOf(qint64 pid)
{
    Usage usage;
    const auto fields = procStatus(QString::number(pid));
    if (fields.contains("Threads"))
        usage.threads = fields.value("Threads").value(0).toInt();
    if (fields.contains("VmRSS"))
        usage.rssMiB = fields.value("VmRSS").value(0).toDouble() / 1024.0;
    return usage;
}

int countIn(const QList<QJsonObject>& events, int from, const char* event,
    const std::function<bool(const QJsonObject&)>& match)
{
    int count = 0;
    for (int i = from; i < events.size(); ++i)
        count += events.at(i).value(QLatin1String("event")) == QLatin1String(event)
            && match(events.at(i));
    return count;
}

} // namespace

class TestProgramRestarts : public QObject
{
    Q_OBJECT

private:
    QString mStreams;
    std::unique_ptr<QProcess> mProgram;
    std::unique_ptr<PeerProcess> mPhone;
    std::unique_ptr<PeerProcess> mBox;

    // The main window of the current pass, by the name it carries.
    QString mainWindow()
    {
        QByteArray ids;
        if (!vxtest::runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--sync"),
                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Vexorin")},
                &ids))
            return QString();
        return QString::fromLatin1(ids).split('\n', Qt::SkipEmptyParts).value(0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VX_LAN_PEER_NS"), "needs run-test.sh --lan");
        QString error;
        mStreams = vxtest::makeStreams(&error);
        QVERIFY2(!mStreams.isEmpty(), qPrintable(error));
    }

    void cleanup()
    {
        vxtest::endProgram(mProgram);
        mBox.reset();
        mPhone.reset();
    }

    void restartsWhileStreaming()
    {
        QVERIFY(vxtest::startLanPhone(mPhone,
            {QStringLiteral("--stream"), mStreams + QStringLiteral("/bars-360x640.h264"),
                QStringLiteral("--hex-limit"), QStringLiteral("64")},
            kWaitMs));
        QVERIFY(vxtest::startLanBox(mBox, QStringLiteral("Vexormesh-Soak"), mPhone.get(), kWaitMs));

        mProgram = std::make_unique<QProcess>();
        mProgram->setProcessChannelMode(QProcess::MergedChannels);
        // Closing the window ends the program normally, so a sanitizer build checks it for leaks.
        mProgram->setProcessEnvironment(vxtest::programEnvironment());
        mProgram->start(QStringLiteral(VX_PROGRAM), QStringList());
        QVERIFY2(mProgram->waitForStarted(kWaitMs), qPrintable(mProgram->errorString()));
        const qint64 pid = mProgram->processId();

        QList<Usage> usage;
        QVector<int> stops;
        // From the phone's restart request to the start of streaming in the next pass.
        QElapsedTimer restart;
        qint64 slowestMs = 0;
        for (int pass = 0; pass <= kRestarts; ++pass) {
            const int passStart = mPhone->cursor();
            const int boxStart = mBox->events().size();
            QVERIFY2(!mPhone->waitFor(QStringLiteral("cmd"), kWaitMs, named("PC_ENCODE_START"))
                          .isEmpty(),
                qPrintable(QStringLiteral("pass %1 never started streaming").arg(pass)));
            const qint64 restartMs = restart.isValid() ? restart.elapsed() : -1;
            slowestMs = qMax(slowestMs, restartMs);
            // The stream runs for a while before the pass is measured and ended.
            const QJsonObject first = mPhone->waitFor(QStringLiteral("video_packet"), kWaitMs);
            QVERIFY2(!first.isEmpty(), qPrintable(QStringLiteral("no video in pass %1").arg(pass)));
            const int until = first.value(QLatin1String("seq")).toInt() + kPacketsPerPass;
            QVERIFY2(!mPhone
                          ->waitFor(QStringLiteral("video_packet"), kWaitMs,
                              [until](const QJsonObject& e) {
                                  return e.value(QLatin1String("seq")).toInt() >= until;
                              })
                          .isEmpty(),
                qPrintable(QStringLiteral("the stream stalled in pass %1").arg(pass)));
            QCOMPARE(mProgram->state(), QProcess::Running);
            QCOMPARE(mProgram->processId(), pid);

            usage << usageOf(pid);
            stops << countIn(mPhone->events(), passStart, "cmd", named("PC_ENCODE_STOP"));
            const int searches = countIn(
                mBox->events(), boxStart, "msearch", [](const QJsonObject&) { return true; });
            std::printf("pass %2d: threads %d, resident %.1f MiB, encoder stops %d, searches %d, "
                        "restart to stream %lld ms\n",
                pass, usage.last().threads, usage.last().rssMiB, stops.last(), searches,
                static_cast<long long>(restartMs));
            std::fflush(stdout);
            if (pass == kRestarts)
                break;

            restart.start();
            mPhone->send(command("send_restart"));
            QVERIFY2(
                !mPhone->waitFor(QStringLiteral("closed"), kWaitMs, channelIs("cmd")).isEmpty(),
                qPrintable(QStringLiteral("pass %1 did not end on the restart request").arg(pass)));
        }

        std::printf("%d restarts, slowest restart to stream %lld ms\n", kRestarts,
            static_cast<long long>(slowestMs));
        std::fflush(stdout);

        // Closing the window ends the process, with 0.
        const QString window = mainWindow();
        QVERIFY2(!window.isEmpty(), "no visible main window");
        QString error;
        QVERIFY2(vxtest::closeWindow(window, &error), qPrintable(error));
        QVERIFY2(mProgram->waitForFinished(kWaitMs), "the program did not end on close");
        QCOMPARE(mProgram->exitStatus(), QProcess::NormalExit);
        QCOMPARE(mProgram->exitCode(), 0);

        // Every pass searched from its own socket on the search port: nothing of a pass before
        // held it.
        const QList<QJsonObject> searches = mBox->eventsNamed(QStringLiteral("msearch"));
        QVERIFY2(searches.size() > kRestarts, qPrintable(QString::number(searches.size())));
        for (const QJsonObject& search : searches)
            QCOMPARE(search.value(QLatin1String("from")).toString(),
                vxtest::lanSelfAddress() + QStringLiteral(":7755"));

        // No pass restarted the encoder: the stream of the pass before is not this pass's.
        QCOMPARE(stops, QVector<int>(kRestarts + 1, 0));
        const Usage settled = usage.at(kSettledPass);
        for (int pass = kSettledPass; pass < usage.size(); ++pass) {
            QVERIFY2(qAbs(usage.at(pass).threads - settled.threads) <= kThreadSlack,
                qPrintable(QStringLiteral("pass %1: %2 threads, %3 at pass %4")
                               .arg(pass)
                               .arg(usage.at(pass).threads)
                               .arg(settled.threads)
                               .arg(kSettledPass)));
        }
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer keeps freed memory in quarantine and adds its shadow: the resident size
        // says nothing about the program's own memory there.
        return;
#endif
        QVERIFY2(usage.last().rssMiB - settled.rssMiB <= kRssSlackMiB,
            qPrintable(QStringLiteral("resident memory grew from %1 MiB (pass %2) to %3 MiB")
                           .arg(settled.rssMiB)
                           .arg(kSettledPass)
                           .arg(usage.last().rssMiB)));
    }
};

VX_TEST_MAIN(TestProgramRestarts)
#include "tst_program_restarts.moc"
