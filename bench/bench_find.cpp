// Image search benchmark: `find` as the script runner calls it (ImageUtils::findSnippet: the
// snippet, the newest frame, the comparison at the snippet's region) with a full-screen
// 1080 x 2340 snippet and with a 40 x 40 one, first call (PNG decoded) and repeated calls (kept
// snippet); then the exhaustive search of a 40 x 40 template over a 300 x 300 area, typical and
// worst case, with the SSE2 and the plain rows. Not a test: run it by hand, `bench_find [calls]`.
//
// The frame is handed to ImageUtils once, as the dispatcher would; the decoder's conversion of
// its picture to RGBA, which a live request adds, belongs to the video path (bench_video). Log
// lines go to the program's own in-memory handler, as in the program.

#include "core/LogHandler.h"
#include "script/ImageUtils.h"
#include "script/SnippetCache.h"
#include "script/TemplateSearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 2340;

// Something like a phone screen: a gradient, flat panels, and noisy "icons".
QImage screen(quint32 seed)
{
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    QRandomGenerator random(seed);
    {
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 0, kHeight);
        gradient.setColorAt(0, QColor(20, 40, 90));
        gradient.setColorAt(1, QColor(200, 210, 230));
        painter.fillRect(image.rect(), gradient);
        for (int i = 0; i < 120; ++i) {
            const QRect panel(random.bounded(kWidth), random.bounded(kHeight),
                40 + random.bounded(400), 30 + random.bounded(200));
            painter.fillRect(panel, QColor::fromRgb(random.generate() | 0xff000000u));
        }
    }
    // The last icon is where the exhaustive search looks for its template.
    for (int i = 0; i <= 60; ++i) {
        const int left = i < 60 ? random.bounded(kWidth - 96) : 600;
        const int top = i < 60 ? random.bounded(kHeight - 96) : 1200;
        for (int y = top; y < top + 96; ++y) {
            quint32* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = left; x < left + 96; ++x)
                row[x] = random.generate() | 0xff000000u;
        }
    }
    return image;
}

// The picture as the dispatcher hands it: square, side rounded up to 16, picture top-left.
QImage delivered(const QImage& picture)
{
    const int side = (qMax(picture.width(), picture.height()) + 15) / 16 * 16;
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    for (int y = 0; y < picture.height(); ++y)
        memcpy(image.scanLine(y), picture.constScanLine(y), size_t(picture.bytesPerLine()));
    return image;
}

double millis(qint64 nanos)
{
    return nanos / 1e6;
}

struct Figures
{
    double median = 0;
    double p95 = 0;
    double best = 0;
};

Figures repeat(int calls, const std::function<void()>& call)
{
    std::vector<double> times;
    times.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer timer;
        timer.start();
        call();
        times.push_back(millis(timer.nsecsElapsed()));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100], times.front()};
}

void printRow(const char* what, const Figures& f, double target = 0)
{
    std::printf(
        "  %-44s median %8.3f ms   p95 %8.3f ms   best %8.3f ms", what, f.median, f.p95, f.best);
    if (target > 0)
        std::printf("   (target %.0f ms: %s)", target, f.median <= target ? "met" : "MISSED");
    std::printf("\n");
}

bool findOnce(const QString& path)
{
    double x = 0;
    double y = 0;
    return ImageUtils::findSnippet(path, &x, &y);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(messageHandler);
    const int calls = argc > 1 ? qMax(20, atoi(argv[1])) : 200;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_find: no temporary folder\n");
        return 1;
    }

    const QImage picture = screen(1);
    const QString full = dir.filePath(QStringLiteral("full.png"));
    const QString small = dir.filePath(QStringLiteral("small.png"));
    const QRect smallRegion(520, 1150, 40, 40);
    if (!ImageUtils::saveSnippet(picture, full, picture.rect(), QPoint(540, 1170))
        || !ImageUtils::saveSnippet(picture, small, smallRegion, QPoint(540, 1170))) {
        std::fprintf(stderr, "bench_find: cannot write the snippets\n");
        return 1;
    }
    const QImage square = delivered(picture);
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < calls; ++i)
            ImageUtils::getInstance()->updateRawImage(square, kWidth, kHeight);
        std::printf("frame hand-over to ImageUtils (1080 x 2340 of a 2352 square): %.3f ms\n\n",
            millis(timer.nsecsElapsed()) / calls);
    }

    std::printf(
        "find, %d repeated calls each (the frame matches the snippet: no early exit)\n", calls);
    for (const auto& [name, path] :
        {std::pair<const char*, QString> {"full screen 1080 x 2340", full},
            std::pair<const char*, QString> {"small 40 x 40", small}}) {
        SnippetCache::clear();
        QElapsedTimer timer;
        timer.start();
        const bool found = findOnce(path);
        const double first = millis(timer.nsecsElapsed());
        if (!found) {
            std::fprintf(stderr, "bench_find: %s not found\n", name);
            return 1;
        }
        std::printf("  %-44s first call %8.3f ms (PNG decoded)\n", name, first);
        const bool fullScreen = path == full;
        printRow("  repeated", repeat(calls, [&path] { findOnce(path); }), fullScreen ? 3 : 0);
    }

    // A near miss at every place is the worst case: each candidate passes the limit only at its
    // last row, so all of its rows are summed.
    std::printf("\nexhaustive search, 40 x 40 template over a 300 x 300 area (68121 places)\n");
    const QRect area(400, 1000, 300, 300);
    QImage templ = picture.copy(610, 1210, 40, 40);
    QImage grey(kWidth, kHeight, QImage::Format_RGBA8888);
    grey.fill(qRgba(100, 100, 100, 255));
    QImage nearMiss(40, 40, QImage::Format_RGBA8888);
    nearMiss.fill(qRgba(177, 100, 100, 255));
    const QPoint expected(610, 1210);
    using TemplateSearch::Kernel;
    for (Kernel kernel : {Kernel::Sse2, Kernel::Plain}) {
        const char* rows = kernel == Kernel::Sse2 ? "SSE2" : "plain";
        QPoint at;
        const Figures typical = repeat(qMax(20, calls / 4),
            [&] { at = TemplateSearch::searchRegion(picture, templ, area, 1.0, kernel); });
        if (at != expected) {
            std::fprintf(stderr, "bench_find: found at %d, %d\n", at.x(), at.y());
            return 1;
        }
        char label[64];
        std::snprintf(label, sizeof label, "typical screen, %s rows", rows);
        printRow(label, typical, kernel == Kernel::Sse2 ? 50 : 0);
        const Figures worst = repeat(qMax(10, calls / 20),
            [&] { at = TemplateSearch::searchRegion(grey, nearMiss, area, 1.0, kernel); });
        if (at != QPoint(-1, -1)) {
            std::fprintf(stderr, "bench_find: the near miss matched\n");
            return 1;
        }
        std::snprintf(label, sizeof label, "near miss everywhere, %s rows", rows);
        printRow(label, worst, kernel == Kernel::Sse2 ? 50 : 0);
    }

    ImageUtils::releaseInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
