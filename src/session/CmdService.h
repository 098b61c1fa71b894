#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSharedPointer>

// The command channel: handshake, features, encoder set-up, rotation, files and game-pad file.
class CmdService : public QObject
{
    Q_OBJECT
public:
    CmdService();
    ~CmdService() override;

    void init(QHostAddress address, int port);
    // The PC screen size asked of the phone's encoder.
    void setEncodeSize(int width, int height);
    void restorePhone();

    QHostAddress peerAddress() const { return mAddress; }
    int peerPort() const { return mPort; }
    int encodeWidth() const { return mEncodeWidth; }
    int encodeHeight() const { return mEncodeHeight; }

public slots:
    void sendGamepadFile(QSharedPointer<QByteArray> pData);
    void sendRawData(QSharedPointer<QByteArray> pData);

signals:
    void updateVideoRes();
    void rotateVideo(int rotation);
    void reconnect();
    void rejectSend();
    void emitTransferState(int state, int progress, QString filename);
    void emitTransferDone();
    void emitUpdateVersion(int major, int minor, int patch, int build);
    void emitGamePadFile(QSharedPointer<QByteArray> rawData);
    void emitSetEnableAudio(bool enable);

private:
    QHostAddress mAddress;
    int mPort = 0;
    int mEncodeWidth = 960;
    int mEncodeHeight = 540;
};
