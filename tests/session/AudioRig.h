#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QVector>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

// A real sound output for the audio tests: a private PulseAudio server with a null sink, a
// recorder of that sink's monitor (what the server actually played) and the measurements made
// on the recording.
namespace audiorig {

constexpr int kRate = 48000;
constexpr int kFrameBytes = 4;
// A recorded sample louder than this is sound; quieter ones inside a tone are its zero crossings.
constexpr int kLoud = 64;
// Silence this long inside a tone is an underrun, not a zero crossing.
constexpr int kGapRun = 8;

// Runs tests/support/pulse-null.sh in the test's private folder and points this process (and
// every child, such as parec) at it through PULSE_SERVER. Stops it when destroyed.
class PulseServer
{
public:
    PulseServer() = default;
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // `dir` holds the server's socket, state and log; by default inside the test's private tree.
    bool start(QString dir = QString())
    {
        if (dir.isEmpty())
            dir = qEnvironmentVariable("VX_TEST_TMP") + QStringLiteral("/pulse");
        mProcess.setProgram(QStringLiteral(VX_PULSE_NULL_SCRIPT));
        mProcess.setArguments({dir});
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start(QIODevice::ReadOnly);
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains('\n') && clock.elapsed() < 15000) {
            if (!mProcess.waitForReadyRead(1000) && mProcess.state() == QProcess::NotRunning)
                break;
            out += mProcess.readAllStandardOutput();
        }
        const QByteArray line = out.trimmed();
        if (!line.startsWith("PULSE_SERVER="))
            return false;
        mAddress = line.mid(int(qstrlen("PULSE_SERVER=")));
        qputenv("PULSE_SERVER", mAddress);
        return true;
    }

    void stop()
    {
        if (mProcess.state() == QProcess::NotRunning)
            return;
        mProcess.terminate();
        if (!mProcess.waitForFinished(5000)) {
            mProcess.kill();
            mProcess.waitForFinished(2000);
        }
    }

    QByteArray address() const { return mAddress; }

private:
    QProcess mProcess;
    QByteArray mAddress;
};

// Records the null sink's monitor with parec: s16le, 48000 Hz, two channels.
class MonitorRecorder
{
public:
    MonitorRecorder()
    {
        QObject::connect(&mProcess, &QProcess::readyReadStandardOutput,
            [this] { mData += mProcess.readAllStandardOutput(); });
    }
    ~MonitorRecorder() { stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool start(int latencyMs = 10)
    {
        mData.clear();
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start(QStringLiteral("parec"),
            {QStringLiteral("-d"), QStringLiteral("vxnull.monitor"),
                QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                QStringLiteral("--latency-msec=%1").arg(latencyMs)},
            QIODevice::ReadOnly);
        if (!mProcess.waitForStarted(5000))
            return false;
        // Started is not yet recording: on a busy machine parec can take a while to connect, and
        // a tone sent meanwhile would lose its start. The sink never idles, so the monitor gives
        // silence from the moment the recording runs.
        return QTest::qWaitFor([this] { return frames() > 0; }, 10000);
    }

    void stop()
    {
        if (mProcess.state() == QProcess::NotRunning)
            return;
        mProcess.terminate();
        if (!mProcess.waitForFinished(3000)) {
            mProcess.kill();
            mProcess.waitForFinished(2000);
        }
        mData += mProcess.readAllStandardOutput();
    }

    int frames() const { return mData.size() / kFrameBytes; }
    const QByteArray& data() const { return mData; }

    // The left channel of everything recorded so far.
    QVector<qint16> left() const
    {
        QVector<qint16> samples(frames());
        const auto* raw = reinterpret_cast<const uchar*>(mData.constData());
        for (int i = 0; i < samples.size(); ++i)
            samples[i] = qint16(raw[i * kFrameBytes] | (raw[i * kFrameBytes + 1] << 8));
        return samples;
    }

private:
    QProcess mProcess;
    QByteArray mData;
};

inline int firstLoud(const QVector<qint16>& s, int from = 0)
{
    for (int i = qMax(0, from); i < s.size(); ++i) {
        if (std::abs(int(s[i])) > kLoud)
            return i;
    }
    return -1;
}

inline int lastLoud(const QVector<qint16>& s)
{
    for (int i = s.size() - 1; i >= 0; --i) {
        if (std::abs(int(s[i])) > kLoud)
            return i;
    }
    return -1;
}

// True once the recording ends in a quarter second of quiet after its sound, and that sound is at
// least as long as a tone of `toneFrames`: everything played has come out of the sink, however far
// behind a loaded machine lets the sound server run. Such a machine can also put a long silence
// inside the tone (an underrun only ever adds silence), with the tone's end still on its way.
inline bool toneHasEnded(const MonitorRecorder& recorder, int toneFrames)
{
    const QVector<qint16> s = recorder.left();
    const int last = lastLoud(s);
    if (s.size() - last <= kRate / 4)
        return false;
    // A millisecond of slack for quiet samples at the tone's two ends.
    return last < 0 || last - firstLoud(s) + 1 >= toneFrames - kRate / 1000;
}

// Samples in [from, to) that lie in silent runs longer than a zero crossing: inserted silence.
inline int gapSamples(const QVector<qint16>& s, int from, int to)
{
    int total = 0;
    int run = 0;
    for (int i = qMax(0, from); i < qMin(to, s.size()); ++i) {
        if (std::abs(int(s[i])) <= kLoud) {
            ++run;
            continue;
        }
        if (run > kGapRun)
            total += run;
        run = 0;
    }
    return run > kGapRun ? total + run : total;
}

inline int peak(const QVector<qint16>& s, int from, int to)
{
    int best = 0;
    for (int i = qMax(0, from); i < qMin(to, s.size()); ++i)
        best = qMax(best, std::abs(int(s[i])));
    return best;
}

// The level of a stretch: the median of the peaks of its 10 ms pieces, so that a piece the
// server played twice around an underrun does not decide it.
inline int level(const QVector<qint16>& s, int from, int to)
{
    QVector<int> peaks;
    for (int at = qMax(0, from); at + kRate / 100 <= qMin(to, s.size()); at += kRate / 100)
        peaks << peak(s, at, at + kRate / 100);
    if (peaks.isEmpty())
        return 0;
    std::sort(peaks.begin(), peaks.end());
    return peaks[peaks.size() / 2];
}

// Frequency in [from, to) from the spacing of rising zero crossings (interpolated); spacings
// far from the usual one (across inserted silence or a repeated piece) are left out.
inline double frequency(const QVector<qint16>& s, int from, int to)
{
    QVector<double> crossings;
    for (int i = qMax(1, from); i < qMin(to, s.size()); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double a = s[i - 1];
            const double b = s[i];
            crossings << (i - 1) + a / (a - b);
        }
    }
    if (crossings.size() < 3)
        return 0.0;
    QVector<double> spans;
    for (int i = 1; i < crossings.size(); ++i)
        spans << crossings[i] - crossings[i - 1];
    QVector<double> sorted = spans;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    int count = 0;
    for (double span : spans) {
        if (span > median * 0.9 && span < median * 1.1) {
            sum += span;
            ++count;
        }
    }
    return count ? kRate / (sum / count) : 0.0;
}

// How a recording follows an expected stream of samples.
struct Walk
{
    int next = 0; // index of the next expected sample once the walk is done
    int wrong = 0; // loud samples that were not the expected one
    int firstWrong = -1; // recording index of the first of them
    int firstWrongN = -1; // and the expected index it stood for
};

// Walks the recording [from, to) against expected(n), n counting up from `start`: a sample equal
// to the expected one (to 1) is that one; a quiet one that is not is silence an underrun put in
// (the sink does not rewind, see pulse-null.sh, so an underrun only delays what follows); a
// loud one that is not is wrong and stands for the expected one.
template<typename Expected>
Walk follow(const QVector<qint16>& s, int from, int to, int start, Expected expected)
{
    Walk walk;
    walk.next = start;
    for (int i = qMax(0, from); i < qMin(to, s.size()); ++i) {
        const int want = expected(walk.next);
        if (std::abs(int(s[i]) - want) <= 1) {
            ++walk.next;
            continue;
        }
        if (std::abs(int(s[i])) <= kLoud)
            continue;
        if (walk.wrong++ == 0) {
            walk.firstWrong = i;
            walk.firstWrongN = walk.next;
        }
        ++walk.next;
    }
    return walk;
}

// Sample n of the simulated phone's tone (the same formula as tests/peers/vxphone.py).
inline int toneSample(double freq, double amplitude, int n)
{
    const double step = 2 * M_PI * freq / kRate;
    return int(std::lround(amplitude * 32767 * std::sin(step * n)));
}

// CPU time of the whole test process (all threads), in milliseconds.
inline qint64 processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The warnings a playback device logs when it stops in `state` (with or without its output).
inline void expectStopLines(int state, bool withOutput)
{
    const auto expect
        = [](const QByteArray& text) { QTest::ignoreMessage(QtWarningMsg, text.constData()); };
    expect("PlaybackThread stop in mState " + QByteArray::number(state == 2 ? 3 : state));
    expect("PlaybackThread stop 2");
    if (withOutput) {
        expect("mAudioOutput->stop() +++");
        expect("mAudioOutput->stop() ---");
        expect("delete mAudioOutput +++");
        expect("delete mAudioOutput ---");
    }
    for (int step = 3; step <= 7; ++step)
        expect("PlaybackThread stop " + QByteArray::number(step));
    expect("PlaybackThread stop ---");
}

// The end of a session's playback: the manager stops the device (in `state`, with its output if
// it has one), then the device's destructor stops it once more.
inline void expectPlaybackStop(int state, bool withOutput)
{
    expectStopLines(state, withOutput);
    expectStopLines(state == 2 ? 3 : state, false);
}

} // namespace audiorig
