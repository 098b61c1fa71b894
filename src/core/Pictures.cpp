#include "core/Pictures.h"

#include <QColorSpace>

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Qt converts a picture in the calling thread when it is less than two 64 KiB segments, or a
// single row. A strip is kept under one segment even when the conversion passes through 64-bit
// pixels on the way.
constexpr qint64 kStripBytes = 64 * 1024;
constexpr qint64 kWidestPixelBytes = 8;

int stripRows(int width)
{
    return int(qBound<qint64>(1, kStripBytes / (qint64(width) * kWidestPixelBytes), 1 << 20));
}

bool isPaletted(QImage::Format format)
{
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB
        || format == QImage::Format_Indexed8;
}

void copyMetadata(const QImage& from, QImage* to)
{
    to->setDotsPerMeterX(from.dotsPerMeterX());
    to->setDotsPerMeterY(from.dotsPerMeterY());
    to->setOffset(from.offset());
    to->setDevicePixelRatio(from.devicePixelRatio());
    to->setColorSpace(from.colorSpace());
    const QStringList keys = from.textKeys();
    for (const QString& key : keys)
        to->setText(key, from.text(key));
}

// A per-pixel conversion, strip by strip, each strip converted by Qt itself.
QImage convertInStrips(const QImage& image, QImage::Format format, Qt::ImageConversionFlags flags)
{
    QImage out(image.size(), format);
    if (out.isNull())
        return out;
    const int rows = stripRows(image.width());
    const QVector<QRgb> colours = image.colorTable();
    for (int y = 0; y < image.height(); y += rows) {
        const int count = qMin(rows, image.height() - y);
        QImage strip(
            image.constScanLine(y), image.width(), count, image.bytesPerLine(), image.format());
        if (!colours.isEmpty())
            strip.setColorTable(colours);
        const QImage done = strip.convertToFormat(format, flags);
        if (done.isNull() || done.bytesPerLine() != out.bytesPerLine())
            return QImage();
        for (int row = 0; row < count; ++row)
            memcpy(out.scanLine(y + row), done.constScanLine(row), size_t(out.bytesPerLine()));
    }
    copyMetadata(image, &out);
    return out;
}

// --- Smooth scaling -----------------------------------------------------------------------------
//
// Separable: each output row is a weighted sum of source rows, and each output pixel a weighted
// sum of pixels of that row. Shrinking a side averages the source span the output pixel covers;
// growing it interpolates between the two nearest pixel centres. Weights are fixed point and add
// up to exactly one, so flat areas and opaque alpha stay what they were.

constexpr int kWeightBits = 14;
constexpr quint32 kOne = 1u << kWeightBits;
// Row sums keep 7 fractional bits between the two passes (255 << 7 fits 15 bits), and the final
// sum of 14-bit weights over them stays within 31 bits.
constexpr int kMidShift = kWeightBits - 7;
constexpr int kOutShift = kWeightBits + 7;

struct Taps
{
    std::vector<int> first; // per output index: the first source index it takes
    std::vector<int> count; // how many consecutive source indices
    std::vector<int> offset; // where its weights start in `weights`
    std::vector<quint32> weights;
};

Taps makeTaps(int from, int to)
{
    Taps taps;
    taps.first.resize(size_t(to));
    taps.count.resize(size_t(to));
    taps.offset.resize(size_t(to));
    // Growing: the centre of output pixel i sits at (i + 1/2) * from / to - 1/2 source pixels,
    // stepped in 16.16 fixed point as Qt steps it, with an 8-bit fraction.
    const qint64 step = (qint64(from) << 16) / to;
    qint64 centre = (qint64(0x8000) * from) / to - 0x8000;
    for (int i = 0; i < to; ++i, centre += step) {
        taps.offset[size_t(i)] = int(taps.weights.size());
        if (to < from) {
            // Output pixel i covers [i * from, (i + 1) * from) in units of 1/to source pixels;
            // each source pixel weighs the part it covers. The weights are the steps of one
            // rounded running sum, so they add up to exactly one however many there are.
            const qint64 begin = qint64(i) * from;
            const qint64 end = begin + from;
            const int firstIndex = int(begin / to);
            const int lastIndex = int((end - 1) / to);
            auto covered
                = [&](qint64 upTo) { return quint32(((upTo - begin) * kOne + from / 2) / from); };
            for (int j = firstIndex; j <= lastIndex; ++j) {
                const qint64 left = qMax(begin, qint64(j) * to);
                const qint64 right = qMin(end, qint64(j + 1) * to);
                taps.weights.push_back(covered(right) - covered(left));
            }
            taps.first[size_t(i)] = firstIndex;
            taps.count[size_t(i)] = lastIndex - firstIndex + 1;
        } else if (to > from) {
            const qint64 index = centre >> 16;
            if (index < 0 || index >= from - 1) {
                taps.first[size_t(i)] = index < 0 ? 0 : from - 1;
                taps.count[size_t(i)] = 1;
                taps.weights.push_back(kOne);
            } else {
                const quint32 next = quint32((centre >> 8) & 0xff) << (kWeightBits - 8);
                taps.first[size_t(i)] = int(index);
                taps.count[size_t(i)] = 2;
                taps.weights.push_back(kOne - next);
                taps.weights.push_back(next);
            }
        } else {
            taps.first[size_t(i)] = i;
            taps.count[size_t(i)] = 1;
            taps.weights.push_back(kOne);
        }
    }
    return taps;
}

// One row of sums from `count` source rows: each of `bytes` channels weighed and added, kept
// with 7 fractional bits. Weights and channels fit signed 16 bits, so SSE2 multiplies two rows
// at a time and adds their products in one step (pmaddwd).
void sumRows(
    const uchar* const* sources, const quint32* weights, int count, quint16* out, size_t bytes)
{
    constexpr quint32 half = 1u << (kMidShift - 1);
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i rounding = _mm_set1_epi32(int(half));
    for (; n + 16 <= bytes; n += 16) {
        __m128i s0 = rounding, s1 = rounding, s2 = rounding, s3 = rounding;
        for (int k = 0; k < count; k += 2) {
            const bool pair = k + 1 < count;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[k] + n));
            const __m128i b = pair
                ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[k + 1] + n))
                : zero;
            const __m128i w = _mm_set1_epi32(int(weights[k] | (pair ? weights[k + 1] << 16 : 0)));
            const __m128i aLow = _mm_unpacklo_epi8(a, zero);
            const __m128i aHigh = _mm_unpackhi_epi8(a, zero);
            const __m128i bLow = _mm_unpacklo_epi8(b, zero);
            const __m128i bHigh = _mm_unpackhi_epi8(b, zero);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(aLow, bLow), w));
            s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(aLow, bLow), w));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(aHigh, bHigh), w));
            s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(aHigh, bHigh), w));
        }
        s0 = _mm_srli_epi32(s0, kMidShift);
        s1 = _mm_srli_epi32(s1, kMidShift);
        s2 = _mm_srli_epi32(s2, kMidShift);
        s3 = _mm_srli_epi32(s3, kMidShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packs_epi32(s0, s1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 8), _mm_packs_epi32(s2, s3));
    }
#endif
    for (; n < bytes; ++n) {
        quint32 sum = half;
        for (int k = 0; k < count; ++k)
            sum += weights[k] * sources[k][n];
        out[n] = quint16(sum >> kMidShift);
    }
}

// One output row of `width` pixels from a row of sums, each pixel from its columns' taps.
void sumColumns(const quint16* row, const Taps& columns, uchar* out, int width)
{
    constexpr quint32 half = 1u << (kOutShift - 1);
    for (int x = 0; x < width; ++x) {
        const size_t at = size_t(x);
        const quint32* weights = columns.weights.data() + columns.offset[at];
        const quint16* pixel = row + size_t(columns.first[at]) * 4;
        const int count = columns.count[at];
#if defined(__SSE2__)
        // The four channels of two neighbouring pixels, interleaved, weighed in one step.
        __m128i sum = _mm_set1_epi32(int(half));
        for (int k = 0; k < count; k += 2) {
            const bool pair = k + 1 < count;
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel + 4 * k));
            const __m128i b = pair
                ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel + 4 * k + 4))
                : _mm_setzero_si128();
            const __m128i w = _mm_set1_epi32(int(weights[k] | (pair ? weights[k + 1] << 16 : 0)));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
        }
        sum = _mm_srli_epi32(sum, kOutShift);
        sum = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
        const quint32 bytes = quint32(_mm_cvtsi128_si32(sum));
        memcpy(out + 4 * at, &bytes, 4);
#else
        quint32 sums[4] = {half, half, half, half};
        for (int k = 0; k < count; ++k) {
            for (int c = 0; c < 4; ++c)
                sums[c] += weights[k] * pixel[4 * k + c];
        }
        for (int c = 0; c < 4; ++c)
            out[4 * at + size_t(c)] = uchar(sums[c] >> kOutShift);
#endif
    }
}

// `image` is in a format of four 8-bit channels, premultiplied or opaque.
QImage smoothScale(const QImage& image, int width, int height)
{
    QImage out(width, height, image.format());
    if (out.isNull())
        return out;
    const Taps columns = makeTaps(image.width(), width);
    const Taps rows = makeTaps(image.height(), height);
    const size_t bytes = size_t(image.width()) * 4;
    std::vector<quint16> row(bytes);
    std::vector<const uchar*> sources;
    for (int y = 0; y < height; ++y) {
        const size_t at = size_t(y);
        sources.clear();
        for (int k = 0; k < rows.count[at]; ++k)
            sources.push_back(image.constScanLine(rows.first[at] + k));
        sumRows(sources.data(), rows.weights.data() + rows.offset[at], rows.count[at], row.data(),
            bytes);
        sumColumns(row.data(), columns, out.scanLine(y), width);
    }
    copyMetadata(image, &out);
    return out;
}

// Qt scales both sides by one factor and, for a smooth scale, sizes the other side to the next
// pixel up.
int smoothSide(int side, int along, int across)
{
    return int(qreal(side) / along * across + 0.9999);
}

QImage scaledTo(const QImage& image, int width, int height, Qt::TransformationMode mode)
{
    if (width <= 0 || height <= 0)
        return QImage();
    if (width == image.width() && height == image.height())
        return image;
    // Qt picks the pixels of a fast scale in the calling thread.
    if (mode == Qt::FastTransformation)
        return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return smoothScale(image, width, height);
    default:
        return smoothScale(Pictures::converted(image,
                               image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                       : QImage::Format_RGB32),
            width, height);
    }
}

} // namespace

QImage Pictures::converted(
    const QImage& image, QImage::Format format, Qt::ImageConversionFlags flags)
{
    if (image.isNull() || image.format() == format)
        return image;
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        return QImage();
    if (isPaletted(format)) {
        // A palette is chosen for the whole picture, which strips cannot do; Qt makes it from
        // 32-bit pixels in the calling thread.
        const QImage wide = converted(
            image, image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32, flags);
        return wide.isNull() ? wide : wide.convertToFormat(format, flags);
    }
    return convertInStrips(image, format, flags);
}

QImage Pictures::scaled(
    const QImage& image, const QSize& size, Qt::AspectRatioMode aspect, Qt::TransformationMode mode)
{
    if (image.isNull() || size.isEmpty())
        return QImage();
    QSize target = image.size().scaled(size, aspect);
    target = QSize(qMax(target.width(), 1), qMax(target.height(), 1));
    return scaledTo(image, target.width(), target.height(), mode);
}

QImage Pictures::scaledToWidth(const QImage& image, int width, Qt::TransformationMode mode)
{
    if (image.isNull() || width <= 0)
        return QImage();
    if (mode == Qt::FastTransformation)
        return image.scaledToWidth(width, mode);
    return scaledTo(image, width, smoothSide(width, image.width(), image.height()), mode);
}

QImage Pictures::scaledToHeight(const QImage& image, int height, Qt::TransformationMode mode)
{
    if (image.isNull() || height <= 0)
        return QImage();
    if (mode == Qt::FastTransformation)
        return image.scaledToHeight(height, mode);
    return scaledTo(image, smoothSide(height, image.height(), image.width()), height, mode);
}

QPixmap Pictures::toPixmap(const QImage& image)
{
    if (image.isNull())
        return QPixmap();
    // A raster pixmap keeps RGB32, or premultiplied ARGB32 when the picture has an alpha channel
    // (an opaque one Qt then takes as RGB32 without converting): handed that, it converts nothing.
    return QPixmap::fromImage(converted(image,
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32));
}
