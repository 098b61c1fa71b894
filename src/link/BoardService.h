#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>

class BoardServiceImpl;
class ThreadHandler;

// The box's LED settings as it comes from the factory: what is assumed until the box reports its
// own, and what "Reset Default Color" in the preferences goes back to.
namespace LedDefault {
constexpr uint32_t Standby = 0xFFFF00;
constexpr uint32_t Active = 0xFF00FF;
constexpr uint32_t Project = 0x0000FF;
constexpr int Brightness = 100;
// A share of the LED brightness, in percent.
constexpr int IdleBrightness = 30;
} // namespace LedDefault

// The rest of the program's way to the accessory box. Lives in the GUI thread; runs the box link
// in a thread of its own and keeps what the box reports about itself.
class BoardService : public QObject
{
    Q_OBJECT
public:
    explicit BoardService(QObject* parent = nullptr);
    ~BoardService() override;

    void init(QHostAddress address, int port);
    void releaseBoard();
    QHostAddress getPhoneAddress() const;
    int getPhonePort(int channel) const;
    void setP2pListen(bool enable);
    void getLedColor(uint32_t* standby, uint32_t* active, uint32_t* project) const;
    quint8 getLedBrightness() const { return mLedBrightness; }
    quint8 getLedIdleBrightness() const { return mLedIdleBrightness; }
    void setLedColor(uint32_t standby, uint32_t active, uint32_t project);
    void setLedBrightness(int level);
    void setLedIdleBrightness(int level);
    void demoLedColor(uint32_t rgb);
    void demoLedBright(int level);
    void endLedDemo();
    void prepareUpdate();
    void setDownloadMode(int state);
    uint getBoardIPv4() const;
    void setDeviceAddress(uint ipv4);
    void enableAdb(bool enable);

    QString boardVersion() const { return mBoardVersion; }
    QString boardName() const { return mBoardName; }
    bool linkStarted() const { return mLinkStarted; }

signals:
    void initService(bool isAdb);
    void updateStatus(int connectState, QString text);
    void reconnect();
    // The box link reached the box.
    void linkUp();
    void sendWifiMAC(QString p2pMac, QString name);
    void signalDownloadMode(int state);
    void sendSN(QString serialNum);

    void triggerInit(QHostAddress address, int port);
    void triggerRelease();
    void triggerCmd(ushort cmd);
    void triggerP2pListen(bool enable);
    void triggerLedColor(uint32_t standby, uint32_t active, uint32_t project);
    void triggerLedBrightness(int level);
    void triggerLedIdleBrightness(int level);
    void triggerDemoLedColor(uint32_t rgb);
    void triggerDemoLedBright(int level);
    void triggerEnableAdb(bool enable);
    void triggerDeviceAddress(uint ipv4);

public slots:
    void recvReconnect();
    void recvInitService();
    void recvWifiMac(QString p2pMac);
    void recvLedColor(uint32_t ledStandby, uint32_t ledActive, uint32_t ledProject);
    void recvLedBright(int brightness);
    void recvLedIdleBright(int brightness);
    void recvSN(QString serialNum);
    void recvVexordunVersion(QString version);
    void recvBoardName(QString name);

private:
    BoardServiceImpl* mImpl = nullptr;
    ThreadHandler* mThreadHandler = nullptr;
    uint32_t mLedStandby = LedDefault::Standby;
    uint32_t mLedActive = LedDefault::Active;
    uint32_t mLedProject = LedDefault::Project;
    quint8 mLedBrightness = LedDefault::Brightness;
    quint8 mLedIdleBrightness = LedDefault::IdleBrightness;
    QString mBoardVersion = QStringLiteral("Unknown");
    QString mBoardName;
    bool mLinkStarted = false;
};
