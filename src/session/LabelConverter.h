#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

// Makes the plain label's image of each decoded picture: 32-bit xRGB (QImage::Format_RGB32),
// the format Qt's raster paint engine keeps, so the window turns it into a pixmap without
// converting it once more.
//
// A picture that keeps its width or is halved across, and keeps or loses height (a label at the
// phone's width or at half of it), is averaged in its YUV planes over the area each label pixel
// covers and then converted at its final size by swscale's unscaled converter, which costs a
// fraction of swscale's scaler. Every other size, and every other pixel format, goes through
// swscale's scaler.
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
    // How a line of `from` samples is shrunk to `to` by area: for each output, the first source
    // sample it covers, how many it covers, and their shares of it, which add up to `total`.
    struct Taps
    {
        std::vector<int> first;
        std::vector<int> count;
        std::vector<int> offset; // into weights
        std::vector<uint16_t> weights;
    };
    static Taps areaTaps(int from, int to, int total);

    // One plane's way from the decoder's size to the label's.
    struct Plane
    {
        int toWidth = 0;
        bool halveAcross = false;
        Taps down;
        std::vector<uint16_t> sums;
        std::vector<const uint8_t*> rows;
    };

    bool prepareAreaPath(const AVFrame* frame, const QSize& size);
    void shrinkPlane(Plane& plane, const uint8_t* src, int srcStride, uint8_t* dst, int dstStride);
    int toRgb(const uint8_t* const planes[], const int strides[], int width, int height, int format,
        const QSize& out, QImage& image);

    SwsContext* scaler = nullptr;
    // The shrunk YUV picture of the area path, and the key it was made for.
    AVFrame* shrunk = nullptr;
    int keyFormat = -1;
    QSize keyFrom;
    QSize keyTo;
    Plane planes[3];
};
