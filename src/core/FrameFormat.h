#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// The frame of every channel: the payload length as an unsigned big-endian 32-bit number,
// written twice, then the payload.
namespace FrameFormat {

constexpr int kHeaderSize = 8;

// Largest payload each channel accepts from its peer. A longer (or negative) length is
// handled like a broken header: logged, input drained, no payload read.
constexpr qint32 kMaxCommandPayload = 8 * 1024 * 1024;
constexpr qint32 kMaxVideoPayload = 16 * 1024 * 1024;
constexpr qint32 kMaxAudioPayload = 1024 * 1024;
constexpr qint32 kMaxTextPayload = 64 * 1024;
constexpr qint32 kMaxTouchPayload = 64 * 1024;
constexpr qint32 kMaxModulePayload = 16 * 1024 * 1024;

// One buffer holding header and payload, so the frame goes out in a single write.
QByteArray encode(const QByteArray& payload);

// Reads the next frame header from `device`. Returns the payload length, or 0 when no complete
// header is buffered yet (nothing consumed), when the header was broken (everything buffered
// dropped), or when the frame is empty. `port` only names the channel in log lines.
int readHeader(QIODevice* device, quint16 port, qint32 maxPayload);

// Reads and drops everything `device` has buffered.
void drain(QIODevice* device);

// Reads up to `count` bytes of what is buffered, never waiting. Returns the bytes read or -1.
int readAvailable(QIODevice* device, char* buffer, int count);

} // namespace FrameFormat
