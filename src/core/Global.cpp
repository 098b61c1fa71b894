#include "Global.h"

void registerVexorinMetaTypes()
{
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
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(done)
}
