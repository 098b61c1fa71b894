#pragma once

#include "link/BoardProtocol.h"
#include "updater/FirmwareImage.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

class BoardService;
class FastbootUtils;
class QLabel;
class QProgressBar;
class QPushButton;
class QTemporaryDir;
class QTextEdit;

// The accessory box's firmware updater window. It checks and unpacks an image, has the box enter
// download mode, waits for fastboot to list it, flashes it and reboots it, reporting every
// firmware-update state (UpdateState) to the box link, which relays it to the main window.
// Closing it only hides it; while flashing the close is refused.
class VexorinDeviceUpdater : public QWidget
{
    Q_OBJECT
public:
    // `board` is the box link that hears every state; whoever builds the window hands it in.
    explicit VexorinDeviceUpdater(BoardService* board, QWidget* parent = nullptr);
    ~VexorinDeviceUpdater() override;

    void setDeviceName(QString name);
    int currentState() const { return state; }
    // The state machine's one entry point: logs, reports the new state to the box link, then
    // runs the state's entry actions.
    void updateState(int newState);
    void appendLog(const QString& text);
    // Checks the image and unpacks it into a private temporary folder of its own; the result
    // replaces the last one. Tells the user what failed.
    bool verifyFirmware(const QString& path);

    QStringList partitionList() const { return firmware.partitionList; }
    QStringList filePathList() const { return firmware.filePathList; }
    // The private folder of the unpacked images; empty when no checked image is kept.
    QString unpackFolder() const;

public slots:
    void firmwareSelectSlot();
    void downloadSlot();
    void recvSN(QString serialNum);
    void updateFlashProgress(int progress);
    void doneFlash(int result);
    void updateTimeLabel();
    void checkFastbootMode();
    // The answers of the fastboot worker to a device check and to the reboot.
    void deviceChecked(bool found);
    void deviceRebooted(bool rebooted);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    // Forgets the checked image and removes its unpacked files.
    void discardFirmware();
    void warn(const QString& title, const QString& text);

    BoardService* board = nullptr;
    int state = UPDATE_STATE_IDLE;
    FirmwareCheck firmware;
    std::unique_ptr<QTemporaryDir> unpackDir;
    // Where the file dialog opens: the folder of the last image checked.
    QString lastFolder = QStringLiteral(".");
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
