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

// Registers the types carried by queued signals across threads. Idempotent.
void registerVexorinMetaTypes();

// Makes the compiled-in resources (icons, animations, shaders) available; the resources live in
// the static library, so they are registered explicitly. Idempotent.
void initVexorinResources();
