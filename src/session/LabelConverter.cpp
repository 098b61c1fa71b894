#include "session/LabelConverter.h"

#include <algorithm>
#include <cstring>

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
    av_frame_free(&shrunk);
    keyFormat = -1;
    keyFrom = QSize();
    keyTo = QSize();
}

LabelConverter::Taps LabelConverter::areaTaps(int from, int to, int total)
{
    // Output i covers [i * from / to, (i + 1) * from / to) of the input; worked in units of
    // 1 / to of an input sample, so every bound is a whole number.
    Taps taps;
    taps.first.reserve(size_t(to));
    taps.count.reserve(size_t(to));
    taps.offset.reserve(size_t(to));
    std::vector<int> weights;
    for (int i = 0; i < to; ++i) {
        const qint64 begin = qint64(i) * from;
        const qint64 end = qint64(i + 1) * from;
        const int firstSample = int(begin / to);
        const int endSample = int((end + to - 1) / to);
        weights.clear();
        int sum = 0;
        int largest = 0;
        for (int k = firstSample; k < endSample; ++k) {
            const qint64 covered
                = std::min(end, qint64(k + 1) * to) - std::max(begin, qint64(k) * to);
            weights.push_back(int(covered * total / from));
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

bool LabelConverter::prepareAreaPath(const AVFrame* frame, const QSize& size)
{
    const QSize from(frame->width, frame->height);
    if (shrunk && keyFormat == frame->format && keyFrom == from && keyTo == size)
        return true;
    av_frame_free(&shrunk);
    keyFormat = -1;
    shrunk = av_frame_alloc();
    if (!shrunk)
        return false;
    shrunk->format = frame->format;
    shrunk->width = size.width();
    shrunk->height = size.height();
    if (av_frame_get_buffer(shrunk, 0) < 0) {
        av_frame_free(&shrunk);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // Chroma planes are half the luma size, rounded up.
        const auto side = [i](int luma) { return i == 0 ? luma : (luma + 1) / 2; };
        Plane& plane = planes[i];
        plane.toWidth = side(size.width());
        plane.halveAcross = plane.toWidth != side(from.width());
        // Summed across in pairs, the rows' weights go to 128 so that sums still fit 16 bits.
        plane.down
            = areaTaps(side(from.height()), side(size.height()), plane.halveAcross ? 128 : 256);
        plane.sums.assign(size_t(plane.toWidth), 0);
        size_t most = 0;
        for (const int count : plane.down.count)
            most = std::max(most, size_t(count));
        plane.rows.assign(most, nullptr);
    }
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

} // namespace

void LabelConverter::shrinkPlane(
    Plane& plane, const uint8_t* src, int srcStride, uint8_t* dst, int dstStride)
{
    const Taps& down = plane.down;
    std::vector<const uint8_t*>& rows = plane.rows;
    const int outRows = int(down.first.size());
    for (int y = 0; y < outRows; ++y) {
        const int count = down.count[size_t(y)];
        const uint8_t* first = src + qptrdiff(down.first[size_t(y)]) * srcStride;
        for (int k = 0; k < count; ++k)
            rows[size_t(k)] = first + qptrdiff(k) * srcStride;
        const uint16_t* weights = down.weights.data() + down.offset[size_t(y)];
        uint8_t* out = dst + qptrdiff(y) * dstStride;
        if (plane.halveAcross)
            shrinkRows<true>(rows.data(), count, weights, plane.sums.data(), out, plane.toWidth);
        else
            shrinkRows<false>(rows.data(), count, weights, plane.sums.data(), out, plane.toWidth);
    }
}

int LabelConverter::toRgb(const uint8_t* const planes[], const int strides[], int width, int height,
    int format, const QSize& out, QImage& image)
{
    const int outWidth = out.width();
    const int outHeight = out.height();
    scaler = sws_getCachedContext(scaler, width, height, AVPixelFormat(format), outWidth, outHeight,
        AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return -1;
    // Rows of whole 8-pixel groups: the unscaled converter leaves the last pixels of a row
    // unconverted when it has no room to write a whole group.
    const int stride = (outWidth + 7) / 8 * 32;
    auto* pixels = static_cast<uchar*>(av_malloc(size_t(stride) * size_t(outHeight + kSpareRows)));
    if (!pixels)
        return 0;
    // AV_PIX_FMT_RGB32 is the native-endian word 0xAARRGGBB with A = 255: Format_RGB32 exactly.
    QImage made(pixels, outWidth, outHeight, stride, QImage::Format_RGB32, freePixels, pixels);
    if (made.isNull()) {
        av_free(pixels);
        return 0;
    }
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStrides[4] = {stride, 0, 0, 0};
    sws_scale(scaler, planes, strides, 0, height, dst, dstStrides);
    image = made;
    return 0;
}

int LabelConverter::convert(const AVFrame* frame, const QSize& size, QImage& image)
{
    const int width = size.width();
    const int height = size.height();
    image = QImage();
    const bool sameSize = width == frame->width && height == frame->height;
    const bool areaPath = isPlanar420(frame->format) && !sameSize && height <= frame->height
        && (width == frame->width || width * 2 == frame->width)
        // Chroma is halved with luma, so it must be even too.
        && (width == frame->width || frame->width % 4 == 0);
    if (areaPath) {
        if (!prepareAreaPath(frame, size))
            return 0;
        for (int i = 0; i < 3; ++i)
            shrinkPlane(planes[i], frame->data[i], frame->linesize[i], shrunk->data[i],
                shrunk->linesize[i]);
        return toRgb(shrunk->data, shrunk->linesize, width, height, frame->format, size, image);
    }
    return toRgb(
        frame->data, frame->linesize, frame->width, frame->height, frame->format, size, image);
}
