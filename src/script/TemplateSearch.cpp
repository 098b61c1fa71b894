#include "script/TemplateSearch.h"

#include "core/Pictures.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TemplateSearch {

namespace {

// Sum of |dR| + |dG| + |dB| over `pixels` pixels of two rows.
qint64 rowSumPlain(const uchar* a, const uchar* b, int pixels)
{
    qint64 sum = 0;
    for (int i = 0; i < pixels; ++i, a += 4, b += 4)
        sum += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    return sum;
}

#if defined(__SSE2__)
// psadbw sums the absolute differences of 16 bytes into two 64-bit lanes; clearing every fourth
// byte first keeps alpha out of the sum. Unaligned loads: the area is viewed at any column.
qint64 rowSumSse2(const uchar* a, const uchar* b, int pixels)
{
    const __m128i colourBytes = _mm_set1_epi32(0x00ffffff);
    __m128i sum0 = _mm_setzero_si128();
    __m128i sum1 = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * i));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * i + 16));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * i + 16));
        sum0 = _mm_add_epi64(
            sum0, _mm_sad_epu8(_mm_and_si128(a0, colourBytes), _mm_and_si128(b0, colourBytes)));
        sum1 = _mm_add_epi64(
            sum1, _mm_sad_epu8(_mm_and_si128(a1, colourBytes), _mm_and_si128(b1, colourBytes)));
    }
    if (i + 4 <= pixels) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * i));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * i));
        sum0 = _mm_add_epi64(
            sum0, _mm_sad_epu8(_mm_and_si128(a0, colourBytes), _mm_and_si128(b0, colourBytes)));
        i += 4;
    }
    sum0 = _mm_add_epi64(sum0, sum1);
    const qint64 sum = _mm_cvtsi128_si64(sum0) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum0, sum0));
    return sum + rowSumPlain(a + 4 * i, b + 4 * i, pixels - i);
}
#endif

template<qint64 (*rowSum)(const uchar*, const uchar*, int)>
Match searchWith(const Plane& area, const Plane& templ, qint64 limit)
{
    Match best;
    const int dx = area.width - templ.width;
    const int dy = area.height - templ.height;
    if (dx < 0 || dy < 0 || limit < 0)
        return best;
    // A candidate is taken when its sum is within the limit and below the best so far, so once
    // the partial sum passes `bound` the rest of its rows cannot change the outcome.
    qint64 bound = limit;
    for (int ox = 0; ox <= dx; ++ox) {
        for (int oy = 0; oy <= dy; ++oy) {
            const uchar* a = area.bits + oy * area.stride + 4 * qsizetype(ox);
            const uchar* b = templ.bits;
            qint64 sum = 0;
            int row = 0;
            for (; row < templ.height; ++row, a += area.stride, b += templ.stride) {
                sum += rowSum(a, b, templ.width);
                if (sum > bound)
                    break;
            }
            if (row < templ.height)
                continue;
            best = Match {ox, oy, sum};
            // Nothing later can be smaller than 0, and an equal sum never displaces the first.
            if (sum == 0)
                return best;
            bound = sum - 1;
        }
    }
    return best;
}

Plane view(const QImage& image, const QRect& rect)
{
    Plane plane;
    plane.bits = image.constScanLine(rect.top()) + 4 * qsizetype(rect.left());
    plane.stride = image.bytesPerLine();
    plane.width = rect.width();
    plane.height = rect.height();
    return plane;
}

} // namespace

Kernel bestKernel()
{
#if defined(__SSE2__)
    return Kernel::Sse2;
#else
    return Kernel::Plain;
#endif
}

qint64 limitFor(double threshold)
{
    if (!(threshold >= 0))
        return -1;
    // Sums are far below this; it only keeps the conversion defined.
    constexpr double ceiling = double(std::numeric_limits<qint64>::max() / 2);
    return threshold >= ceiling ? qint64(ceiling) : qint64(std::floor(threshold));
}

double thresholdFor(double similarity, int templWidth, int templHeight)
{
    const double held = qBound(0.5, similarity, 0.9);
    return (1 - held) * 765 * templWidth * templHeight;
}

Match search(const Plane& area, const Plane& templ, qint64 limit, Kernel kernel)
{
#if defined(__SSE2__)
    if (kernel == Kernel::Sse2)
        return searchWith<rowSumSse2>(area, templ, limit);
#else
    Q_UNUSED(kernel)
#endif
    return searchWith<rowSumPlain>(area, templ, limit);
}

bool hasRgbaBytes(QImage::Format format)
{
    return format == QImage::Format_RGBA8888 || format == QImage::Format_RGBX8888
        || format == QImage::Format_RGBA8888_Premultiplied;
}

QPoint searchRegion(
    const QImage& image, const QImage& templ, const QRect& region, double similarity, Kernel kernel)
{
    const QPoint none(-1, -1);
    if (region.width() <= 0 || region.height() <= 0) {
        qInfo("Search region %d, %d, %d x %d is empty: no match", region.left(), region.top(),
            region.width(), region.height());
        return none;
    }
    if (qint64(region.width()) * region.height() > kMaxAreaPixels) {
        qWarning("Search region %d x %d is larger than an area may be: no match", region.width(),
            region.height());
        return none;
    }
    if (templ.isNull())
        return none;
    QImage rgbaTempl = templ;
    if (rgbaTempl.format() != QImage::Format_RGBA8888)
        rgbaTempl = Pictures::converted(rgbaTempl, QImage::Format_RGBA8888);

    // The area is viewed in place when it lies inside the image; otherwise it is cut out, the
    // part outside the image made of zeros.
    QImage cut;
    Plane area;
    if (!image.isNull() && image.rect().contains(region) && hasRgbaBytes(image.format())) {
        area = view(image, region);
    } else {
        cut = image.copy(region);
        if (cut.isNull())
            return none;
        // Bytes are compared as R, G, B: an image stored otherwise is converted, not misread.
        if (!hasRgbaBytes(cut.format()))
            cut = Pictures::converted(cut, QImage::Format_RGBA8888);
        area = view(cut, cut.rect());
    }
    const Plane pattern = view(rgbaTempl, rgbaTempl.rect());
    if (area.width < pattern.width || area.height < pattern.height)
        return none;

    const double threshold = thresholdFor(similarity, pattern.width, pattern.height);
    qDebug("next search");
    const Match match = search(area, pattern, limitFor(threshold), kernel);
    if (match.x < 0)
        return none;
    return QPoint(region.left() + match.x, region.top() + match.y);
}

} // namespace TemplateSearch
