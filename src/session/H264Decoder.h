#pragma once

#include "session/LabelConverter.h"
#include "session/YuvFrame.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSize>
#include <QVector>
#include <atomic>
#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Turns the H.264 data of each video packet into a picture and hands it out as YUV 4:2:0 planes
// (OpenGL surface; the decoder's own picture, shared rather than copied) or as an xRGB image in
// the raster paint engine's own format (plain label). Keeps a copy of the newest picture while
// raw-frame users want one and converts it on request.
//
// Threads: created on the GUI thread; init, createDecoder, decoding and reset run on the video
// thread; sizes, rotation and the copy switch are set from the GUI thread; emitRawImage runs in
// whichever thread asks for a still.
class H264Decoder : public QObject
{
    Q_OBJECT
public:
    // Pictures larger than this on either side are not handed out: no phone screen comes near
    // it, and the hand-out buffers are sized from it.
    static constexpr int kMaxPictureSide = 8192;

    H264Decoder();
    ~H264Decoder() override;

    int init();
    void reset();
    void releaseCodec();
    int createDecoder(bool useHEVC, bool useHw);
    bool isSupportHevc() const { return false; }

    void setSourceSize(int width, int height);
    void setDestinationSize(int width, int height);
    void getVideoSize(int* width, int* height);
    QPair<int, int> getOutputSize();
    void setRotation(int rotation);
    void setCopyEnabled(bool enabled);

    // Decodes one packet's H.264 data (Annex B). 0 on success or when there is nothing to show,
    // negative on a failure that needs the encoder restarted.
    int updateDecodeDataSlot(const uint8_t* data, int length, bool noOutput);
    // True when the packet's H.264 data (Annex B) carries a sequence parameter set, which every
    // stream the phone starts opens with: a new decoder can decode nothing before it.
    static bool hasSequenceParameterSet(const uint8_t* data, int length);

    // Converts the newest kept picture to a square RGBA image and emits sendRawImage, in the
    // calling thread. Nothing is emitted before a picture was kept.
    void emitRawImage();

    // Codec time of each picture decoded since the last call, in microseconds, oldest first (at
    // most the last kKeptDecodeTimes). Stream statistics; any thread.
    static constexpr int kKeptDecodeTimes = 4096;
    QVector<int> takeDecodeTimes();

signals:
    void sendImage(QImage image);
    // The frame keeps the decoder's picture alive on its own; the decoder goes on with buffers
    // of its own pool and never writes into a picture it handed out.
    void sendYuv(const YuvFrame& frame);
    void sendRawImage(QImage image, uint imgWidth, uint imgHeight);
    void emitOpenGlUpdate();

private:
    int decode(const uint8_t* data, int length, bool noOutput);
    int handOut(const AVFrame* frame);
    int handOutYuv(const AVFrame* frame);
    int handOutImage(const AVFrame* frame);
    void keepFrameCopy(const AVFrame* frame);
    void recordDecodeTime(int micros);
    QSize sourceSize() const;
    QSize destinationSize() const;

    std::atomic<bool> copyEnabled {false};
    int firstPictureCounter = 0;
    // Sizes are written by the GUI thread and read once per picture by the video thread; the
    // lock keeps each pair whole.
    mutable QMutex sizeMutex;
    int srcWidth = 0;
    int srcHeight = 0;
    int dstWidth = 0;
    int dstHeight = 0;
    std::atomic<int> mRotation {0};

    AVCodecContext* codecCtx = nullptr;
    AVFormatContext* pFormatCtx = nullptr;
    AVFrame* pFrame = nullptr;
    AVPacket* packet = nullptr;
    bool mUseHwDecode = false;

    // Reused between pictures.
    SwsContext* outputScaler = nullptr;
    LabelConverter labelConverter;

    QMutex copyMutex;
    QMutex decodeMutex;
    QMutex timingMutex;
    QVector<int> decodeTimes;
    AVFrame* keptFrame = nullptr;
};
