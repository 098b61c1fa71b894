#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QtGlobal>

// Sum-of-absolute-differences search of a template over an area of an image: the comparison
// behind `find`. Pixels are compared by red, green and blue only; alpha never counts.
namespace TemplateSearch {

// Pixels in R, G, B, A byte order, rows `stride` bytes apart. Does not own the pixels.
struct Plane
{
    const uchar* bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int height = 0;
};

enum class Kernel {
    Plain, // byte by byte; runs everywhere
    Sse2, // 16 bytes at a time; falls back to Plain where SSE2 is missing
};
Kernel bestKernel();

struct Match
{
    int x = -1; // column offset of the template in the area, -1 when nothing passed
    int y = -1; // row offset
    qint64 sum = -1; // its sum of differences
};

// The largest integer sum that passes `sum <= threshold`; -1 when none does (NaN included).
qint64 limitFor(double threshold);

// (1 - similarity) x 765 x width x height, the similarity first held to [0.5, 0.9].
double thresholdFor(double similarity, int templWidth, int templHeight);

// Every placement of `templ` inside `area`, column offset outer, row offset inner; the first one
// with the smallest sum no greater than `limit` wins. A placement is dropped as soon as its
// partial sum can no longer pass or beat the best so far, which leaves the result unchanged.
Match search(const Plane& area, const Plane& templ, qint64 limit, Kernel kernel = bestKernel());

// Whether `format` stores its pixels as R, G, B, A (or X) bytes, so that Plane can view it.
bool hasRgbaBytes(QImage::Format format);

// Searches `templ` (already Format_RGBA8888) over `region` of `image` with `similarity`. The
// area is the region's part of the image, pixels outside the image reading as 0. Returns the
// template's top-left corner in image coordinates, or (-1, -1). A region of zero or negative
// size, an empty template and a region over the pixel limit never match.
QPoint searchRegion(const QImage& image, const QImage& templ, const QRect& region,
    double similarity, Kernel kernel = bestKernel());

// The largest number of pixels a search area may have; the area outside the image is made of
// zeros in memory, so a region from a file must not ask for more than this.
constexpr qint64 kMaxAreaPixels = 12 * 1024 * 1024;

} // namespace TemplateSearch
