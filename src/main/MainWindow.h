#pragma once

#include "session/YuvFrame.h"

#include <QHostAddress>
#include <QMainWindow>
#include <QSharedPointer>
#include <cstdint>

class DisplayLabel;
class QDragEnterEvent;
class QDropEvent;
class FileDialog;
class FileTranferManager;
class GamePad;
class GLDisplayLabel;
class NetworkWatch;
class PreferencesDialog;
class QHBoxLayout;
class QImage;
class QResizeEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QMovie;
class QRCodeWidget;
class QShortcut;
class QTimer;
class QToolButton;
class RobotWindow;
class ExportWindow;
class TextLabel;
class ThreadHandler;
class QWheelEvent;

namespace Ui {
class MainWindow;
}

// The main window: shows the phone's screen, carries the toolbar and the state texts, owns the
// child windows and wires the session services together.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Read by tests and by the windows placed next to this one.
    bool isQrShown() const { return mQrShown; }
    bool isSessionStarted() const { return mSessionStarted; }
    bool isNetSharing() const { return mNetSharing; }
    int updateState() const { return mUpdateState; }
    QString deviceName() const { return mDeviceName; }
    QString wifiMac() const { return mWifiMac; }
    QString interfaceName() const { return mInterfaceName; }
    QString connectText() const;
    TextLabel* titleLabel() const { return mTitleLabel; }
    TextLabel* animateLabel() const { return mAnimateLabel; }
    DisplayLabel* displayLabel() const { return mDisplayLabel; }
    GLDisplayLabel* glDisplayLabel() const { return mGlDisplayLabel; }
    QLabel* connectedLabel() const { return statusConnectedLabel; }
    QWidget* inputBar() const { return mInputBar; }
    QLineEdit* inputLine() const { return mInputLine; }
    QRCodeWidget* qrCodeWidget() const { return mQrCodeWidget; }
    PreferencesDialog* preferencesDialog() const { return mPreferencesDialog; }
    GamePad* gamePad() const { return mGamePad; }
    NetworkWatch* networkWatch() const { return mNetworkWatch; }
    QTimer* discoverTimer() const { return mDiscoverTimer; }
    QSize displaySize() const { return QSize(mDisplayWidth, mDisplayHeight); }
    int orientation() const { return mOrientation; }
    bool isReconfigPending() const { return mReconfigPending; }
    QTimer* resizeTimer() const { return mResizeTimer; }
    QTimer* touchTimer() const { return mTouchTimer; }
    bool isTextConnected() const { return mTextConnected; }
    RobotWindow* robotWindow() const { return mRobotWindow; }
    ExportWindow* exportWindow() const { return mExportWindow; }
    // Update prompt: the installer's maintenance tool and the confirmation before starting it.
    QString maintenanceToolPath();
    void launchUpdater(QString msg);

signals:
    void finishScreenCap();
    void emitCheckUpdate();
    void triggerSetToolEnable(bool enable);
    void emitSendFileInfo(QString filepath);

public slots:
    void setToolEnable(bool enable);
    void triggerPreferences();
    void uploadLog();
    void setLogo();

    // Connection states, session start and restart.
    void updateStatus(int connectState, QString text);
    void initService(bool isAdb);
    void startSlot();
    void reconnect();
    void reconnectTimerTimeout();
    void disconnectVxDev();
    void handleDownloadMode(int state);
    void updateWifiMac(QString macAddr, QString name);
    void discoverTimeout();
    void getRemoteAddressSlot(QHostAddress address, int port);
    void getInterfaceName(QString ifaceName);
    void configurationAdded(QString name);
    void configurationRemoved(QString name);
    void configurationChanged(QString name);

    // QR connect code.
    void showQrCode(bool value);
    void setQrCodeDispaly(bool isShow);

    // Toolbar and volume.
    void triggerVolume();
    void volumeSliderTimeout();
    void volumeSliderFinished();
    void volumeChangedSlot(int value);
    void enableAudioSlot(bool enable);

    // Reached by the toolbar; their behaviour arrives with the input, display and child-window
    // work.
    void triggerHomeKey();
    void triggerBackKey();
    void triggerAppSwitch();
    void triggerPowerKey();
    void triggerVolumeUpKey();
    void triggerVolumeDownKey();
    void triggerScreenCap();
    void triggerRotate();
    void triggerRobotWindow();
    void triggerGamePadSlot();
    void loadScriptSlot();
    void stopScript();
    void switchGamePad();
    void scriptStartRunSlot();
    void scriptStopRunSlot();
    void gamePadStartStopSlot(int isStart);
    void textConnected(bool isConnected);

    // Tools, log and update prompt (MainWindowTools.cpp).
    void checkUpdate();
    void saveLog();
    void initRobotWindow();
    void analyzerInsertEvent(int action, int x, int y, int code);
    void triggerExportWindow();
    void triggerModules();

    // Session signals whose handling arrives with the mirroring session.
    void updateVideoRes();
    void rotateSlot(int rotation);
    void rejectSend();
    void updateTransferState(int state, int progress, QString filename);

    // File drop and transfer state.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void updateVersionSlot(int major, int minor, int patch, int build);
    void updateVersionCheck(QString msg);
    void resetCodecSlot();
    void resizeTimeout();
    void touchTimerTimeout();
    void reconfigDisplaySlot();

    // Display handling: decoded pictures, fitting window and surface, rotation.
    void updateYuvSlot(const YuvFrame& frame);
    // The same for a packed frame (Y, then U and V, no gaps), copied before the call returns.
    void updateYuvSlot(uint8_t* data, uint width, uint height);
    void updateImageSlot(const QImage& image);

    // Input to the phone: mouse and wheel on the display, keys, the input line.
    void dispMousePressEvent(QMouseEvent* event);
    void dispMouseMoveEvent(QMouseEvent* event);
    void dispMouseReleaseEvent(QMouseEvent* event);
    void dispMouseWheelEvent(QWheelEvent* ev);
    bool eventFilter(QObject* obj, QEvent* event) override;
    void sendMappingKey(bool press, int keyCode, int modifier = 0);
    void sendInputText();
    void updateInputModeIcon(bool gamepad);
    void switchInputMode();
    void dragMousePressEvent(QMouseEvent* event);
    void dragMouseMoveEvent(QMouseEvent* event);
    void dragMouseReleaseEvent(QMouseEvent* event);
    void dragDoubleClickEvent(QMouseEvent* event);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Display handling.
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void initToolbar();
    void connectToolbar();
    void volumeSliderAnimation(bool show);
    void updateVolumeIcon(int volume);
    void hideChildWindows();
    void stopScriptAndHide();
    void setInputLineStyle(bool enabled, bool masked);
    QWidget* displaySurface() const;
    void reconfigDisplayWindow();

    Ui::MainWindow* ui = nullptr;
    QString mTitlePrefix = QStringLiteral("Vexorin - ");
    QString mDeviceName;
    TextLabel* mTitleLabel = nullptr;
    TextLabel* mAnimateLabel = nullptr;
    QMovie* mLoadingMovie = nullptr;
    DisplayLabel* mDisplayLabel = nullptr;
    GLDisplayLabel* mGlDisplayLabel = nullptr;
    QWidget* mInputBar = nullptr;
    QHBoxLayout* mInputBarLayout = nullptr;
    QLineEdit* mInputLine = nullptr;
    QToolButton* mInputModeButton = nullptr;
    QLabel* statusConnectedLabel = nullptr;
    QLabel* statusLeftLabel = nullptr;
    QTimer* mReconnectTimer = nullptr;
    QTimer* mTouchTimer = nullptr;
    QTimer* mResizeTimer = nullptr;
    QTimer* mVolumeTimer = nullptr;
    QShortcut* mVolumeUpShortcut = nullptr;
    QShortcut* mVolumeDownShortcut = nullptr;
    GamePad* mGamePad = nullptr;
    PreferencesDialog* mPreferencesDialog = nullptr;
    QRCodeWidget* mQrCodeWidget = nullptr;
    FileDialog* mFileDialog = nullptr;
    FileTranferManager* mFileTransferManager = nullptr;
    ThreadHandler* mFileTransferThread = nullptr;
    RobotWindow* mRobotWindow = nullptr;
    ExportWindow* mExportWindow = nullptr;
    QTimer* mDiscoverTimer = nullptr;
    NetworkWatch* mNetworkWatch = nullptr;
    int mDisplayWidth = 0;
    int mDisplayHeight = 0;
    int mLastKey = 0;
    bool mAudioEnabled = false;
    bool mSessionStarted = false;
    bool mIsInit = false;
    bool mQrShown = false;
    bool mNetSharing = false;
    bool mBypassMode = false;
    // Input to the phone.
    bool mMousePressed = false;
    QPoint mLastPoint;
    int mWheelRemainder = 0;
    bool mShiftPressed = false;
    bool mTextConnected = false;
    bool mDragging = false;
    QPoint mDragOffset;
    QString mWifiMac;
    QString mInterfaceName;
    int mUpdateState = 0;
    // Display handling.
    bool mReconfigPending = false;
    int mOrientation = 0;
    int mVideoRotation = 0;
};
