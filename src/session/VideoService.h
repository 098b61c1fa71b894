#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaMethod>
#include <QPair>
#include <QSize>
#include <QThread>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>

class DispatchService;
class H264Decoder;
class QImage;
class FrameReader;
class VideoSocket;
class YuvFrame;

enum VideoState {
    VIDEO_STATE_INIT = 0, // the decoder is (re)created on the next pass
    VIDEO_STATE_PAUSED = 1, // packets are decoded, no picture is handed out
    VIDEO_STATE_RUNNING = 2, // packets are decoded and every picture is handed out
    VIDEO_STATE_DISCARD = 3, // everything that arrives is read and dropped
    VIDEO_STATE_RESET = 4, // the decoder is reset and the input dropped on the next pass
};

// The video channel's thread: reads framed packets, decodes them and hands the pictures to the
// main window. Also the facade through which the command channel restarts the decoder, the main
// window sets sizes and rotation, and the raw-frame dispatch asks for stills.
//
// Threads: run() owns the socket, the receive buffer and all decoding. Every other operation is
// called from the GUI thread (requestRawImage from any thread). The state and all words shared
// with the video thread are atomic.
class VideoService : public QThread
{
    Q_OBJECT
public:
    VideoService();
    ~VideoService() override;

    void init(QObject* window, const QHostAddress& address, quint16 port);
    void setDisplaySize(int width, int height);
    QPair<int, int> getDisplaySize() const
    {
        return qMakePair(mDisplayWidth.load(), mDisplayHeight.load());
    }
    void pauseOutput();
    void resumeOutput();
    // Pictures are always decoded in software, so the preferences never offer hardware
    // decoding as a choice that would change nothing.
    bool isHwDecodeAvailable() const { return false; }

    // Command channel and main window.
    void setSourceSize(int w, int h);
    void getSourceSize(int* w, int* h);
    void setRotation(int rotation, int videoRotation);
    int getVideoRotation() const;
    void getVideoSize(int* w, int* h);
    QSize getOutputSize();
    bool resetDecoder();
    bool isResetting() const;
    void stopDecoder();
    void setPhoneSupportHevc(bool support);
    bool useHevc() const;

    // Raw-frame dispatch.
    void enableCopy();
    void disableCopy();
    void requestRawImage();
    void connectRawImage(DispatchService* dispatch);

    // Stops the decode thread without waiting for it: the registry then hands the service to
    // deferred deletion, whose destructor waits. A picture hand-over that the GUI thread has not
    // started yet is abandoned, so neither side waits for the other.
    void release();

    int state() const { return mState.load(); }
    // Codec time of each picture decoded since the last call, in microseconds, oldest first.
    QVector<int> takeDecodeTimes();
    // True while the video thread waits for the GUI thread to take a picture.
    bool isHandingOver() const { return mHandingOver.load(); }

    // Count of video services destroyed in this process (watched by the restart tests).
    static int destroyedCount();

signals:
    void emitResetCodec();

protected:
    void run() override;

private:
    struct ImageMailbox;

    bool waitForConnection(VideoSocket* socket);
    void receiveLoop(VideoSocket* socket);
    void actOnState(VideoSocket* socket, FrameReader& reader);
    int decodeFrame(const uint8_t* data, int length);
    // False for a packet that comes before the stream's parameter sets (it is dropped).
    bool startsOrContinuesStream(const uint8_t* data, int length);
    void initDecoder();
    void pauseInterruptibly(int msecs);
    bool handOverAborted() const;
    void deliverYuv(const YuvFrame& frame);
    void deliverImage(const QImage& image);

    std::atomic<int> mCopyCount {0};
    std::atomic<int> mSourceWidth {0};
    std::atomic<int> mSourceHeight {0};
    std::atomic<int> mDisplayWidth {0};
    std::atomic<int> mDisplayHeight {0};
    std::atomic<int> mRotation {0};
    std::atomic<int> mVideoRotation {0};
    std::atomic<bool> mPhoneSupportHevc {false};
    H264Decoder* mDecoder = nullptr;
    // False once the thread has torn the decoder down: the size queries then answer 0.
    std::atomic<bool> mDecoderActive {true};
    std::atomic<int> mState {VIDEO_STATE_INIT};
    QHostAddress mAddress;
    quint16 mPort = 0;

    // Video thread only.
    // Set when a decoder is created: packets wait for the stream's parameter sets.
    bool mAwaitParameterSets = true;
    int mDroppedBeforeParameterSets = 0;
    int mFpsCount = 0;
    qint64 mFpsWindowStart = 0;
    qint64 mBaseTimestamp = -1;
    QElapsedTimer mClock;

    // The hand-over to the main window. The window outlives every post: release() stops them
    // before the window goes (see the lock in the implementation).
    QObject* mWindow = nullptr;
    QMetaMethod mYuvSlot;
    QMetaMethod mImageSlot;
    std::atomic<bool> mAbort {false};
    std::atomic<bool> mHandingOver {false};
    std::shared_ptr<ImageMailbox> mImageMailbox;
};
