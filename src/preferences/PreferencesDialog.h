#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>

class AdbService;
class BoardService;
class CmdService;
class QCloseEvent;
class QColorDialog;
class QPushButton;
class QShowEvent;
class VexorinDeviceUpdater;

namespace Ui {
class PreferencesDialog;
}

// The "Settings" window: the program's own settings, the accessory box's controls (LED colours and
// brightness with a live preview, the box's address, the firmware updater) and the hidden entry to
// engineer mode. Made once by the main window and only shown and hidden afterwards.
class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    // The services the dialog reads and drives; whoever makes it keeps them alive longer.
    PreferencesDialog(
        BoardService* board, CmdService* cmd, AdbService* adb, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    void setVersion(QString text);
    void setUpdateVis(bool visible);
    void setHwDecodeAvailable(bool available);
    // Chooses the box tabs for the connected box: "Vexordun..." / "Vexormesh..." / other.
    void setModelName(QString name);
    void setNetSharing(bool sharing);
    void setVexordunVis(bool visible);
    void setVexormeshVis(bool visible);
    // The address the "Vexormesh" tab's fields give, first octet most significant.
    uint32_t deviceAddress() const;
    QVariant settingValue(const QString& key, const QVariant& defaultValue) const;

    QString version() const { return mVersion; }
    QString modelName() const { return mModelName; }
    bool netSharing() const { return mNetSharing; }
    VexorinDeviceUpdater* updater() const { return mUpdater; }
    QList<QColorDialog*> colorDialogs() const;

    // Slider position -> video bit rate and image-quality level.
    static constexpr int kPositions = 7;

signals:
    void reconnect();
    void checkUpdate();
    void uploadLog();

public slots:
    void accept() override;
    void reject() override;
    void checkUpdateSlot();
    void uploadLogSlot();
    void updateDownloadSlot();
    void updateLED(int value);
    void updateIdle(int value);
    void standbyColorClick(bool clicked);
    void standbyColorSelected(QColor color);
    void activeColorClick(bool clicked);
    void activeColorSelected(QColor color);
    void projectColorClick(bool clicked);
    void projectColorSelected(QColor color);
    void resetToDefault(bool clicked);
    void engineerModeSlot();
    void addrDefaultSlot(bool clicked);
    void addrComboBoxChanged(QString text);
    void currentColorChanged(QColor color);
    void colorDialogFinished(int finished);
    void launchVexorinDeviceUpdater();
    void emulatorModeChanged(int state);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadSettings();
    void saveSettings();
    void loadVexordunTab();
    void loadVexormeshTab();
    // The address question at OK; true when it moved the box (and asked for the restart).
    bool confirmDeviceAddress();
    void colorClick(QPushButton* button, QColorDialog* dialog, const char* member);
    static void setButtonColor(QPushButton* button, uint32_t rgb);
    static uint32_t buttonColor(const QPushButton* button);
    BoardService* board() const { return mBoard; }

    BoardService* mBoard = nullptr;
    CmdService* mCmd = nullptr;
    AdbService* mAdb = nullptr;
    Ui::PreferencesDialog* ui = nullptr;
    QColorDialog* mStandbyColorDialog = nullptr;
    QColorDialog* mActiveColorDialog = nullptr;
    QColorDialog* mProjectColorDialog = nullptr;
    int mBitrateTable[kPositions];
    int mQualityTable[kPositions];
    VexorinDeviceUpdater* mUpdater = nullptr;
    QString mModelName;
    bool mNetSharing = false;
    // The address fields hold the connected box's own address (a Vexormesh box); only then does OK
    // compare them with the box's address.
    bool mAddressFromBox = false;
    QString mVersion;
};
