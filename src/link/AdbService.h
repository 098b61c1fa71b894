#pragma once

#include "link/AdbProtocol.h"

#include <QAbstractSocket>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class AdbHostRequests;
class QTcpSocket;
class QTimer;
class TransportSocket;
class UploadSocket;

// One usable device of a device-list reply.
struct AdbDeviceEntry
{
    QString serial;
    QString model;
};

// Local ports of one serial's forwards to the three phone ports (-1: no such forward).
struct ForwardPorts
{
    int cmd = -1;
    int touch = -1;
    int video = -1;
};

// Client of the adb server on this PC (ADB road). A status machine, one host request per
// connection to 127.0.0.1:5037, finds the phone, checks the phone app's version, forwards the
// three local ports to the phone-side server and then watches the forwards as a heartbeat;
// the launch chain (package path, ABI, app_process) starts the phone-side server. Lives in the
// GUI thread.
class AdbService : public QObject
{
    Q_OBJECT
public:
    AdbService();
    ~AdbService() override;

    void init();
    // Local port forwarded to the phone-side server for a channel (ChannelId); 0 when none.
    quint16 getPort(int channel) const;
    // True from the first heartbeat on.
    bool isConnected() const { return mStatus == ADB_STATUS_HEARTBEAT; }
    // The adb executable: "adb" in the program's directory when present, else "adb" on PATH.
    QString getAdbPath() const;
    QString getSerial() const { return mSerial; }
    QString getModel() const { return mModel; }
    int getStatus() const { return mStatus; }
    // Starts the phone-side server (package path, ABI, launch); called once state 6 is shown.
    void preparePhoneApp();
    // Removes the forwards made so far and ends the phone-side launch connection.
    void release();
    // Disables, enables and selects the phone app's input method (nothing calls it yet).
    void enableVexorinBoard();

    // Replies of the adb server as the status machine reads them.
    // Forwards of exactly one serial to the phone ports ask confirmRemoveForwards.
    QHash<QString, int> parseForwardList(const QString& text);
    QList<AdbDeviceEntry> parseDeviceList(const QString& text);
    bool checkPreviousDevice(const QList<AdbDeviceEntry>& list);
    // Asks chooseDevice when more than one device is listed; returns whether it asked.
    bool updateDeviceList(const QList<AdbDeviceEntry>& list);
    bool checkForwardList(const QString& text) const;
    // Serials whose forwards this session leaves alone.
    QHash<QString, int> forwardSerials() const { return mForwardSerials; }

    // A reply on the status connection above this size is dropped and counts as failed.
    static constexpr int kMaxReply = 1024 * 1024;

signals:
    void updateStatus(int connectState, QString text);
    void updateVersionCheck(QString msg);
    void initService(bool isAdb);
    // Part of the service's interface; the ADB road opens no audio channel.
    void startAudio();
    // Questions for the user; the status machine waits for the answer (the slots below).
    void chooseDevice(QStringList serials);
    void confirmRemoveForwards();

public slots:
    void tcpConnected();
    void disconnected();
    void readyRead();
    void connectionErrorHandler(QAbstractSocket::SocketError error);
    void timeup();
    void notifyResult(int type, bool result, QString msg);
    // The serial picked in the device chooser; empty when the choice was declined.
    void deviceChosen(const QString& serial);
    // Whether the forwards another session left may be removed.
    void removeForwardsAnswered(bool remove);

private:
    void sendRequest(const QString& request);
    void startTimer(int ms);
    void resetStatus();
    void resetFields();
    void startAdbDaemon();
    // 1: a question is open, the machine goes on once it is answered.
    int handleRecvMsg(const QString& payload);
    // Goes on with the status machine after an answer or a finished request.
    void resume(int period);
    void forwardPort(int step, int attempt = 0);
    void killForward(int port);
    void checkAppVersion();
    void checkAbiVersion();
    void launchPhoneApp(const QString& apkPath);
    void notifyAppOutdated();
    void restartLaunch();
    TransportSocket* newTransportSocket(bool readToClose);
    static void dropSocket(TransportSocket* socket);

    QString mSerial;
    QString mModel;
    int mCmdPort = Adb::kLocalCmdPort;
    int mTouchPort = Adb::kLocalTouchPort;
    int mVideoPort = Adb::kLocalVideoPort;
    QTcpSocket* mSocket = nullptr;
    int mStatus = ADB_STATUS_INIT;
    QTimer* mTimer = nullptr;
    TransportSocket* mTransportSocket = nullptr;
    UploadSocket* mUploadSocket = nullptr;
    TransportSocket* mAbiSocket = nullptr;
    TransportSocket* mLaunchSocket = nullptr;
    bool mAppVersionOk = false;
    bool mIs64Bit = false;
    QString mReceiveMsg;
    bool mReplyTooLong = false;
    QHash<QString, int> mForwardSerials;
    AdbHostRequests* mRequests = nullptr;
    enum class Question { None, Forwards, Device };
    Question mQuestion = Question::None;
    // The status machine waits for an answer or a request's result; its timer is not armed.
    bool mWaiting = false;
    // What the open question is about.
    QString mForwardsSerial;
    ForwardPorts mForwardsPorts;
    QList<AdbDeviceEntry> mOfferedDevices;
    int mEmptyVersionCount = 0;
    QString mApkPath;
};
