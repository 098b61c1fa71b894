// Recording taps: how long a mouse press on the display takes to leave as a DOWN frame on the
// touch channel while the workspace records with snippets, against the same press while nothing
// records.
//
// The program's own path: a mouse event posted to the display surface, the input handler, the
// touch service with the workspace's recorder hook, and a loopback phone that stamps each frame
// as it arrives (a reader thread of its own, blocked in recv()). The still a recorded tap cuts
// its snippet from is the real one: the video service decodes a 1080 x 2340 stream (made once
// into the build folder with Debian's ffmpeg and libx264, ffmpeg's testsrc2 pattern) and keeps
// its newest picture, which the dispatcher converts for every request.
//
// The taps come like a person's on a touchpad that taps to click: a press, the release 3 to 15 ms
// later (before the touch tick, so each is recorded as a tap with a snippet), the next press 150
// to 450 ms after the one before, from a fixed seed. A thread of their own posts them at their
// times, whether the window is busy or not, so a press that finds the GUI thread busy waits as
// a person's would. Each press is timed from its posting to its DOWN on the wire; each release
// to its UP (which the touch tick sends, up to 20 ms later on the ADB road); and the time between
// DOWN and UP on the wire is set against the time the button was held.
//
// Recording and not recording take turns, a block of taps each, so a busy machine weighs on
// both alike. Run it pinned, as `taskset -c 6,7 bench_recorder [taps per block] [rounds]`
// (100 and 3 by default: about three minutes).

#include "TouchWire.h"
#include "core/Global.h"
#include "core/LogHandler.h"
#include "main/InputHandler.h"
#include "script/ImageUtils.h"
#include "script/ScriptRecordHook.h"
#include "script/ScriptRecorder.h"
#include "session/DispatchService.h"
#include "session/DisplayLabel.h"
#include "session/TouchService.h"
#include "session/VideoService.h"
#include "session/YuvFrame.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using bench::Clock;

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 2340;
constexpr int kStreamFrames = 10;

// The packets of an Annex B stream, one a picture, parameter sets with the picture after them.
QList<QByteArray> accessUnits(const QByteArray& stream)
{
    static const QByteArray startCode("\x00\x00\x00\x01", 4);
    QList<QByteArray> packets;
    QByteArray pending;
    int at = stream.indexOf(QByteArray("\x00\x00\x01", 3));
    while (at >= 0) {
        const int start = at + 3;
        int next = stream.indexOf(QByteArray("\x00\x00\x01", 3), start);
        int end = next < 0 ? stream.size() : next;
        while (next >= 0 && end > start && stream[end - 1] == 0)
            --end;
        const QByteArray nal = stream.mid(start, end - start);
        if (!nal.isEmpty()) {
            pending += startCode + nal;
            const int type = nal[0] & 0x1f;
            if (type == 1 || type == 5) {
                packets << pending;
                pending.clear();
            }
        }
        at = next;
    }
    return packets;
}

// A video channel frame: two equal big-endian lengths, the capture time in milliseconds as a
// big-endian 64-bit number, the H.264 data.
QByteArray videoFrame(qint64 millis, const QByteArray& h264)
{
    QByteArray payload(8, '\0');
    for (int i = 0; i < 8; ++i)
        payload[i] = char(quint64(millis) >> (56 - 8 * i));
    payload += h264;
    QByteArray frame(8, '\0');
    for (int word = 0; word < 2; ++word)
        for (int i = 0; i < 4; ++i)
            frame[word * 4 + i] = char(quint32(payload.size()) >> (24 - 8 * i));
    return frame + payload;
}

class PictureSink : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> pictures {0};

public slots:
    void updateYuvSlot(const YuvFrame&) { ++pictures; }
    void updateImageSlot(const QImage&) { ++pictures; }
};

struct Tap
{
    QPoint point;
    int gapMs = 0; // from the press before
    int holdMs = 0;
    Clock::time_point pressed;
    Clock::time_point released;
};

struct Block
{
    std::vector<double> downUs;
    std::vector<double> upUs;
    std::vector<double> holdErrorUs; // on the wire minus held
    int unmatched = 0;
    int moved = 0; // MOVEs between the DOWN and the UP
    std::vector<Clock::time_point> presses;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(messageHandler);
    const int taps = argc > 1 ? std::max(10, atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    const QString streamPath = QStringLiteral(VX_BENCH_STILL_STREAM);
    if (!bench::ensureStream(streamPath, {kWidth, kHeight}, kStreamFrames, 30)) {
        std::fprintf(stderr, "cannot make the stream %s (ffmpeg with libx264 needed)\n",
            qPrintable(streamPath));
        return 1;
    }
    QFile streamFile(streamPath);
    if (!streamFile.open(QIODevice::ReadOnly))
        return 1;
    const QList<QByteArray> packets = accessUnits(streamFile.readAll());

    // The phone's screen: the stream decoded, its newest picture kept for stills.
    gIsEmulator = true;
    gUseOpenGL = true;
    auto* video = new VideoService;
    auto* dispatch = new DispatchService;
    dispatch->setVideoService(video);
    dispatch->start();
    dispatch->enableCopy();
    ImageUtils::setDispatchService(dispatch);
    PictureSink sink;
    QTcpServer videoPhone;
    videoPhone.listen(QHostAddress::LocalHost);
    video->setSourceSize(kWidth, kHeight);
    video->setDisplaySize(kWidth, kHeight);
    video->init(&sink, QHostAddress::LocalHost, videoPhone.serverPort());
    if (!videoPhone.waitForNewConnection(10000)) {
        std::fprintf(stderr, "the video service did not connect\n");
        return 1;
    }
    QTcpSocket* videoSocket = videoPhone.nextPendingConnection();
    for (int i = 0; i < packets.size(); ++i)
        videoSocket->write(videoFrame(1000 + 33 * i, packets[i]));
    videoSocket->flush();
    QElapsedTimer decoding;
    decoding.start();
    while (sink.pictures < packets.size() && !decoding.hasExpired(20000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (sink.pictures < packets.size()) {
        std::fprintf(
            stderr, "%d of %d pictures decoded\n", sink.pictures.load(), int(packets.size()));
        return 1;
    }

    // The touch channel to the loopback phone.
    bench::TouchWire wire;
    if (!wire.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    auto* touch = new TouchService;
    touch->setMonitorGeometry(QRect(0, 0, kWidth, kHeight));
    touch->setTouchSize(kWidth, kHeight);
    touch->init(QHostAddress::LocalHost, wire.port());
    if (!touch->touchSocket()->getSocket()->waitForConnected(5000)) {
        std::fprintf(stderr, "no touch connection\n");
        return 1;
    }

    // The display surface and the input handler, wired as the main window wires them.
    DisplayLabel display;
    display.resize(kWidth, kHeight);
    QLineEdit inputLine;
    QToolButton modeButton;
    InputHandler input(touch, nullptr, nullptr, &inputLine, &modeButton);
    QObject::connect(
        &display, &DisplayLabel::dispMousePressEvent, &input, &InputHandler::dispMousePressEvent);
    QObject::connect(&display, &DisplayLabel::dispMouseReleaseEvent, &input,
        &InputHandler::dispMouseReleaseEvent);
    QObject::connect(
        &display, &DisplayLabel::dispMouseMoveEvent, &input, &InputHandler::dispMouseMoveEvent);

    // The workspace's recorder hook, its lines going to the GUI thread as they do to the editor.
    QTemporaryDir scriptFolder;
    const QString res = scriptFolder.filePath(QStringLiteral("res"));
    QDir().mkpath(res);
    // The recorder takes its stills as the program's does, from ImageUtils; each is stamped once
    // it is taken, to show how soon after its press.
    std::mutex stillMutex;
    std::vector<Clock::time_point> stillsTaken;
    auto grab = [&stillMutex, &stillsTaken] {
        const QImage image = ImageUtils::getInstance()->latestImage();
        std::lock_guard<std::mutex> lock(stillMutex);
        stillsTaken.push_back(Clock::now());
        return image;
    };
    ScriptRecordHook hook(std::make_unique<ScriptRecorder>(grab));
    int lines = 0;
    QObject::connect(
        &hook, &ScriptRecordHook::scriptLine, &app, [&lines](const QString&) { ++lines; },
        Qt::QueuedConnection);
    touch->setRecorderHook(&hook);

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> gap(150, 450);
    std::uniform_int_distribution<int> hold(3, 15);
    std::uniform_int_distribution<int> column(0, kWidth - 1);
    std::uniform_int_distribution<int> row(0, kHeight - 1);

    // One block of taps, posted from a thread of their own; the GUI thread runs its loop.
    auto runBlock = [&](Block* block, int count) {
        std::vector<Tap> schedule(static_cast<size_t>(count));
        for (Tap& tap : schedule) {
            tap.point = QPoint(column(random), row(random));
            tap.gapMs = gap(random);
            tap.holdMs = hold(random);
        }
        const int firstFrame = wire.frames();
        std::atomic<bool> posted {false};
        std::thread poster([&] {
            auto next = Clock::now() + std::chrono::milliseconds(200);
            for (Tap& tap : schedule) {
                next += std::chrono::milliseconds(tap.gapMs);
                std::this_thread::sleep_until(next);
                tap.pressed = Clock::now();
                QCoreApplication::postEvent(&display,
                    new QMouseEvent(QEvent::MouseButtonPress, tap.point, Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier));
                std::this_thread::sleep_until(next + std::chrono::milliseconds(tap.holdMs));
                tap.released = Clock::now();
                QCoreApplication::postEvent(&display,
                    new QMouseEvent(QEvent::MouseButtonRelease, tap.point, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier));
            }
            posted = true;
        });
        // Done once every tap's UP is in (a tap held past a tick also sends MOVEs).
        int seen = firstFrame;
        int ups = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            for (; seen < wire.frames(); ++seen)
                ups += wire.frame(seen).action == 1 ? 1 : 0;
            if (posted && ups >= count)
                app.quit();
        });
        poll.start(50);
        // A block that never completes ends anyway; its missing taps are counted below.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &app, [&app] { app.quit(); });
        limit.start(count * 1000 + 30000);
        app.exec();
        poster.join();

        for (const Tap& tap : schedule)
            block->presses.push_back(tap.pressed);
        // Each press is matched with the next DOWN on the wire, its release with the UP after
        // it; a release handled after the first tick has MOVEs between the two.
        int at = firstFrame;
        for (const Tap& tap : schedule) {
            while (at < wire.frames() && wire.frame(at).action != 0)
                ++at;
            int up = at + 1;
            while (up < wire.frames() && wire.frame(up).action == 2)
                ++up;
            if (up >= wire.frames() || wire.frame(up).action != 1) {
                ++block->unmatched;
                at = up;
                continue;
            }
            if (up != at + 1)
                ++block->moved;
            const auto downStamp = wire.stamp(at);
            const auto upStamp = wire.stamp(up);
            at = up + 1;
            using us = std::chrono::duration<double, std::micro>;
            block->downUs.push_back(us(downStamp - tap.pressed).count());
            block->upUs.push_back(us(upStamp - tap.released).count());
            block->holdErrorUs.push_back(
                us((upStamp - downStamp) - (tap.released - tap.pressed)).count());
        }
    };

    // Warm-up, not counted: the first stills and snippets of a process allocate and touch fresh
    // memory, on this path's threads as on the program's.
    {
        Block cold;
        hook.startRecording(res);
        runBlock(&cold, 10);
        hook.stopRecording();
        runBlock(&cold, 10);
    }
    const size_t coldStills = stillsTaken.size();
    const int coldLines = lines;
    const int coldSnippets
        = int(QDir(res).entryList({QStringLiteral("*.png")}, QDir::Files).size());

    Block idle;
    Block recording;
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d of %d ...\n", round + 1, rounds);
        std::fflush(stdout);
        runBlock(&idle, taps);
        hook.startRecording(res);
        runBlock(&recording, taps);
        hook.stopRecording();
    }
    // Each still against the last press before it.
    std::vector<double> stillUs;
    for (size_t i = coldStills; i < stillsTaken.size(); ++i) {
        const Clock::time_point taken = stillsTaken[i];
        const auto press
            = std::upper_bound(recording.presses.begin(), recording.presses.end(), taken);
        if (press != recording.presses.begin())
            stillUs.push_back(
                std::chrono::duration<double, std::micro>(taken - *(press - 1)).count());
    }
    // Every line has reached the GUI thread.
    QCoreApplication::processEvents();
    const int snippets = int(QDir(res).entryList({QStringLiteral("*.png")}, QDir::Files).size());

    std::printf("mouse press -> DOWN frame on the wire (loopback), %d taps, %d rounds, "
                "%d x %d screen\n",
        taps, rounds, kWidth, kHeight);
    std::printf("not recording:\n");
    bench::printFigures("press -> DOWN", idle.downUs);
    bench::printFigures("release -> UP (touch tick 20 ms)", idle.upUs);
    bench::printFigures("hold on the wire - hold", idle.holdErrorUs);
    std::printf("recording with snippets:\n");
    bench::printFigures("press -> DOWN", recording.downUs);
    bench::printFigures("release -> UP (touch tick 20 ms)", recording.upUs);
    bench::printFigures("hold on the wire - hold", recording.holdErrorUs);
    bench::printFigures("press -> still taken", stillUs);
    std::printf("  script lines %d, snippet files %d of %d taps recorded\n", lines - coldLines,
        snippets - coldSnippets, taps * rounds);
    std::printf("  taps with MOVEs on the wire: %d not recording, %d recording; taps without a "
                "DOWN and UP: %d\n",
        idle.moved, recording.moved, idle.unmatched + recording.unmatched);
    const double excess = bench::figures(recording.downUs).p99 - bench::figures(idle.downUs).p99;
    std::printf("p99 press -> DOWN, recording minus not: %.1f us; target < 5000 us: %s\n", excess,
        excess < 5000.0 ? "met" : "NOT met");

    touch->setRecorderHook(nullptr);
    delete touch;
    ImageUtils::setDispatchService(nullptr);
    dispatch->setVideoService(nullptr);
    delete dispatch;
    video->release();
    delete video;
    ImageUtils::releaseInstance();
    return excess < 5000.0 ? 0 : 1;
}

#include "bench_recorder.moc"
