// Feeds peer bytes to FrameReader, the one frame reader of every channel and the box link, the
// way a socket hands them over: in pieces, with the reader asked again after each piece until
// it needs more. A plain model of the frame layout predicts every status and payload, for both
// ways of dropping a broken header, so a reader that loses, invents or misplaces bytes fails
// here, not only one that crashes.
//
// Input layout:
//   byte 0      the channel's payload limit, an index into kLimits
//   byte 1      bits 0-3: number of piece-size bytes that follow (0: everything in one piece)
//               bit 4: a header with unequal lengths skips only its 8 bytes (the box link)
//               bit 5: the channel refuses payloads shorter than 2 bytes (read and dropped)
//               bit 6: faulty device (reads fail from an offset on), bit 7: unbuffered device
//   [2 bytes]   with bit 6: big-endian stream offset at which reads start failing
//   n bytes     piece sizes minus one, used in turn
//   rest        the stream the peer sent

#include "core/FrameFormat.h"
#include "core/FrameReader.h"

#include <QByteArray>
#include <QIODevice>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const qint32 kLimits[] = {
    FrameFormat::kMaxCommandPayload,
    FrameFormat::kMaxVideoPayload,
    FrameFormat::kMaxAudioPayload,
    FrameFormat::kMaxTextPayload,
    0,
    1,
    7,
    64,
    1000,
};

constexpr int kMinLength = 2;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

quint32 bigEndian32(const uint8_t* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// A socket stand-in: bytes become readable only once they have "arrived"; in faulty mode every
// read fails from a given stream offset on.
class ArrivalDevice : public QIODevice
{
public:
    explicit ArrivalDevice(qint64 failAt)
        : failAt(failAt)
    { }

    void arrive(const uint8_t* data, size_t size)
    {
        pending.append(reinterpret_cast<const char*>(data), static_cast<int>(size));
    }

    bool isSequential() const override { return true; }

    qint64 bytesAvailable() const override
    {
        return (pending.size() - readPos) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 n = qMin<qint64>(maxSize, pending.size() - readPos);
        if (failAt >= 0) {
            if (delivered >= failAt)
                return -1;
            n = qMin(n, failAt - delivered);
        }
        memcpy(data, pending.constData() + readPos, static_cast<size_t>(n));
        readPos += static_cast<int>(n);
        delivered += n;
        return n;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray pending;
    int readPos = 0;
    qint64 delivered = 0;
    const qint64 failAt;
};

// What the reader must report, worked out from the stream alone.
struct Model
{
    const uint8_t* stream;
    size_t arrived = 0;
    size_t pos = 0;
    qint32 limit;
    bool skipHeader;
    bool refuseShort;
    // Frame in progress.
    qint64 length = -1;
    size_t start = 0;

    // The next status after the bytes so far, and for a frame where its payload starts.
    FrameReader::Status next(size_t* payloadAt, qint64* payloadLength)
    {
        if (length < 0) {
            if (arrived - pos < size_t(FrameFormat::kHeaderSize))
                return FrameReader::Status::NeedMore;
            const quint32 first = bigEndian32(stream + pos);
            const quint32 second = bigEndian32(stream + pos + 4);
            const qint32 value = static_cast<qint32>(first);
            if (first != second) {
                pos = skipHeader ? pos + FrameFormat::kHeaderSize : arrived;
                return FrameReader::Status::Broken;
            }
            if (value < 0 || value > limit) {
                pos = arrived;
                return FrameReader::Status::Broken;
            }
            pos += FrameFormat::kHeaderSize;
            if (value == 0)
                return FrameReader::Status::Empty;
            length = value;
            start = pos;
        }
        const size_t end = start + size_t(length);
        if (arrived < end) {
            pos = arrived;
            return FrameReader::Status::NeedMore;
        }
        pos = end;
        *payloadAt = start;
        *payloadLength = length;
        const bool refused = refuseShort && length < kMinLength;
        length = -1;
        return refused ? FrameReader::Status::Dropped : FrameReader::Status::Frame;
    }
};

void silentMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every broken header logs a line; thousands per second would drown the fuzzer's output.
    qInstallMessageHandler(silentMessageHandler);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const qint32 limit = kLimits[data[0] % (sizeof kLimits / sizeof kLimits[0])];
    const size_t pieceCount = data[1] & 0x0f;
    const bool skipHeader = data[1] & 0x10;
    const bool refuseShort = data[1] & 0x20;
    const bool faulty = data[1] & 0x40;
    const bool unbuffered = data[1] & 0x80;
    size_t offset = 2;

    qint64 failAt = -1;
    if (faulty) {
        if (size < offset + 2)
            return 0;
        failAt = (qint64(data[offset]) << 8) | data[offset + 1];
        offset += 2;
    }
    if (size < offset + pieceCount)
        return 0;
    const uint8_t* pieces = data + offset;
    offset += pieceCount;

    ArrivalDevice device(failAt);
    device.open(unbuffered ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly);
    FrameReader reader(limit, 8000,
        skipHeader ? FrameReader::BrokenHeader::SkipHeader : FrameReader::BrokenHeader::DrainInput);
    if (refuseShort) {
        FrameReader::Logs logs;
        logs.accept = [](int length) { return length >= kMinLength; };
        reader.setLogs(std::move(logs));
    }

    Model model;
    model.stream = data + offset;
    model.limit = limit;
    model.skipHeader = skipHeader;
    model.refuseShort = refuseShort;

    const size_t streamSize = size - offset;
    size_t piece = 0;
    while (model.arrived < streamSize) {
        size_t n = streamSize - model.arrived;
        if (pieceCount > 0)
            n = qMin<size_t>(n, size_t(pieces[piece++ % pieceCount]) + 1);
        device.arrive(model.stream + model.arrived, n);
        model.arrived += n;
        for (;;) {
            const qint64 before = device.bytesAvailable();
            const FrameReader::Status status = reader.read(&device);
            CHECK(reader.length() >= 0 && reader.length() <= limit);
            CHECK(reader.missing() >= 0 && reader.missing() <= reader.length());
            if (faulty) {
                // Only the reader's own soundness: no model of a device that fails midway.
                if (status == FrameReader::Status::Frame)
                    CHECK(reader.takePayload().size() == reader.length());
                // A failing device may go on reporting bytes it never hands out: a call that took
                // nothing waits for the next piece, as a channel waits for the next readyRead.
                if (status == FrameReader::Status::NeedMore || status == FrameReader::Status::Failed
                    || device.bytesAvailable() == before)
                    break;
                continue;
            }
            size_t at = 0;
            qint64 length = 0;
            const FrameReader::Status expected = model.next(&at, &length);
            CHECK(status == expected);
            CHECK(device.bytesAvailable() == qint64(model.arrived - model.pos));
            if (status == FrameReader::Status::Frame) {
                CHECK(reader.length() == length);
                CHECK(memcmp(reader.payload(), model.stream + at, size_t(length)) == 0);
                if (at % 2 == 0) {
                    const QByteArray taken = reader.takePayload();
                    CHECK(taken.size() == length);
                    CHECK(memcmp(taken.constData(), model.stream + at, size_t(length)) == 0);
                }
            }
            if (status == FrameReader::Status::NeedMore)
                break;
        }
    }
    return 0;
}
