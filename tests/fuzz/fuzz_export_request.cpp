// Feeds a module's bytes to the export server's request reader in pieces, as a socket hands
// them out, and checks every result against a plain model of the layout read from the whole
// stream at once: requests must come out whole, in order, from exactly their own bytes, a
// request over the limit must be reported and skipped, never buffered.
//
// Input layout:
//   byte 0      the request limit, an index into kLimits
//   byte 1      number of piece-size bytes that follow (0: everything in one piece), mod 16
//   n bytes     piece sizes minus one, used in turn
//   rest        the stream the module sent

#include "robot/ExportRequestReader.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

const quint32 kLimits[] = {0, 1, 7, 64, 1000, ExportProtocol::kMaxRequestLength};

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

quint32 bigEndian32(const uint8_t* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The stream read whole: what the reader must have produced by its end, and what it still owes.
QList<ExportRequestReader::Request> model(
    const uint8_t* stream, size_t size, quint32 limit, quint32* owed)
{
    QList<ExportRequestReader::Request> out;
    size_t at = 0;
    *owed = 0;
    while (size - at >= 4) {
        const quint32 length = bigEndian32(stream + at);
        at += 4;
        if (length == 0)
            continue;
        const size_t have = qMin<size_t>(length, size - at);
        if (length > limit)
            out.append({length, QByteArray(), true});
        else if (have == length)
            out.append({length, QByteArray(reinterpret_cast<const char*>(stream + at), int(length)),
                false});
        at += have;
        if (have < length) {
            *owed = quint32(length - have);
            break;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const quint32 limit = kLimits[data[0] % (sizeof kLimits / sizeof kLimits[0])];
    const size_t pieceCount = data[1] & 0x0f;
    size_t offset = 2;
    if (size < offset + pieceCount)
        return 0;
    const uint8_t* pieces = data + offset;
    offset += pieceCount;
    const uint8_t* stream = data + offset;
    const size_t streamSize = size - offset;

    ExportRequestReader reader(limit);
    QList<ExportRequestReader::Request> got;
    size_t fed = 0;
    size_t piece = 0;
    while (fed < streamSize) {
        size_t n = streamSize - fed;
        if (pieceCount > 0)
            n = qMin<size_t>(n, size_t(pieces[piece++ % pieceCount]) + 1);
        const QList<ExportRequestReader::Request> out
            = reader.feed(reinterpret_cast<const char*>(stream + fed), qint64(n));
        for (const ExportRequestReader::Request& r : out) {
            CHECK(r.length > 0);
            CHECK(r.skipped == (r.length > limit));
            CHECK(r.skipped ? r.payload.isEmpty() : r.payload.size() == int(r.length));
        }
        got += out;
        fed += n;
    }

    quint32 owed = 0;
    const QList<ExportRequestReader::Request> expected = model(stream, streamSize, limit, &owed);
    CHECK(got.size() == expected.size());
    for (int i = 0; i < got.size(); ++i) {
        CHECK(got[i].length == expected[i].length);
        CHECK(got[i].skipped == expected[i].skipped);
        CHECK(got[i].payload == expected[i].payload);
    }
    CHECK(reader.remaining() == owed);
    return 0;
}
