#pragma once

#include "main/StatusTable.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

class NetworkWatch;
class QTimer;
class ServiceManager;

// The session without widgets: which road the program takes (accessory box on the local
// network or adb server), wiring the session services when the phone is reached, discovery and
// the interface watch on the board road, and every way the program restarts.
class SessionController : public QObject
{
    Q_OBJECT
public:
    // `frameSink` receives the decoded pictures of the video service.
    SessionController(ServiceManager* registry, QObject* frameSink, QObject* parent = nullptr);

    // Takes the road chosen in the settings and starts looking for the phone or the box.
    void start();

    bool isAdbRoad() const { return mAdbRoad; }
    bool isSessionStarted() const { return mSessionStarted; }
    // A session was started at least once in this pass.
    bool wasInitialised() const { return mIsInit; }
    bool isNetSharing() const { return mNetSharing; }
    int updateState() const { return mUpdateState; }
    QString deviceName() const { return mDeviceName; }
    QString wifiMac() const { return mWifiMac; }
    QString interfaceName() const { return mInterfaceName; }
    QTimer* discoverTimer() const { return mDiscoverTimer; }
    // Runs from a box's reply until its link is up; when it runs out, the search goes on.
    QTimer* linkTimer() const { return mLinkTimer; }
    NetworkWatch* networkWatch() const { return mNetworkWatch; }

    // The text of the QR connect code for the connected box.
    QString connectText() const;
    // The same, leaving the Wi-Fi address without separators in SSID mode as the code shows it.
    QString takeConnectText();

public slots:
    void updateStatus(int connectState, QString text);
    void initService(bool isAdb);
    void startSlot();
    void reconnect();
    void handleDownloadMode(int state);
    void updateWifiMac(QString macAddr, QString name);
    void discoverTimeout();
    void getRemoteAddressSlot(QHostAddress address, int port);
    void getInterfaceName(QString ifaceName);
    void configurationRemoved(QString name);

signals:
    // A connection state arrived; the window shows `view`.
    void statusChanged(int connectState, const StatusView& view);
    // The session begins: the connect code goes, input is no longer held back.
    void sessionStarting(bool boardRoad);
    void toolsEnabled(bool enable);
    void textConnected(bool isConnected);

private slots:
    void reconnectTimerTimeout();
    void resetCodec();
    void linkTimeout();

private:
    ServiceManager* mRegistry;
    QObject* mFrameSink;
    QTimer* mReconnectTimer = nullptr;
    QTimer* mDiscoverTimer = nullptr;
    QTimer* mLinkTimer = nullptr;
    QHostAddress mBoxAddress;
    int mBoxPort = 0;
    NetworkWatch* mNetworkWatch = nullptr;
    QString mDeviceName;
    QString mWifiMac;
    QString mInterfaceName;
    int mUpdateState = 0;
    bool mAdbRoad = false;
    bool mSessionStarted = false;
    bool mIsInit = false;
    bool mNetSharing = false;
};
