#pragma once

#include <QHostAddress>
#include <QObject>

// The text channel.
class TextService : public QObject
{
    Q_OBJECT
public:
    TextService();
    ~TextService() override;

    void init(QHostAddress address, int port);

signals:
    void remoteConnect(bool connected);

private:
    QHostAddress mAddress;
    int mPort = 0;
};
