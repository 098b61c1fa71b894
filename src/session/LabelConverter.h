#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <vector>

struct AVFrame;
struct SwsContext;

// Makes the plain label's image of each decoded picture: 32-bit xRGB (QImage::Format_RGB32),
// the format Qt's raster paint engine keeps, so the window turns it into a pixmap without
// converting it once more.
//
// A picture the label shows smaller is averaged in its YUV planes over the area each label pixel
// covers, down the rows first (halving across in the same pass while the picture stays at least
// twice as wide as the label) and then across, into 4:2:2 planes at the label's size (a colour
// sample for every label row and every two label columns), which swscale's unscaled converter
// turns into xRGB at a fraction of the cost of swscale's scaler. The picture's own size goes
// straight to the unscaled converter; a larger label, and every other pixel format, goes
// through swscale's scaler.
//
// Video thread only; the images it hands out own their pixels.
class LabelConverter
{
public:
    LabelConverter() = default;
    ~LabelConverter();
    LabelConverter(const LabelConverter&) = delete;
    LabelConverter& operator=(const LabelConverter&) = delete;

    // The picture at `size` into `image`. -1 when swscale has no converter for it; 0 otherwise,
    // with a null image when there was no memory.
    int convert(const AVFrame* frame, const QSize& size, QImage& image);
    // Frees the converters and the work buffers (the next picture makes them again).
    void reset();

private:
    // How a line of `from` samples is shrunk to `to` by area, at the ratio scaleFrom / scaleTo:
    // for each output, the first source sample it covers, how many it covers, and their shares
    // of it, which add up to `total`.
    struct Taps
    {
        std::vector<int> first;
        std::vector<int> count;
        std::vector<int> offset; // into weights
        std::vector<uint16_t> weights;
    };
    static Taps areaTaps(int from, int to, int total, int scaleFrom, int scaleTo);

    struct FreeBytes
    {
        void operator()(uint8_t* bytes) const;
    };
    // Bytes in rows, with room for whole 16 x 16 blocks, which the turning reads and writes.
    struct Bytes
    {
        int stride = 0;
        std::unique_ptr<uint8_t, FreeBytes> data;
        bool allocate(int width, int height);
        uint8_t* row(int y) const { return data.get() + qptrdiff(y) * stride; }
    };

    // One plane's way from the decoder's size to the label's.
    struct Plane
    {
        int width = 0; // at the label's size
        int height = 0;
        int downWidth = 0; // after the pass down the rows
        bool halveAcross = false;
        Taps down;
        Taps across; // empty when the pass down reaches the label's width
        Bytes downRows; // the pass down's rows, when the pass across follows
        Bytes out;
    };

    bool prepareAreaPath(const AVFrame* frame, const QSize& size);
    void shrinkDown(Plane& plane, const uint8_t* src, int srcStride, const Bytes& dst);
    void shrinkAcross(Plane& plane);
    // Converts (and scales, unless the sizes are equal) a `from` picture to a `to` one, of
    // which the image shows the first `imageHeight` rows.
    int toRgb(const uint8_t* const planes[], const int strides[], const QSize& from, int format,
        const QSize& to, int imageHeight, QImage& image);

    SwsContext* scaler = nullptr;
    // The area path's planes, and the key they were made for.
    int keyFormat = -1;
    QSize keyFrom;
    QSize keyTo;
    Plane planes[3];
    // Shared by all planes: sums of a row, the rows being summed, and a strip of rows turned on
    // its side before and after its pass across.
    std::vector<uint16_t> sums;
    std::vector<const uint8_t*> rows;
    Bytes turned;
    Bytes turnedShrunk;
};
