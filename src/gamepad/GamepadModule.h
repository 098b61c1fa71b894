#pragma once

#include <QByteArray>
#include <QtEndian>

// Layout constants of one game-pad module record as the phone stores it: 260 bytes, little
// endian. A game-pad file is any number of these records back to back, with no header.
namespace GamepadModule {

constexpr int kSize = 260;
constexpr quint32 kMagic = 0x1ADF0A58; // GAMEPAD_MODULE_MAGIC, the record's first word
constexpr quint32 kHeaderValue = 272; // written on save, never checked on receipt

// True when the record starting at `record` (at least kSize bytes) carries the magic number.
inline bool isValidModule(const char* record)
{
    return qFromLittleEndian<quint32>(record) == kMagic;
}

} // namespace GamepadModule
