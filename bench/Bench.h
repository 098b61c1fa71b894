#pragma once

// What the benchmarks share: their clock, percentiles of a set of figures and their printed
// row, and the recorded H.264 streams they make with Debian's ffmpeg and libx264.

#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// p50, p99 and the largest of a set of figures.
struct Figures
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

inline Figures figures(std::vector<double> values)
{
    Figures f;
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    auto at = [&values](double q) {
        return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
    };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    f.max = values.back();
    return f;
}

// One row of figures in microseconds, its label padded to `width`.
inline void printFigures(const char* what, const std::vector<double>& us, int width = 36)
{
    const Figures f = figures(us);
    std::printf("  %-*s p50 %8.1f us   p99 %8.1f us   max %8.1f us   (%zu)\n", width, what, f.p50,
        f.p99, f.max, us.size());
}

// Makes `path` once, unless it is there already: a test pattern of `frames` pictures at `size`
// and `rate` a second, one slice a picture and no B-frames, with the encoder's `extra` options.
inline bool ensureStream(const QString& path, QSize size, int frames, int rate,
    const QStringList& extra = {}, int timeoutMs = 120000)
{
    if (QFileInfo::exists(path))
        return true;
    std::printf("generating %s ...\n", qPrintable(path));
    std::fflush(stdout);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(size.width()).arg(size.height()).arg(rate),
        "-frames:v", QString::number(frames), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
        "yuv420p", "-bf", "0"};
    args << extra << "-x264-params" << "slices=1" << path;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    return ffmpeg.waitForFinished(timeoutMs) && ffmpeg.exitCode() == 0 && QFileInfo::exists(path);
}

} // namespace bench
