#include "ExportService.h"

#include <QBuffer>
#include <QTcpSocket>
#include <QtEndian>

ExportService::ExportService() = default;

ExportService::~ExportService()
{
    qDeleteAll(clients);
    clients.clear();
}

bool ExportService::hasRequest() const
{
    for (const Client* client : clients) {
        if (client->requested && client->enabled)
            return true;
    }
    return false;
}

void ExportService::sendImage(const QImage& image)
{
    QByteArray png;
    for (Client* client : clients) {
        if (!client->requested)
            continue;
        if (png.isEmpty()) {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        if (client->socket) {
            // A module gets the PNG behind its length as one big-endian 32-bit word.
            char length[4];
            qToBigEndian<quint32>(static_cast<quint32>(png.size()), length);
            client->socket->write(length, sizeof length);
            client->socket->write(png);
        }
        client->requested = false;
    }
}
