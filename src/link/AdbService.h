#pragma once

#include <QObject>
#include <QString>

// Client of the adb server (ADB road).
class AdbService : public QObject
{
    Q_OBJECT
public:
    AdbService();
    ~AdbService() override;

    void init();
    // Local port forwarded to the phone-side server for a channel (ChannelId); 0 when none.
    int getPort(int channel) const;
    bool isConnected() const { return mConnected; }
    void preparePhoneApp();
    // Releases the adb state of the session (the port forwards of the ADB road).
    void release();

signals:
    void updateStatus(int connectState, QString text);
    void updateVersionCheck(QString msg);
    void initService(bool isAdb);

private:
    bool mConnected = false;
};
