/*
 * Builds channel frames and moves buffered bytes off a QIODevice without keeping any state between
 * calls. Header parsing goes to a temporary FrameReader, which in turn uses the drain and bounded
 * read here for its own input.
 */
#include "core/FrameFormat.h"

#include "core/FrameReader.h"

#include <QIODevice>
#include <QtEndian>

namespace FrameFormat {

QByteArray encode(const QByteArray& payload)
{
    const quint32 n = static_cast<quint32>(payload.size());
    // Uninitialized is fine because every byte is written below: a 5-byte payload gives 13 bytes,
    // 00 00 00 05 twice and then the payload.
    QByteArray frame(kHeaderSize + payload.size(), Qt::Uninitialized);
    qToBigEndian<quint32>(n, frame.data());
    qToBigEndian<quint32>(n, frame.data() + 4);
    if (!payload.isEmpty())
        memcpy(frame.data() + kHeaderSize, payload.constData(), static_cast<size_t>(payload.size()));
    return frame;
}

void drain(QIODevice* device)
{
    char scratch[4096];
    while (device->bytesAvailable() > 0) {
        // A failed read has to end the loop, as bytesAvailable() may stay above zero.
        if (device->read(scratch, sizeof scratch) <= 0)
            break;
    }
}

int readHeader(QIODevice* device, quint16 port, qint32 maxPayload)
{
    FrameReader reader(maxPayload, port);
    return reader.readHeader(device);
}

int readAvailable(QIODevice* device, char* buffer, int count)
{
    int total = 0;
    while (total < count) {
        const qint64 got = device->read(buffer + total, count - total);
        if (got < 0) {
            qCritical("socket get error %lld", static_cast<long long>(got));
            return -1;
        }
        if (got == 0)
            break;
        total += static_cast<int>(got);
    }
    return total;
}

} // namespace FrameFormat
