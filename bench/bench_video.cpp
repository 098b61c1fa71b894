// Video benchmark: one recorded 1080 x 2340 stream (600 pictures) through
//  (a) bare libavcodec decoding (one thread), and
//  (b) the program's path from a loopback socket to the display surface's hand-over, once for
//      the OpenGL surface (YUV planes) and once for the plain label (xRGB image), the label at
//      half the phone's width as the window fits it (540 x 1168) and, for the CPU cost only, at
//      the size a first start gives on a 1920 x 1080 screen (the window's default display fitted
//      to the phone, 372 x 808) and at 500 x 1080,
// printing the CPU cost per picture of each, their ratio, and the latency from a packet's last
// byte to its picture handed to the surface. The clock starts before the send call that carries
// that byte, so the figure can only err on the long side of "received". Not a test: run it by hand,
// `bench_video [rounds]` (3 by default; each round takes about 45 s).
//
// Like is compared with like. The CPU cost comes from back-to-back runs on both sides: bare
// decoding packet after packet, and the program fed the whole stream as fast as the socket takes
// it; each ratio is taken within a round, against the bare decode measured beside it. The
// latency comes from runs paced at 60 pictures a second (never a packet before the previous
// picture was handed over, so it is not queueing); each picture's decode time is the codec time
// the program itself recorded for that picture in that run.
//
// The phone side is a plain POSIX socket in a thread of its own. The surfaces are not shown:
// the figures end at the hand-over (the copy into the OpenGL surface, or the pixmap set on the
// label); painting is the GPU's business.

#include "Bench.h"
#include "H264Stream.h"
#include "core/Global.h"
#include "session/DisplayLabel.h"
#include "session/GLDisplayLabel.h"
#include "session/VideoService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 2340;
constexpr int kFrames = 600;
constexpr auto kFrameInterval = std::chrono::microseconds(16667);

using bench::Clock;

double cpuSeconds(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The /proc stat file of this process's thread called `name` (the video thread carries its class
// name), or an empty string while there is none. Looked up once per run: scanning every thread
// on each poll would weigh on the GUI thread that is being measured.
QString findThreadStat(const char* name)
{
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tasks.filePath(tid + "/stat");
    }
    return QString();
}

// CPU seconds of the thread whose stat file this is, in clock ticks (0 once it is gone).
double threadCpuSeconds(const QString& statPath)
{
    QFile stat(statPath);
    if (statPath.isEmpty() || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the parenthesised name; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())));
    return values[index];
}

enum class Pace { BackToBack, Paced };

struct BareResult
{
    double cpuPerFrameMs = 0;
    std::vector<double> wallMs; // per picture
};

BareResult bareDecode(const QList<QByteArray>& packets, Pace pace)
{
    BareResult result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Back to back, a first pass warms caches and the frame pool and the second is measured; a
    // paced pass is cold by nature.
    for (int pass = pace == Pace::Paced ? 1 : 0; pass < 2; ++pass) {
        const auto begin = Clock::now();
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx, codec, nullptr);
        result.wallMs.clear();
        const double cpuStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        int pictures = 0;
        for (int i = 0; i < packets.size(); ++i) {
            const QByteArray& packet = packets[i];
            if (pace == Pace::Paced)
                std::this_thread::sleep_until(begin + i * kFrameInterval);
            const auto start = Clock::now();
            pkt->data = reinterpret_cast<uint8_t*>(const_cast<char*>(packet.constData()));
            pkt->size = packet.size();
            avcodec_send_packet(ctx, pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                ++pictures;
                av_frame_unref(frame);
            }
            result.wallMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        result.cpuPerFrameMs
            = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) * 1000.0 / std::max(1, pictures);
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return result;
}

} // namespace

// Stands in for the main window: hands each picture to the surface as the window does, and
// notes when the hand-over is done.
class Window : public QObject
{
    Q_OBJECT
public:
    GLDisplayLabel glSurface;
    DisplayLabel label;
    std::vector<Clock::time_point> handedOver;
    std::mutex mutex;
    std::condition_variable progress;
    int pictures = 0;
    QSize imageSize; // of the last image handed to the label

    explicit Window(const QSize& display)
    {
        label.resize(display);
        handedOver.reserve(kFrames);
    }

    void mark()
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        handedOver.push_back(now);
        ++pictures;
        progress.notify_all();
    }

public slots:
    void updateYuvSlot(const YuvFrame& frame)
    {
        glSurface.updateYuvImage(frame, 0);
        mark();
    }

    void updateImageSlot(const QImage& image)
    {
        if (label.width() >= image.width() && label.height() >= image.height())
            label.setPixmap(QPixmap::fromImage(image));
        else
            label.setPixmap(QPixmap::fromImage(
                image.scaled(label.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        imageSize = image.size();
        mark();
    }
};

namespace {

struct PathResult
{
    bool ok = false;
    double cpuPerFrameMs = 0;
    std::vector<double> latencyMs;
    std::vector<double> decodeMs; // the codec's time for each picture, in this same run
    std::vector<double> overheadMs; // latency less the decode time of the same picture
    double videoThreadMs = 0; // per picture, of the CPU figure
    double guiThreadMs = 0;
};

// The phone: listens on loopback, sends every packet as a channel frame with its timestamp.
class Phone
{
public:
    Phone(const QList<QByteArray>& packets, Pace pace)
        : packets(packets)
        , pace(pace)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Phone()
    {
        if (sender.joinable())
            sender.join();
        ::close(listener);
    }

    void start(Window* window)
    {
        sender = std::thread([this, window] { run(window); });
    }
    void join() { sender.join(); }

    quint16 port = 0;
    std::vector<Clock::time_point> lastByteSend;
    double senderCpu = 0;
    std::atomic<bool> stop {false};
    std::atomic<bool> done {false};

private:
    void run(Window* window)
    {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const auto begin = Clock::now();
        const qint64 baseStamp
            = std::chrono::duration_cast<std::chrono::milliseconds>(begin.time_since_epoch())
                  .count();
        for (int i = 0; i < packets.size() && !stop; ++i) {
            if (pace == Pace::Paced) {
                std::this_thread::sleep_until(begin + i * kFrameInterval);
                std::unique_lock<std::mutex> lock(window->mutex);
                window->progress.wait_for(
                    lock, std::chrono::seconds(5), [&] { return window->pictures >= i || stop; });
            }
            const QByteArray& h264 = packets[i];
            const quint32 length = quint32(8 + h264.size());
            QByteArray frame(8 + 8, '\0');
            const quint64 stamp = quint64(baseStamp + i * 16);
            for (int b = 0; b < 4; ++b) {
                frame[b] = char(length >> (24 - 8 * b));
                frame[4 + b] = char(length >> (24 - 8 * b));
            }
            for (int b = 0; b < 8; ++b)
                frame[8 + b] = char(stamp >> (56 - 8 * b));
            frame += h264;
            const char* p = frame.constData();
            size_t left = size_t(frame.size());
            Clock::time_point lastSend = Clock::now();
            while (left > 0) {
                // Taken before the call: on loopback the receiver may be woken, and this thread
                // preempted, inside send() itself, so a time taken after it can come too late.
                lastSend = Clock::now();
                const ssize_t sent = ::send(fd, p, left, MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                p += sent;
                left -= size_t(sent);
            }
            lastByteSend.push_back(lastSend);
        }
        senderCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        done = true;
        // Keep the connection until the receiver has all it needs.
        std::unique_lock<std::mutex> lock(window->mutex);
        window->progress.wait_for(lock, std::chrono::seconds(10),
            [&] { return window->pictures >= packets.size() || stop; });
        ::close(fd);
    }

    const QList<QByteArray>& packets;
    const Pace pace;
    int listener = -1;
    std::thread sender;
};

// The display a first start gives on a 1920 x 1080 screen: half its width and three quarters of
// its height, each rounded down to a multiple of 4, as the main window makes it.
const QSize kDefaultDisplay(1920 / 2 / 4 * 4, 1080 * 3 / 4 / 4 * 4);

// The display half the phone's size unless told otherwise. `picture` is set to the size of the
// label's last image.
PathResult programPath(const QList<QByteArray>& packets, bool openGl, Pace pace,
    const QSize& display = QSize(kWidth / 2, kHeight / 2), QSize* picture = nullptr)
{
    PathResult result;
    gUseOpenGL = openGl;
    Window window(display);
    Phone phone(packets, pace);
    auto* service = new VideoService;
    service->setSourceSize(kWidth, kHeight);
    service->setDisplaySize(display.width(), display.height());

    const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double guiStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double videoThreadCpu = 0;
    service->init(&window, QHostAddress::LocalHost, phone.port);
    // Fitted after init, which gives the decoder the whole display, as the window fits it on its
    // first picture; the phone sends only now, so every picture is made at the fitted size.
    service->getOutputSize();
    phone.start(&window);

    // The label path keeps only the newest picture for a window that is behind, so a flood may
    // hand over fewer pictures than it decodes: it ends when the sender is done and all is quiet.
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    int seen = 0;
    QString videoStat;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::lock_guard<std::mutex> lock(window.mutex);
        if (window.pictures != seen) {
            seen = window.pictures;
            quiet.restart();
        }
        if (videoStat.isEmpty())
            videoStat = findThreadStat("VideoService");
        videoThreadCpu = std::max(videoThreadCpu, threadCpuSeconds(videoStat));
        if (window.pictures >= packets.size() || clock.hasExpired(60000)
            || (phone.done && quiet.hasExpired(500)))
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    phone.stop = true;
    window.progress.notify_all();
    phone.join();
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - phone.senderCpu;
    const double guiCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - guiStart;

    if (picture)
        *picture = window.imageSize;
    const QVector<int> decodeMicros = service->takeDecodeTimes();
    service->release();
    delete service;

    const int pictures = int(window.handedOver.size());
    const bool allNeeded = openGl || pace == Pace::Paced;
    if ((allNeeded && pictures != packets.size()) || pictures == 0
        || int(phone.lastByteSend.size()) != packets.size()
        || decodeMicros.size() != packets.size()) {
        std::printf("  only %d of %d pictures handed over\n", pictures, int(packets.size()));
        return result;
    }
    result.ok = true;
    // Every packet was decoded, whether or not its picture was handed over.
    result.cpuPerFrameMs = cpu * 1000.0 / double(packets.size());
    result.videoThreadMs = videoThreadCpu * 1000.0 / double(packets.size());
    result.guiThreadMs = guiCpu * 1000.0 / double(packets.size());
    if (pace != Pace::Paced)
        return result;
    for (int i = 0; i < pictures; ++i) {
        const double latency = std::chrono::duration<double, std::milli>(
            window.handedOver[size_t(i)] - phone.lastByteSend[size_t(i)])
                                   .count();
        result.latencyMs.push_back(latency);
        const double decode = decodeMicros[i] / 1000.0;
        result.decodeMs.push_back(decode);
        result.overheadMs.push_back(latency - decode);
    }
    return result;
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 50);
}

// One path's figures over all rounds: CPU as medians (each ratio taken within its round, against
// the bare decode measured beside it), latencies pooled.
struct PathSummary
{
    std::vector<double> cpu, ratio, videoThread, guiThread, pacedCpu, pacedRatio, latency, decode,
        overhead;
    bool ok = true;

    void addCpu(const PathResult& cpuRun, const BareResult& bare)
    {
        ok = ok && cpuRun.ok;
        if (!ok)
            return;
        cpu.push_back(cpuRun.cpuPerFrameMs);
        ratio.push_back(cpuRun.cpuPerFrameMs / bare.cpuPerFrameMs);
        videoThread.push_back(cpuRun.videoThreadMs);
        guiThread.push_back(cpuRun.guiThreadMs);
    }

    void add(const PathResult& cpuRun, const PathResult& pacedRun, const BareResult& bare,
        const BareResult& barePaced)
    {
        addCpu(cpuRun, bare);
        ok = ok && pacedRun.ok;
        if (!ok)
            return;
        pacedCpu.push_back(pacedRun.cpuPerFrameMs);
        pacedRatio.push_back(pacedRun.cpuPerFrameMs / barePaced.cpuPerFrameMs);
        decode.insert(decode.end(), pacedRun.decodeMs.begin(), pacedRun.decodeMs.end());
        latency.insert(latency.end(), pacedRun.latencyMs.begin(), pacedRun.latencyMs.end());
        overhead.insert(overhead.end(), pacedRun.overheadMs.begin(), pacedRun.overheadMs.end());
    }
};

// `ratioTarget` 0: the ratio has no target. The latency target is the OpenGL path's.
void report(const char* name, const PathSummary& path, double ratioTarget, bool latencyTarget)
{
    if (!path.ok) {
        std::printf("%-28s failed\n", name);
        return;
    }
    const double ratio = median(path.ratio);
    std::printf("%-28s cpu %6.2f ms/picture   ratio to bare %.2f", name, median(path.cpu), ratio);
    if (ratioTarget > 0)
        std::printf("  (target <= %.2f: %s)", ratioTarget, ratio <= ratioTarget ? "met" : "MISSED");
    std::printf("\n");
    std::printf("%-28s   of which video thread %.2f, GUI thread %.2f (clock ticks, roughly)\n", "",
        median(path.videoThread), median(path.guiThread));
    std::printf("%-28s   ratio per round:", "");
    for (const double r : path.ratio)
        std::printf(" %.2f", r);
    std::printf("\n");
    if (path.pacedCpu.empty())
        return;
    std::printf("%-28s paced at 60/s: cpu %.2f ms/picture, ratio to bare paced alike %.2f\n", "",
        median(path.pacedCpu), median(path.pacedRatio));
    std::printf("%-28s   decode (codec only):   p50 %.2f ms, p99 %.2f ms\n", "",
        percentile(path.decode, 50), percentile(path.decode, 99));
    const double overhead99 = percentile(path.overhead, 99);
    std::printf("%-28s   last byte -> hand-over: p50 %.2f ms, p99 %.2f ms\n", "",
        percentile(path.latency, 50), percentile(path.latency, 99));
    std::printf("%-28s   less its decode time:  p50 %.2f ms, p99 %.2f ms%s\n", "",
        percentile(path.overhead, 50), overhead99,
        latencyTarget
            ? (overhead99 <= 2.0 ? "  (target p99 <= 2 ms: met)" : "  (target p99 <= 2 ms: MISSED)")
            : "");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The service's own log lines would swamp the figures.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QApplication app(argc, argv);
    registerVexorinMetaTypes();

    const QString path = QStringLiteral(VX_BENCH_STREAM);
    // Made once into the build folder: an IDR every two seconds, a phone-like 8 Mbit/s.
    if (!bench::ensureStream(path, {kWidth, kHeight}, kFrames, 60,
            {"-g", "120", "-b:v", "8M", "-maxrate", "8M", "-bufsize", "4M"}, 300000)) {
        std::fprintf(
            stderr, "cannot make the stream %s (ffmpeg with libx264 needed)\n", qPrintable(path));
        return 1;
    }
    const QByteArray stream = h264stream::readFile(path);
    const QList<QByteArray> packets = h264stream::accessUnits(stream);
    std::printf("stream: %d x %d, %d packets, %.1f kB a packet on average\n", kWidth, kHeight,
        int(packets.size()), double(stream.size()) / 1024.0 / std::max(1, int(packets.size())));

    // Rounds of every run, interleaved, so that a busy machine weighs on all of them alike.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> bareCpu, bareWall, barePacedCpu, barePacedWall;
    PathSummary gl, label, labelDefault, labelOtherSize;
    QSize defaultPicture;
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d of %d ...\n", round + 1, rounds);
        std::fflush(stdout);
        const BareResult bare = bareDecode(packets, Pace::BackToBack);
        const BareResult barePaced = bareDecode(packets, Pace::Paced);
        bareCpu.push_back(bare.cpuPerFrameMs);
        bareWall.insert(bareWall.end(), bare.wallMs.begin(), bare.wallMs.end());
        barePacedCpu.push_back(barePaced.cpuPerFrameMs);
        barePacedWall.insert(barePacedWall.end(), barePaced.wallMs.begin(), barePaced.wallMs.end());
        for (const bool openGl : {true, false}) {
            const PathResult cpuRun = programPath(packets, openGl, Pace::BackToBack);
            const PathResult pacedRun = programPath(packets, openGl, Pace::Paced);
            (openGl ? gl : label).add(cpuRun, pacedRun, bare, barePaced);
        }
        labelDefault.addCpu(
            programPath(packets, false, Pace::BackToBack, kDefaultDisplay, &defaultPicture), bare);
        labelOtherSize.addCpu(
            programPath(packets, false, Pace::BackToBack, QSize(500, 1083)), bare);
    }

    std::printf("%-28s cpu %6.2f ms/picture   wall p50 %.2f ms, p99 %.2f ms\n",
        "(a) bare libavcodec", median(bareCpu), percentile(bareWall, 50), percentile(bareWall, 99));
    std::printf("%-28s paced at 60/s: cpu %.2f ms/picture, wall p50 %.2f ms, p99 %.2f ms\n", "",
        median(barePacedCpu), percentile(barePacedWall, 50), percentile(barePacedWall, 99));
    report("(b) program, OpenGL path", gl, 1.3, true);
    report("(b) program, label path", label, 1.4, false);
    const QByteArray defaultName = QStringLiteral("(b) label, default %1 x %2")
                                       .arg(defaultPicture.width())
                                       .arg(defaultPicture.height())
                                       .toLatin1();
    report(defaultName.constData(), labelDefault, 1.4, false);
    report("(b) label, 500 x 1080", labelOtherSize, 0, false);
    return gl.ok && label.ok && labelDefault.ok && labelOtherSize.ok ? 0 : 1;
}

#include "bench_video.moc"
