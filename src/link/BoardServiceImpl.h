#pragma once

#include "core/FrameReader.h"
#include "core/Global.h"

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

class QTcpSocket;
class QTimer;

// Where the phone's channels are reached on the board road, as the box reports it.
struct PhoneEndpoint
{
    QHostAddress address;
    int cmdPort = 0;
    int videoPort = 0;
    int textPort = 0;
    int appPort = 0;
    int touchPort = 0;
    int audioPort = 0;
};

// TCP client of the accessory box. A worker object: it lives in the link thread and is reached
// only through queued signals from the BoardService facade.
class BoardServiceImpl : public QObject
{
    Q_OBJECT
public:
    BoardServiceImpl();
    ~BoardServiceImpl() override;

    void enableAdb(bool enable);
    void setDeviceAddress(uint ipv4);

    // Read from the GUI thread (after sendInitService / initSlot).
    PhoneEndpoint phone() const;
    QHostAddress boardAddress() const;

    // Handles one complete payload from the box (typed message or key line).
    void handleMsg(const QSharedPointer<QByteArray>& data, int size);

public slots:
    void initSlot(QHostAddress address, int port);
    void releaseSlot();
    void sendCmd(ushort cmd);
    void sendCmd(ushort cmd, uchar value);
    void sendCmd32(ushort cmd, uint value);
    void sendP2pListen(bool enable);
    void updateLedColor(uint32_t standby, uint32_t active, uint32_t project);
    void updateLedBrightness(int level);
    void updateLedIdleBrightness(int level);
    void demoLedColor(uint32_t rgb);
    void demoLedBright(int level);
    void handleDownloadMode(int state);
    void enableAdbSlot(bool enable);
    void setDeviceAddressSlot(uint ipv4);
    void tryConnect();
    void socketConnected();
    void sendHeartBeat();
    void readClient();

signals:
    // The TCP connection to the box is up.
    void sendLinkUp();
    void sendReconnect();
    void sendInitService();
    void sendMac(QString macAddr);
    void sendLedColor(uint32_t ledStandby, uint32_t ledActive, uint32_t ledProject);
    void sendLedBright(int ledBright);
    void sendLedIdleBright(int ledBright);
    void sendSN(QString serialNum);
    void sendVexordunVersion(QString text);
    void sendBoardName(QString text);

private:
    void writeCommand(const char* operation, const QByteArray& payload);
    void handleKeyLine(const QString& line);
    void handlePortLine(const QString& line);

    QTcpSocket* mSocket = nullptr;
    FrameReader mReader;
    PhoneEndpoint mPhone;
    QMutex mWriteMutex;
    QTimer* mHeartBeatTimer = nullptr;
    QTimer* mRetryTimer = nullptr;
    int mHeartBeatMiss = 0;
    QHostAddress mBoardAddress;
    int mBoardPort = 0;
    // Guards mPhone and mBoardAddress, which the GUI thread reads.
    mutable QMutex mShareMutex;
};
