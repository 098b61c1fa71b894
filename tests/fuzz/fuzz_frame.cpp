// Feeds peer bytes to the frame reader the way a channel does: the stream arrives in pieces,
// and after each piece a reader loops header / payload reads, carrying a half-read payload
// over to the next piece. A plain model of the frame layout predicts every result, so a reader
// that loses, invents or misplaces bytes fails here, not only one that crashes.
//
// Input layout:
//   byte 0      the channel's payload limit, an index into kLimits
//   byte 1      bits 0-3: number of piece-size bytes that follow (0: everything in one piece)
//               bit 4: faulty device (reads fail from an offset on), bit 5: unbuffered device,
//               bits 6-7: most bytes one device read hands out, an index into kReadCaps
//   [2 bytes]   with bit 4: big-endian stream offset at which reads start failing
//   n bytes     piece sizes minus one, used in turn
//   rest        the stream the peer sent

#include "core/FrameFormat.h"

#include <QByteArray>
#include <QIODevice>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The real channel limits, plus small ones so that "too large" is reachable with short inputs.
const qint32 kLimits[] = {
    FrameFormat::kMaxCommandPayload,
    FrameFormat::kMaxVideoPayload,
    FrameFormat::kMaxAudioPayload,
    FrameFormat::kMaxTextPayload,
    FrameFormat::kMaxTouchPayload,
    FrameFormat::kMaxModulePayload,
    0,
    1,
    7,
    64,
    1000,
};

// A socket may hand out fewer bytes per read than it has; 8 keeps every header read whole.
const qint64 kReadCaps[] = {-1, 8, 11, 100};

constexpr quint16 kPort = 8001;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

quint32 bigEndian32(const uint8_t* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// A socket stand-in: bytes become readable only once they have "arrived". In faulty mode every
// read fails from a given stream offset on while bytesAvailable() still counts the bytes, the
// way a socket that errored out can still report a stale buffer.
class ArrivalDevice : public QIODevice
{
public:
    ArrivalDevice(qint64 failAt, qint64 readCap)
        : failAt(failAt)
        , readCap(readCap)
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
        if (readCap > 0)
            n = qMin(n, readCap);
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
    const qint64 readCap;
};

struct Run
{
    const uint8_t* stream;
    size_t arrived = 0; // bytes of the stream handed to the device so far
    size_t pos = 0; // bytes of the stream the reader has consumed, per the model
    qint32 limit;
    bool faulty;
    ArrivalDevice* device;

    // Frame in progress, carried across arrivals.
    qint32 expected = 0;
    QByteArray payload;
    qint32 have = 0;

    qint64 modelBuffered() const { return static_cast<qint64>(arrived - pos); }

    // Returns whether the reader should try another header in this arrival.
    bool readHeader()
    {
        const qint64 before = device->bytesAvailable();
        const int n = FrameFormat::readHeader(device, kPort, limit);
        const qint64 after = device->bytesAvailable();
        CHECK(n >= 0 && n <= limit);
        CHECK(after <= before);

        if (!faulty) {
            CHECK(before == modelBuffered());
            qint32 want = 0;
            if (before >= FrameFormat::kHeaderSize) {
                const quint32 first = bigEndian32(stream + pos);
                const quint32 second = bigEndian32(stream + pos + 4);
                const qint32 length = static_cast<qint32>(first);
                if (first == second && length >= 0 && length <= limit) {
                    want = length;
                    pos += FrameFormat::kHeaderSize;
                } else {
                    pos = arrived; // broken header: all buffered input is dropped
                }
            }
            CHECK(n == want);
            CHECK(after == modelBuffered());
        }

        if (n > 0) {
            // Sized from the peer's header: safe only because n was checked against the limit.
            expected = n;
            payload = QByteArray(n, Qt::Uninitialized);
            have = 0;
            return true;
        }
        // Nothing consumed (partial header, or a device that fails) means wait for more bytes.
        return after != before && after >= FrameFormat::kHeaderSize;
    }

    // Returns whether the frame completed, so the reader may go on with the next header.
    bool readPayload()
    {
        const int ask = expected - have;
        const qint64 before = device->bytesAvailable();
        const int got = FrameFormat::readAvailable(device, payload.data() + have, ask);
        CHECK(got >= -1 && got <= ask);

        if (!faulty) {
            CHECK(got == qMin<qint64>(ask, modelBuffered()));
            CHECK(memcmp(payload.constData() + have, stream + pos, static_cast<size_t>(got)) == 0);
            pos += static_cast<size_t>(got);
            CHECK(device->bytesAvailable() == before - got);
        }

        if (got < 0) {
            expected = 0; // the channel abandons the frame on a read error
            return false;
        }
        have += got;
        if (have < expected)
            return false;
        checkEncode();
        expected = 0;
        return true;
    }

    // The frame a sender would build for this payload, checked against the layout byte by byte.
    void checkEncode()
    {
        const QByteArray frame = FrameFormat::encode(payload);
        CHECK(frame.size() == FrameFormat::kHeaderSize + payload.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
        CHECK(bigEndian32(bytes) == static_cast<quint32>(payload.size()));
        CHECK(bigEndian32(bytes + 4) == static_cast<quint32>(payload.size()));
        CHECK(memcmp(frame.constData() + FrameFormat::kHeaderSize, payload.constData(),
                  static_cast<size_t>(payload.size()))
            == 0);
    }

    void onArrival()
    {
        for (;;) {
            if (expected == 0 && !readHeader())
                return;
            if (expected > 0 && !readPayload())
                return;
        }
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
    const bool faulty = data[1] & 0x10;
    const bool unbuffered = data[1] & 0x20;
    const qint64 readCap = kReadCaps[data[1] >> 6];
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

    ArrivalDevice device(failAt, readCap);
    device.open(unbuffered ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly);

    Run run;
    run.stream = data + offset;
    run.limit = limit;
    run.faulty = faulty;
    run.device = &device;

    const size_t streamSize = size - offset;
    size_t piece = 0;
    while (run.arrived < streamSize) {
        size_t n = streamSize - run.arrived;
        if (pieceCount > 0)
            n = qMin<size_t>(n, size_t(pieces[piece++ % pieceCount]) + 1);
        device.arrive(run.stream + run.arrived, n);
        run.arrived += n;
        run.onArrival();
    }
    return 0;
}
