#pragma once

#include "robot/ExportRequestReader.h"

#include <QImage>
#include <QList>
#include <QObject>

class ExportWindow;
class QTcpServer;
class QTcpSocket;

// The frame export server: programs on this PC ("modules") connect to 127.0.0.1 port 14241,
// are greeted, ask for a frame with any request and get the next screen frame as a PNG. Only
// modules the user has allowed in the export window get frames. Opens nothing until the export
// window starts listening. Everything runs on the GUI thread.
class ExportService : public QObject
{
    Q_OBJECT
public:
    ExportService();
    ~ExportService() override;

    // Creates the server; listen() does it when nobody has.
    void init();
    // Starts listening on 127.0.0.1 and has new modules listed in `window`. False (logged) when
    // the port cannot be taken.
    bool listen(ExportWindow* window);
    bool isListening() const;
    // Stops listening; connected modules stay.
    void close();

    // True when an allowed module waits for a frame.
    bool hasRequest() const;
    // Sends the frame as an RGBA PNG to every allowed module that asked for one.
    void sendImage(const QImage& image);
    void setEnabled(int port, bool enabled);
    // Disconnects every module whose peer port is `port` and drops its record.
    void disconnectClient(int port);
    int clientCount() const { return clients.size(); }

signals:
    void updateConnection(int port);

public slots:
    void acceptConnection();
    void readClient();

private:
    struct ExportClient
    {
        QTcpSocket* socket = nullptr;
        quint16 port = 0;
        // Asked for a frame it has not received yet.
        bool frameRequested = false;
        // Allowed by the user to receive frames.
        bool enabled = false;
        ExportRequestReader reader;
    };

    void sendConnectMessage(QTcpSocket* socket, const QByteArray& text);
    void handleMessage(QTcpSocket* socket, const QByteArray& message);
    // A module's connection ended: its record and socket go, from the event loop.
    void clientClosed();
    void sweepClosedClients();

    QTcpServer* server = nullptr;
    QList<ExportClient*> clients;
    bool sweepPosted = false;
};
