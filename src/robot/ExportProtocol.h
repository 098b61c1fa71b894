#pragma once

#include <QByteArray>
#include <QtGlobal>

// Wire constants of the frame export server (modules on this PC ask it for screen frames) and
// of the module client.
//
//   server -> module, once on accepting:  "Vexorin connect: " "Welcome to Vexorin!" (raw text)
//   module -> server, per request:        [length: u32 big-endian][payload: length bytes]
//   server -> module, per served request: [length: u32 big-endian][PNG file]
// The module client announces itself with "Vexorin connect: " and its name in a channel frame.
namespace ExportProtocol {

// The server listens on 127.0.0.1 only.
constexpr quint16 EXPORT_SERVER_PORT = 14241;
inline const QByteArray kConnectPrefix = QByteArrayLiteral("Vexorin connect: ");
inline const QByteArray kWelcome = QByteArrayLiteral("Welcome to Vexorin!");
constexpr int kLengthSize = 4;
// A request's payload is only logged: a longer request is skipped without being buffered.
constexpr quint32 kMaxRequestLength = 64 * 1024;
// Frames wait while a module leaves this much of its earlier frames unread.
constexpr qint64 kMaxUnsentBytes = 32 * 1024 * 1024;

} // namespace ExportProtocol
