#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class FastbootUtils;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// The firmware-update state; every change is reported to the box link, which relays it to the
// main window.
enum UpdateState {
    UPDATE_STATE_IDLE = 0,
    UPDATE_STATE_PREPARE = 1,
    UPDATE_STATE_DOWNLOAD_MODE = 2,
    UPDATE_STATE_FLASHING = 3,
    UPDATE_STATE_DONE = 4,
};

// The accessory box's firmware updater window. Closing it only hides it; while flashing the close
// is refused.
class VexorinDeviceUpdater : public QWidget
{
    Q_OBJECT
public:
    explicit VexorinDeviceUpdater(QWidget* parent = nullptr);
    ~VexorinDeviceUpdater() override;

    void setDeviceName(QString name);
    int currentState() const { return state; }
    // The state machine's one entry point: logs, reports the new state to the box link, then
    // runs the state's entry actions.
    void updateState(int newState);
    void appendLog(const QString& text);
    bool verifyFirmware(const QString& path);

public slots:
    void firmwareSelectSlot();
    void downloadSlot();
    void recvSN(QString serialNum);
    void updateFlashProgress(int progress);
    void doneFlash(int result);
    void updateTimeLabel();
    void checkFastbootMode();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();

    int state = UPDATE_STATE_IDLE;
    QStringList partitionList;
    QStringList filePathList;
    FastbootUtils* fastboot = nullptr;
    QTimer detectTimer;
    int detectCount = 0;
    QTimer timeLabelTimer;
    QElapsedTimer clock;
    QString deviceName;

    QPushButton* firmwareBtn = nullptr;
    QPushButton* downloadBtn = nullptr;
    QTextEdit* logWindow = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* timeLabel = nullptr;
};
