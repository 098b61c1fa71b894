#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <functional>

class QIODevice;

// The one reader of the channel frame (FrameFormat): two equal big-endian 32-bit lengths, then
// the payload. It takes bytes as they come in and never waits: a header is acted on only once
// all 8 of its bytes are buffered, a payload is assembled across reads, and a header whose two
// lengths differ or whose length is beyond the channel's maximum is refused and the input
// dropped as the channel does it. Each channel keeps its own log lines through the hooks.
class FrameReader
{
public:
    enum class BrokenHeader {
        // Everything buffered is dropped: the stream cannot be trusted any more.
        DrainInput,
        // Only the 8 bytes of a header whose lengths differ are dropped; the next 8 are read
        // as a header.
        SkipHeader,
    };

    enum class Status {
        // No whole header buffered, or the frame goes on beyond what is buffered.
        NeedMore,
        // A frame without payload.
        Empty,
        // A header was refused; the input was dropped as the channel asks.
        Broken,
        // A whole payload: payload() / takePayload().
        Frame,
        // A whole payload that the channel refused (hook `accept`) or had no memory for.
        Dropped,
        // The device failed; the frame in progress is forgotten.
        Failed,
    };

    // Log lines of a channel that words them its own way; an unset hook logs the shared line.
    struct Logs
    {
        std::function<void(qint64 got)> shortHeader;
        std::function<void(qint32 first, qint32 second)> mismatch;
        std::function<void(qint32 length)> outOfRange;
        // Every header read whole, before it is checked.
        std::function<void(const uchar* header)> header;
        // The length of a header that passed the checks (0: an empty frame).
        std::function<void(int length)> length;
        // The buffer grows: the largest length so far, the new one.
        std::function<void(int largest, int length)> grow;
        std::function<void(int length)> noMemory;
        // Whether a frame of this length is kept (false: its payload is read and dropped).
        std::function<bool(int length)> accept;
    };

    // `port` only names the channel in the shared log lines.
    explicit FrameReader(
        qint32 maxPayload, quint16 port = 0, BrokenHeader onBroken = BrokenHeader::DrainInput);

    void setLogs(Logs logs) { mLogs = std::move(logs); }
    void setPort(quint16 port) { mPort = port; }
    qint32 maxPayload() const { return mMaxPayload; }

    // Reads what `device` has buffered, up to the end of the next frame.
    Status read(QIODevice* device);

    // Only a header, for readers that take the payload themselves: the payload length, or 0
    // when no whole header is buffered (nothing read), the header was refused, or the frame is
    // empty.
    int readHeader(QIODevice* device);

    // A frame is being read (its header is in, its payload not yet whole).
    bool inFrame() const { return mLength > 0 && mMissing > 0; }
    // Length of the frame being read or just read, and the bytes of it still missing.
    int length() const { return mLength; }
    int missing() const { return mMissing; }
    // After Status::Frame: the payload, length() bytes, valid until the next read.
    const char* payload() const { return mBuffer.constData(); }
    // After Status::Frame: the payload itself; the next frame gets a buffer of its own.
    QByteArray takePayload();
    // Forgets the frame in progress, for a channel that drops its input.
    void reset();

private:
    void startFrame(int length);
    void dropInput(QIODevice* device);

    const qint32 mMaxPayload;
    quint16 mPort;
    const BrokenHeader mOnBroken;
    Logs mLogs;
    QByteArray mBuffer;
    int mLargest = 0;
    int mLength = 0;
    int mMissing = 0;
    bool mDropping = false;
    bool mComplete = false;
    bool mHeaderRefused = false;
};
