#include "robot/ExportService.h"

#include "core/Pictures.h"
#include "robot/ExportWindow.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace {

using namespace ExportProtocol;

// A module's text in a log line: the first bytes only, control characters shown as dots.
QByteArray printable(const QByteArray& text)
{
    QByteArray shown = text.left(256);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '.';
    }
    return shown;
}

} // namespace

ExportService::ExportService() = default;

ExportService::~ExportService()
{
    for (ExportClient* client : qAsConst(clients)) {
        // A socket being deleted reports its end: nothing here must hear it any more.
        client->socket->disconnect(this);
        delete client->socket;
    }
    qDeleteAll(clients);
    clients.clear();
}

void ExportService::init()
{
    if (!server)
        server = new QTcpServer(this);
}

bool ExportService::listen(ExportWindow* window)
{
    init();
    connect(server, &QTcpServer::newConnection, this, &ExportService::acceptConnection,
        Qt::UniqueConnection);
    if (window) {
        connect(this, &ExportService::updateConnection, window, &ExportWindow::addWindowData,
            Qt::UniqueConnection);
    }
    if (server->isListening())
        return true;
    if (!server->listen(QHostAddress::LocalHost, EXPORT_SERVER_PORT)) {
        qWarning("Export server cannot listen on 127.0.0.1:%d: %s", EXPORT_SERVER_PORT,
            qPrintable(server->errorString()));
        return false;
    }
    qInfo("Export server listening on 127.0.0.1:%d", EXPORT_SERVER_PORT);
    return true;
}

bool ExportService::isListening() const
{
    return server && server->isListening();
}

void ExportService::close()
{
    if (server)
        server->close();
}

void ExportService::acceptConnection()
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        // The record owns the socket from here.
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::readyRead, this, &ExportService::readClient);
        connect(socket, &QTcpSocket::disconnected, this, &ExportService::clientClosed);
        sendConnectMessage(socket, kWelcome);
        auto* client = new ExportClient;
        client->socket = socket;
        client->port = socket->peerPort();
        clients.append(client);
        emit updateConnection(client->port);
    }
}

void ExportService::sendConnectMessage(QTcpSocket* socket, const QByteArray& text)
{
    qInfo("VX->Module: sendConnectMessage");
    const QByteArray message = kConnectPrefix + text;
    socket->write(message);
    qInfo("The ByteArray length: %d", message.size());
}

bool ExportService::hasRequest() const
{
    // A module that has just gone keeps its record until the sweep, but can be sent nothing.
    for (int i = 0; i < clients.size(); ++i) {
        const ExportClient* client = clients.at(i);
        if (client->frameRequested && client->enabled
            && client->socket->state() == QAbstractSocket::ConnectedState) {
            qDebug("Match at list %d", i);
            return true;
        }
    }
    return false;
}

void ExportService::sendImage(const QImage& image)
{
    qInfo("VX->Module: sendImage");
    QByteArray png;
    char length[kLengthSize];
    for (ExportClient* client : qAsConst(clients)) {
        // Only modules the user allowed get the screen; one that does not read its frames gets
        // no more until it has.
        if (!client->frameRequested || !client->enabled
            || client->socket->state() != QAbstractSocket::ConnectedState
            || client->socket->bytesToWrite() > kMaxUnsentBytes)
            continue;
        if (png.isEmpty()) {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            // Modules get RGBA pictures, whatever the window's picture is kept in.
            Pictures::converted(image, QImage::Format_RGBA8888).save(&buffer, "PNG");
            qInfo("The ByteArray length: %d", png.size());
            if (png.isEmpty())
                return;
            qToBigEndian<quint32>(quint32(png.size()), length);
        }
        client->frameRequested = false;
        client->socket->write(length, kLengthSize);
        client->socket->write(png);
        client->socket->flush();
    }
}

void ExportService::setEnabled(int port, bool enabled)
{
    for (int i = 0; i < clients.size(); ++i) {
        if (clients.at(i)->port == port) {
            qInfo("Match at list %d, update state to %d", i, enabled ? 1 : 0);
            clients.at(i)->enabled = enabled;
        }
    }
}

void ExportService::disconnectClient(int port)
{
    // Every module on the port: a row reused for a new module on a port that an earlier one had
    // must not leave either connected with no row to block it.
    for (int i = 0; i < clients.size();) {
        ExportClient* client = clients.at(i);
        if (client->port != port) {
            ++i;
            continue;
        }
        qInfo("Match at list %d, disconnect it", i);
        clients.removeAt(i);
        client->socket->disconnect(this);
        client->socket->disconnectFromHost();
        client->socket->deleteLater();
        delete client;
    }
}

void ExportService::clientClosed()
{
    // A write or flush can report the end inside a loop over the records: they are swept later.
    if (sweepPosted)
        return;
    sweepPosted = true;
    QMetaObject::invokeMethod(this, &ExportService::sweepClosedClients, Qt::QueuedConnection);
}

void ExportService::sweepClosedClients()
{
    sweepPosted = false;
    for (int i = 0; i < clients.size();) {
        ExportClient* client = clients.at(i);
        if (client->socket->state() != QAbstractSocket::UnconnectedState) {
            ++i;
            continue;
        }
        qInfo("Module at port %d has gone, its record removed", client->port);
        clients.removeAt(i);
        client->socket->disconnect(this);
        client->socket->deleteLater();
        delete client;
    }
}

void ExportService::readClient()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    ExportClient* client = nullptr;
    for (ExportClient* c : qAsConst(clients)) {
        if (c->socket == socket)
            client = c;
    }
    if (!client)
        return;
    char chunk[16 * 1024];
    for (;;) {
        const qint64 got = socket->read(chunk, sizeof chunk);
        if (got < 0) {
            qCritical("socket read error");
            return;
        }
        if (got == 0)
            return;
        const QList<ExportRequestReader::Request> requests = client->reader.feed(chunk, got);
        for (const ExportRequestReader::Request& request : requests) {
            if (request.skipped) {
                qWarning("Module at port %d sent a request of %u bytes, over the limit of %u; "
                         "skipped",
                    client->port, request.length, kMaxRequestLength);
                continue;
            }
            handleMessage(socket, request.payload);
        }
    }
}

void ExportService::handleMessage(QTcpSocket* socket, const QByteArray& message)
{
    qInfo("received msg: %s", printable(message).constData());
    for (int i = 0; i < clients.size(); ++i) {
        if (clients.at(i)->socket == socket) {
            qDebug("Match at list %d", i);
            clients.at(i)->frameRequested = true;
        }
    }
}
