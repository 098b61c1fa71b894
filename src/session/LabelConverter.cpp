#include "session/LabelConverter.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

// Two neighbouring samples read as one word, so the compiler turns the pair sums into vector
// code; may_alias because the plane is bytes.
using BytePair = uint16_t __attribute__((may_alias, aligned(1)));

bool isPlanar420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// swscale's converters write whole vectors and may run past a row's last pixel, up to 32 bytes
// past the last row; a spare row keeps that inside the buffer.
constexpr int kSpareRows = 1;

// Rows shrunk across at a time: their turned copies stay in the cache.
constexpr int kStrip = 64;

int roundUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

void freePixels(void* pixels)
{
    av_free(pixels);
}

} // namespace

LabelConverter::~LabelConverter()
{
    reset();
}

void LabelConverter::reset()
{
    sws_freeContext(scaler);
    scaler = nullptr;
    for (Plane& plane : planes)
        plane = Plane();
    turned = Bytes();
    turnedShrunk = Bytes();
    sums = std::vector<uint16_t>();
    rows = std::vector<const uint8_t*>();
    keyFormat = -1;
    keyFrom = QSize();
    keyTo = QSize();
}

LabelConverter::Taps LabelConverter::areaTaps(
    int from, int to, int total, int scaleFrom, int scaleTo)
{
    // Output i covers [i * scaleFrom / scaleTo, (i + 1) * scaleFrom / scaleTo) of the input, cut
    // at its end; worked in units of 1 / scaleTo of an input sample, so every bound is a whole
    // number.
    Taps taps;
    taps.first.reserve(size_t(to));
    taps.count.reserve(size_t(to));
    taps.offset.reserve(size_t(to));
    std::vector<int> weights;
    const qint64 inputEnd = qint64(from) * scaleTo;
    for (int i = 0; i < to; ++i) {
        const qint64 begin = std::min(qint64(i) * scaleFrom, inputEnd - 1);
        const qint64 end = std::min(qint64(i + 1) * scaleFrom, inputEnd);
        const int firstSample = int(begin / scaleTo);
        const int endSample = int((end + scaleTo - 1) / scaleTo);
        weights.clear();
        int sum = 0;
        int largest = 0;
        for (int k = firstSample; k < endSample; ++k) {
            const qint64 covered
                = std::min(end, qint64(k + 1) * scaleTo) - std::max(begin, qint64(k) * scaleTo);
            weights.push_back(int(covered * total / (end - begin)));
            sum += weights.back();
            if (weights.back() > weights[size_t(largest)])
                largest = int(weights.size()) - 1;
        }
        // The rounding's remainder goes to the largest share: a flat area keeps its value.
        weights[size_t(largest)] += total - sum;
        int lo = 0;
        int hi = int(weights.size());
        while (weights[size_t(lo)] == 0)
            ++lo;
        while (weights[size_t(hi - 1)] == 0)
            --hi;
        taps.first.push_back(firstSample + lo);
        taps.count.push_back(hi - lo);
        taps.offset.push_back(int(taps.weights.size()));
        for (int k = lo; k < hi; ++k)
            taps.weights.push_back(uint16_t(weights[size_t(k)]));
    }
    return taps;
}

void LabelConverter::FreeBytes::operator()(uint8_t* bytes) const
{
    av_free(bytes);
}

bool LabelConverter::Bytes::allocate(int width, int height)
{
    // An odd multiple of 16 bytes: the 16 rows of a block then fall into different cache sets.
    stride = roundUp(width, 32) + 16;
    data.reset(static_cast<uint8_t*>(av_mallocz(size_t(stride) * size_t(roundUp(height, 16)))));
    return data != nullptr;
}

bool LabelConverter::prepareAreaPath(const AVFrame* frame, const QSize& size)
{
    const QSize from(frame->width, frame->height);
    if (keyFormat == frame->format && keyFrom == from && keyTo == size)
        return true;
    keyFormat = -1;
    // Summed across in pairs while the picture stays at least twice the label's width; chroma is
    // halved with luma, so its width must be even too.
    const bool halveAcross = from.width() >= 2 * size.width() && from.width() % 4 == 0;
    size_t mostRows = 0;
    int widestDown = 0;
    int widestOut = 0;
    for (int i = 0; i < 3; ++i) {
        // The decoder's chroma planes are half the luma size, rounded up; the label's are half
        // as wide and as tall (4:2:2), so that every label row has colours of its own.
        const auto half = [i](int luma) { return i == 0 ? luma : (luma + 1) / 2; };
        Plane& plane = planes[i];
        plane.width = half(size.width());
        plane.height = size.height();
        plane.halveAcross = halveAcross;
        plane.downWidth = halveAcross ? half(from.width()) / 2 : half(from.width());
        // Chroma is scaled as luma is, at the ratio of the luma sides. A source chroma row
        // stands for two luma rows, a label chroma row for one. Summed across in pairs, the
        // rows' weights go to 128 so that sums still fit 16 bits.
        plane.down = areaTaps(half(from.height()), plane.height, halveAcross ? 128 : 256,
            from.height(), i == 0 ? size.height() : 2 * size.height());
        const int lumaDownWidth = halveAcross ? from.width() / 2 : from.width();
        plane.across = plane.downWidth == plane.width
            ? Taps()
            : areaTaps(plane.downWidth, plane.width, 256, lumaDownWidth, size.width());
        // The converter takes an even number of rows: an odd height gets one row more.
        if (!plane.out.allocate(plane.width, plane.height + 1)
            || (!plane.across.first.empty()
                && !plane.downRows.allocate(plane.downWidth, plane.height)))
            return false;
        for (const int count : plane.down.count)
            mostRows = std::max(mostRows, size_t(count));
        for (const int count : plane.across.count)
            mostRows = std::max(mostRows, size_t(count));
        widestDown = std::max(widestDown, plane.downWidth);
        widestOut = std::max(widestOut, plane.width);
    }
    // Turned, a strip's columns are rows.
    if (!turned.allocate(kStrip, widestDown) || !turnedShrunk.allocate(kStrip, widestOut))
        return false;
    sums.assign(size_t(std::max(widestDown, kStrip)), 0);
    rows.assign(mostRows, nullptr);
    keyFormat = frame->format;
    keyFrom = from;
    keyTo = size;
    return true;
}

namespace {

// One output row from `Count` source rows whose weights add up to 256 (or to 128 when two
// neighbours are summed across as well): every sum fits 16 bits, which the compiler turns into
// vector code.
template<int Count, bool HalveAcross>
void shrinkRow(const uint8_t* const rows[], const uint16_t* weights, uint8_t* out, int width)
{
    // Copied first: the output bytes could otherwise alias them, and keep the loop scalar.
    const uint8_t* row[Count];
    uint16_t weight[Count];
    for (int k = 0; k < Count; ++k) {
        row[k] = rows[k];
        weight[k] = weights[k];
    }
    for (int x = 0; x < width; ++x) {
        uint16_t sum = 128;
        for (int k = 0; k < Count; ++k) {
            uint16_t sample;
            if (HalveAcross) {
                const uint16_t pair = reinterpret_cast<const BytePair*>(row[k])[x];
                sample = uint16_t((pair & 0xff) + (pair >> 8));
            } else {
                sample = row[k][x];
            }
            sum = uint16_t(sum + sample * weight[k]);
        }
        out[x] = uint8_t(sum >> 8);
    }
}

// The same for any number of rows, summed row after row.
template<bool HalveAcross>
void shrinkRowSummed(const uint8_t* const rows[], int count, const uint16_t* weights,
    uint16_t* sums, uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x)
        sums[x] = 128;
    for (int k = 0; k < count; ++k) {
        const uint8_t* row = rows[k];
        const uint16_t weight = weights[k];
        for (int x = 0; x < width; ++x) {
            uint16_t sample;
            if (HalveAcross) {
                const uint16_t pair = reinterpret_cast<const BytePair*>(row)[x];
                sample = uint16_t((pair & 0xff) + (pair >> 8));
            } else {
                sample = row[x];
            }
            sums[x] = uint16_t(sums[x] + sample * weight);
        }
    }
    for (int x = 0; x < width; ++x)
        out[x] = uint8_t(sums[x] >> 8);
}

template<bool HalveAcross>
void shrinkRows(const uint8_t* const rows[], int count, const uint16_t* weights, uint16_t* sums,
    uint8_t* out, int width)
{
    switch (count) {
    case 1:
        shrinkRow<1, HalveAcross>(rows, weights, out, width);
        break;
    case 2:
        shrinkRow<2, HalveAcross>(rows, weights, out, width);
        break;
    case 3:
        shrinkRow<3, HalveAcross>(rows, weights, out, width);
        break;
    default:
        shrinkRowSummed<HalveAcross>(rows, count, weights, sums, out, width);
        break;
    }
}

// Copies the `rows` x `columns` bytes at `src` turned on their side to `dst`: row y of the
// source becomes column y. Both counts are multiples of 16.
void turn(const uint8_t* src, int srcStride, int rows, int columns, uint8_t* dst, int dstStride)
{
    for (int y = 0; y < rows; y += 16) {
        for (int x = 0; x < columns; x += 16) {
            const uint8_t* in = src + qptrdiff(y) * srcStride + x;
            uint8_t* out = dst + qptrdiff(x) * dstStride + y;
#ifdef __SSE2__
            // Four rounds of interleaving row i with row i + 8 turn a 16 x 16 block.
            __m128i block[16];
            __m128i mixed[16];
            for (int i = 0; i < 16; ++i)
                block[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * srcStride));
            for (int round = 0; round < 4; ++round) {
                for (int i = 0; i < 8; ++i) {
                    mixed[2 * i] = _mm_unpacklo_epi8(block[i], block[i + 8]);
                    mixed[2 * i + 1] = _mm_unpackhi_epi8(block[i], block[i + 8]);
                }
                std::copy(mixed, mixed + 16, block);
            }
            for (int i = 0; i < 16; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * dstStride), block[i]);
#else
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 16; ++j)
                    out[j * dstStride + i] = in[i * srcStride + j];
            }
#endif
        }
    }
}

} // namespace

void LabelConverter::shrinkDown(Plane& plane, const uint8_t* src, int srcStride, const Bytes& dst)
{
    const Taps& down = plane.down;
    for (int y = 0; y < plane.height; ++y) {
        const int count = down.count[size_t(y)];
        const uint8_t* first = src + qptrdiff(down.first[size_t(y)]) * srcStride;
        for (int k = 0; k < count; ++k)
            rows[size_t(k)] = first + qptrdiff(k) * srcStride;
        const uint16_t* weights = down.weights.data() + down.offset[size_t(y)];
        if (plane.halveAcross)
            shrinkRows<true>(rows.data(), count, weights, sums.data(), dst.row(y), plane.downWidth);
        else
            shrinkRows<false>(
                rows.data(), count, weights, sums.data(), dst.row(y), plane.downWidth);
    }
}

void LabelConverter::shrinkAcross(Plane& plane)
{
    // Turned on its side, a strip of rows is shrunk across by the same vector code that shrinks
    // down the rows; swscale's scaler, and any loop that gathers the samples of each output one
    // by one, cost several times as much.
    const Taps& across = plane.across;
    const int columns = roundUp(plane.downWidth, 16);
    const int outColumns = roundUp(plane.width, 16);
    const int allRows = roundUp(plane.height, 16);
    for (int y0 = 0; y0 < allRows; y0 += kStrip) {
        const int strip = std::min(kStrip, allRows - y0);
        turn(plane.downRows.row(y0), plane.downRows.stride, strip, columns, turned.row(0),
            turned.stride);
        for (int x = 0; x < plane.width; ++x) {
            const int count = across.count[size_t(x)];
            for (int k = 0; k < count; ++k)
                rows[size_t(k)] = turned.row(across.first[size_t(x)] + k);
            shrinkRows<false>(rows.data(), count, across.weights.data() + across.offset[size_t(x)],
                sums.data(), turnedShrunk.row(x), strip);
        }
        turn(turnedShrunk.row(0), turnedShrunk.stride, outColumns, strip, plane.out.row(y0),
            plane.out.stride);
    }
}

int LabelConverter::toRgb(const uint8_t* const planes[], const int strides[], const QSize& from,
    int format, const QSize& to, int imageHeight, QImage& image)
{
    const int outWidth = to.width();
    const int outHeight = to.height();
    scaler = sws_getCachedContext(scaler, from.width(), from.height(), AVPixelFormat(format),
        outWidth, outHeight, AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return -1;
    // Rows of whole 8-pixel groups: the unscaled converter leaves the last pixels of a row
    // unconverted when it has no room to write a whole group.
    const int stride = roundUp(outWidth, 8) * 4;
    auto* pixels = static_cast<uchar*>(av_malloc(size_t(stride) * size_t(outHeight + kSpareRows)));
    if (!pixels)
        return 0;
    // AV_PIX_FMT_RGB32 is the native-endian word 0xAARRGGBB with A = 255: Format_RGB32 exactly.
    QImage made(pixels, outWidth, imageHeight, stride, QImage::Format_RGB32, freePixels, pixels);
    if (made.isNull()) {
        av_free(pixels);
        return 0;
    }
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStrides[4] = {stride, 0, 0, 0};
    sws_scale(scaler, planes, strides, 0, from.height(), dst, dstStrides);
    image = made;
    return 0;
}

int LabelConverter::convert(const AVFrame* frame, const QSize& size, QImage& image)
{
    image = QImage();
    const QSize from(frame->width, frame->height);
    const bool shrinks
        = size != from && size.width() <= from.width() && size.height() <= from.height();
    if (!isPlanar420(frame->format) || !shrinks)
        return toRgb(frame->data, frame->linesize, from, frame->format, size, size.height(), image);
    if (!prepareAreaPath(frame, size))
        return 0;
    const uint8_t* shrunk[4] = {};
    int strides[4] = {};
    for (int i = 0; i < 3; ++i) {
        Plane& plane = planes[i];
        if (plane.across.first.empty()) {
            shrinkDown(plane, frame->data[i], frame->linesize[i], plane.out);
        } else {
            shrinkDown(plane, frame->data[i], frame->linesize[i], plane.downRows);
            shrinkAcross(plane);
        }
        shrunk[i] = plane.out.row(0);
        strides[i] = plane.out.stride;
    }
    // The unscaled converter takes an even number of rows (swscale's scaler would take the
    // others, at several times the cost): an odd height is given its last row twice.
    const int height = size.height();
    if (height % 2 != 0) {
        for (Plane& plane : planes)
            std::memcpy(plane.out.row(height), plane.out.row(height - 1), size_t(plane.width));
    }
    const QSize converted(size.width(), height + height % 2);
    const int format
        = frame->format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P;
    return toRgb(shrunk, strides, converted, format, converted, height, image);
}
