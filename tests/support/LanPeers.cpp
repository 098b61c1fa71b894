/*
 * Builds the command lines of the simulated phone and box and runs them as PeerProcess objects
 * bound to the peer address in the peer namespace. When the box is to lead on to the phone, the
 * phone must be started first, since its ports come from its ready event.
 */
#include "LanPeers.h"

#include <QJsonObject>

namespace vxtest {

QString lanPeerAddress()
{
    return QStringLiteral("10.77.77.1");
}

QString lanSelfAddress()
{
    return QStringLiteral("10.77.77.2");
}

QString lanPeerNamespace()
{
    return qEnvironmentVariable("VX_LAN_PEER_NS");
}

bool startLanPhone(std::unique_ptr<PeerProcess>& phone, const QStringList& args, int timeoutMs)
{
    phone = std::make_unique<PeerProcess>(QStringLiteral(VX_PEERS_DIR "/vxphone.py"),
        QStringList {QStringLiteral("--bind"), lanPeerAddress()} + args, lanPeerNamespace());
    return phone->start(timeoutMs);
}

bool startLanBox(
    std::unique_ptr<PeerProcess>& box, const QString& name, const PeerProcess* phone, int timeoutMs)
{
    QStringList args {QStringLiteral("--bind"), lanPeerAddress(), QStringLiteral("--link-port"),
        QStringLiteral("0"), QStringLiteral("--name"), name};
    if (phone) {
        const QJsonObject ready = phone->ready();
        QStringList ports;
        // The box gets the ports as a comma-separated list in this order; a port that the phone's
        // ready event lacks goes out as 0.
        for (const char* key :
            {"cmd_port", "video_port", "text_port", "app_port", "touch_port", "audio_port"})
            ports << QString::number(ready.value(QLatin1String(key)).toInt());
        args << QStringLiteral("--phone-ports") << ports.join(QLatin1Char(','));
    }
    box = std::make_unique<PeerProcess>(
        QStringLiteral(VX_PEERS_DIR "/vxbox.py"), args, lanPeerNamespace());
    return box->start(timeoutMs);
}

} // namespace vxtest
