#pragma once

#include <QObject>

// Client of the adb server (ADB road).
class AdbService : public QObject
{
    Q_OBJECT
public:
    AdbService();
    ~AdbService() override;

    // Releases the adb state of the session (the port forwards of the ADB road).
    void release();
};
