// The audio path measured against a real sound server: a private PulseAudio server with a null
// sink (tests/support/pulse-null.sh), the audio thread fed over loopback at real-time pace by a
// sender of its own, and the sink's monitor recorded with parec.
//
// 1. Delay: 20 ms packets of silence with a click at the start of every 25th; each click's send
//    time is compared with the moment it shows up in the recording. That end-to-end figure also
//    holds the sink's own period and the recorder's latency, so it is an upper bound on what the
//    program adds. The program's own part is reported from its statistics: the time a complete
//    packet takes to be taken by the output, and how much sound the output then holds.
// 2. Loss: a 60-second 1 kHz tone whose right channel counts the samples, so that every lost or
//    repeated sample is seen in the recording.
//
// Usage: bench_audio [tone seconds, default 60]

#include "AudioRig.h"
#include "session/AudioService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace audiorig;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPacketFrames = kRate / 50; // 20 ms
constexpr int kPacketBytes = kPacketFrames * kFrameBytes;
constexpr int kClickEvery = 25; // one click each 500 ms
constexpr int kDelayPackets = 750; // 15 s
constexpr int kClickLevel = 20000;

bool sendAll(int fd, const QByteArray& frame)
{
    qint64 done = 0;
    while (done < frame.size()) {
        const ssize_t n
            = ::send(fd, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The phone's framing, written here independently of the program's.
QByteArray framed(const QByteArray& pcm)
{
    QByteArray frame(8, '\0');
    for (int i = 0; i < 4; ++i)
        frame[i] = frame[4 + i] = char((pcm.size() >> (24 - 8 * i)) & 0xff);
    return frame + pcm;
}

void putFrame(QByteArray& pcm, int frame, int left, int right)
{
    const int values[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        const int at = frame * kFrameBytes + c * 2;
        pcm[at] = char(values[c] & 0xff);
        pcm[at + 1] = char((values[c] >> 8) & 0xff);
    }
}

// The right channel of the tone counts its samples (never quiet), so that a lost or repeated
// sample shows as a jump in the count.
constexpr int kCounterBase = 1000;
constexpr int kCounterSpan = 30000;

int counterSample(int n)
{
    return kCounterBase + n % kCounterSpan;
}

// parec's output with the arrival time of each piece, so that a recorded sample can be given
// the moment it came out of the sink.
struct Recording
{
    QByteArray data;
    std::vector<std::pair<qint64, Clock::time_point>> pieces; // frames recorded so far, time

    Clock::time_point timeOf(qint64 frame) const
    {
        for (const auto& piece : pieces) {
            if (piece.first > frame) {
                const double lateMs = (piece.first - 1 - frame) * 1000.0 / kRate;
                return piece.second
                    - std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double, std::milli>(lateMs));
            }
        }
        return pieces.empty() ? Clock::time_point() : pieces.back().second;
    }
};

void printSpread(const char* what, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%-46s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[size_t(q * (values.size() - 1))]; };
    std::printf("%-46s min %6.1f  median %6.1f  p95 %6.1f  max %6.1f ms  (%zu)\n", what,
        values.front(), at(0.5), at(0.95), values.back(), values.size());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    // Nothing of the user's own settings is read or written.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + "/config"));
    QCoreApplication app(argc, argv);
    const int toneSeconds = argc > 1 ? qBound(1, atoi(argv[1]), 3600) : 60;

    PulseServer pulse;
    if (!pulse.start(tmp.path() + "/pulse")) {
        std::fprintf(stderr, "bench_audio: the private PulseAudio server did not start\n");
        return 1;
    }

    QProcess parec;
    Recording rec;
    QObject::connect(&parec, &QProcess::readyReadStandardOutput, [&] {
        rec.data += parec.readAllStandardOutput();
        rec.pieces.emplace_back(rec.data.size() / kFrameBytes, Clock::now());
    });
    parec.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    parec.start(QStringLiteral("parec"),
        {"-d", "vxnull.monitor", "--format=s16le", "--rate=48000", "--channels=2", "--raw",
            "--latency-msec=2"});
    if (!parec.waitForStarted(5000))
        return 1;

    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    AudioService service;
    service.init(QHostAddress::LocalHost, server.serverPort());
    service.enableAudio(true);
    if (!server.waitForNewConnection(10000))
        return 1;
    QTcpSocket* link = server.nextPendingConnection();
    const int fd = ::dup(int(link->socketDescriptor()));

    // The sender keeps its own clock: packet i leaves at start + i * 20 ms.
    std::vector<Clock::time_point> clickSent;
    std::atomic<bool> senderDone {false};
    const int tonePackets = toneSeconds * 50;
    std::thread sender([&] {
        const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
        QByteArray pcm(kPacketBytes, '\0');
        for (int i = 0; i < kDelayPackets + tonePackets; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * i);
            pcm.fill('\0');
            const bool click = i < kDelayPackets && i % kClickEvery == kClickEvery - 1;
            if (click) {
                for (int f = 0; f < 4; ++f)
                    putFrame(pcm, f, kClickLevel, kClickLevel);
            } else if (i >= kDelayPackets) {
                const int first = (i - kDelayPackets) * kPacketFrames;
                for (int f = 0; f < kPacketFrames; ++f)
                    putFrame(pcm, f, toneSample(1000, 0.5, first + f), counterSample(first + f));
            }
            const QByteArray frame = framed(pcm);
            if (click)
                clickSent.push_back(Clock::now());
            if (!sendAll(fd, frame))
                break;
        }
        senderDone = true;
    });

    // The main thread gathers the recording until the last packet has had time to come out.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (senderDone) {
            poll.stop();
            QTimer::singleShot(500, &loop, &QEventLoop::quit);
        }
    });
    poll.start(100);
    loop.exec();
    sender.join();

    const AudioService::Stats stats = service.stats();
    service.enableAudio(false);
    ::close(fd);
    parec.terminate();
    parec.waitForFinished(3000);

    // Samples of the recording: left and right channel.
    QVector<qint16> s(rec.data.size() / kFrameBytes);
    QVector<qint16> right(s.size());
    for (int i = 0; i < s.size(); ++i) {
        const auto* frame = reinterpret_cast<const uchar*>(rec.data.constData()) + i * kFrameBytes;
        s[i] = qint16(frame[0] | (frame[1] << 8));
        right[i] = qint16(frame[2] | (frame[3] << 8));
    }

    // 1. Clicks: a loud sample after at least 10 ms of silence.
    std::vector<double> endToEnd;
    int clicksFound = 0;
    int quiet = 0;
    for (int i = 0; i < s.size() && clicksFound < int(clickSent.size()); ++i) {
        if (s[i] >= kClickLevel - 2 && quiet >= kRate / 100) {
            endToEnd.push_back(
                std::chrono::duration<double, std::milli>(rec.timeOf(i) - clickSent[clicksFound])
                    .count());
            ++clicksFound;
            quiet = 0;
            i += 8;
            continue;
        }
        quiet = std::abs(int(s[i])) <= kLoud ? quiet + 1 : 0;
    }

    // 2. The tone: everything after the last click.
    int afterClicks = 0;
    for (int i = s.size() - 1; i >= 0; --i) {
        if (s[i] >= kClickLevel - 2) {
            afterClicks = i + 8;
            break;
        }
    }
    // Follow the count: a step forward is the next sample (a longer one skips some: they are
    // missing from the total), a step back a repeat; zeros are silence an underrun put in.
    const qint64 sent = qint64(tonePackets) * kPacketFrames;
    qint64 played = 0;
    qint64 repeated = 0;
    qint64 inserted = 0;
    int previous = -1;
    bool started = false;
    for (int i = afterClicks; i < right.size(); ++i) {
        if (right[i] == 0) {
            inserted += started ? 1 : 0;
            continue;
        }
        const int count = right[i] - kCounterBase;
        if (count < 0 || count >= kCounterSpan)
            continue;
        started = true;
        ++played;
        if (previous >= 0) {
            const int step = (count - previous + kCounterSpan) % kCounterSpan;
            if (step == 0 || step > kCounterSpan / 2)
                ++repeated;
        }
        previous = count;
    }
    // Silence after the end of the tone is not an underrun.
    for (int i = right.size() - 1; i >= afterClicks && right[i] == 0; --i)
        --inserted;
    std::printf("\naudio path, 48000 Hz stereo s16le, 20 ms packets at real-time pace\n\n");
    std::printf("delay (%d clicks over %d s of silence)\n", clicksFound, kDelayPackets / 50);
    printSpread("  sent -> out of the sink (end to end)", endToEnd);
    if (stats.handOvers > 0) {
        std::printf("  packet complete -> taken by the output          mean %6.2f  max %6.2f ms\n",
            stats.handOverUsTotal / 1000.0 / stats.handOvers, stats.handOverUsMax / 1000.0);
        std::printf("  sound the output holds after each packet        mean %6.2f  max %6.2f ms\n",
            stats.queuedBytesTotal * 1000.0 / stats.handOvers / (kRate * kFrameBytes),
            stats.queuedBytesMax * 1000.0 / (kRate * kFrameBytes));
    }
    std::printf("\nloss (%d s tone)\n", toneSeconds);
    const qint64 missing = sent - (played - repeated);
    std::printf("  samples sent %lld, played %lld, lost %lld (%.4f %%), repeated %lld\n",
        (long long)sent, (long long)played, (long long)missing,
        100.0 * double(missing) / double(sent), (long long)repeated);
    std::printf(
        "  silence put in by underruns: %.1f ms\n", qMax<qint64>(0, inserted) * 1000.0 / kRate);
    std::printf("  program: %lld packets, %lld bytes received, %lld played, %lld dropped\n\n",
        (long long)stats.packets, (long long)stats.bytesReceived, (long long)stats.bytesPlayed,
        (long long)stats.bytesDropped);
    return 0;
}
