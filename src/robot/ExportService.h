#pragma once

#include <QImage>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// Serves pictures to connected module clients that asked for one. Opens no server by itself.
class ExportService : public QObject
{
    Q_OBJECT
public:
    ExportService();
    ~ExportService() override;

    bool hasRequest() const;
    void sendImage(const QImage& image);

private:
    struct Client
    {
        QTcpSocket* socket = nullptr;
        bool requested = false;
        bool enabled = true;
    };
    QTcpServer* server = nullptr;
    QList<Client*> clients;
};
