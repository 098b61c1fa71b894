/*
 * Holds the process-wide mode flags and the one-time start-up steps; protobuf's messages are
 * passed on to qWarning or qInfo, so they reach whichever Qt message handler is installed.
 */
#include "core/Global.h"

#include <google/protobuf/stubs/logging.h>

void registerVexorinMetaTypes()
{
    // A local static is initialised once, even when threads race here, so later calls skip the
    // lambda.
    static const bool done = [] {
        qRegisterMetaType<QSharedPointer<QByteArray>>("QSharedPointer<QByteArray>");
        qRegisterMetaType<QHostAddress>("QHostAddress");
        // LED colours of the accessory box (0xRRGGBB) travel as uint32_t.
        qRegisterMetaType<uint32_t>("uint32_t");
        return true;
    }();
    Q_UNUSED(done)
}

void initVexorinResources()
{
    static const bool done = [] {
        // Q_INIT_RESOURCE refuses to work inside a namespace, so the enclosing function must stay
        // global.
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(done)
}

std::atomic<bool> gIsEmulator { false };
std::atomic<bool> gUseOpenGL { true };
std::atomic<bool> gP2pMode { false };

void installProtobufLogHandler()
{
    google::protobuf::SetLogHandler([](google::protobuf::LogLevel level, const char* file, int line,
                                       const std::string& message) {
        Q_UNUSED(file)
        Q_UNUSED(line)
        if (level >= google::protobuf::LOGLEVEL_ERROR)
            qWarning("protobuf: %s", message.c_str());
        else
            qInfo("protobuf: %s", message.c_str());
    });
}
