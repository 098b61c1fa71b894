#pragma once

#include <QHostAddress>
#include <QMetaType>
#include <QSharedPointer>
#include <QByteArray>
#include <cstdint>

// Exit code with which any part ends the event loop to make the entry loop rebuild the
// application object, the main window and every service.
constexpr int APP_REBOOT_CODE = -123456789;

// Packet buffers travel between objects and threads as shared byte arrays.
using PacketBuffer = QSharedPointer<QByteArray>;

Q_DECLARE_METATYPE(QSharedPointer<QByteArray>)
Q_DECLARE_METATYPE(QHostAddress)

// Registers the types carried by queued signals across threads. Idempotent.
void registerVexorinMetaTypes();

// Routes the protocol-buffer runtime's own messages (parse failures, UTF-8 complaints) into the
// program's log instead of stderr. Idempotent.
void installProtobufLogHandler();

// Makes the compiled-in resources (icons, animations, shaders) available; the resources live in
// the static library, so they are registered explicitly. Idempotent.
void initVexorinResources();

#include <atomic>

// Process-wide flags, read once per pass by the main window's constructor and read directly by
// the links and channels (some from their own threads).
extern std::atomic<bool> gIsEmulator; // true: ADB road; false: board road
extern std::atomic<bool> gUseOpenGL;  // OpenGL YUV surface instead of the plain label
extern std::atomic<bool> gP2pMode;    // the box works in Wi-Fi P2P mode
