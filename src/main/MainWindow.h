#pragma once

#include "session/YuvFrame.h"

#include <QMainWindow>
#include <QSharedPointer>
#include <cstdint>

class DisplayLabel;
class FileDialog;
class FileTranferManager;
class GamePad;
class GLDisplayLabel;
class InputHandler;
class PreferencesDialog;
class QDragEnterEvent;
class QDropEvent;
class QHBoxLayout;
class QImage;
class QLabel;
class QLineEdit;
class QMovie;
class QRCodeWidget;
class QResizeEvent;
class QTimer;
class QToolButton;
class RobotWindow;
class SessionController;
class TextLabel;
class ThreadHandler;
class ToolBar;
struct StatusView;

namespace Ui {
class MainWindow;
}

// The main window: shows the phone's screen, carries the toolbar and the state texts and owns
// the child windows. The session, the input to the phone and the toolbar's state live in parts
// of their own; the window builds them, lays them out and connects them.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    SessionController* sessionController() const { return mSession; }
    InputHandler* inputHandler() const { return mInput; }
    ToolBar* toolBar() const { return mToolBar; }

    // Display state, read by the display tests.
    bool isQrShown() const { return mQrShown; }
    QSize displaySize() const { return QSize(mDisplayWidth, mDisplayHeight); }
    int orientation() const { return mOrientation; }
    bool isReconfigPending() const { return mReconfigPending; }
    QTimer* resizeTimer() const { return mResizeTimer; }

    // Update prompt: the installer's maintenance tool and the confirmation before starting it.
    QString maintenanceToolPath();
    void launchUpdater(QString msg);

signals:
    void triggerSetToolEnable(bool enable);
    void emitSendFileInfo(QString filepath);

public slots:
    void setToolEnable(bool enable);
    void triggerPreferences();
    void uploadLog();
    void setLogo();
    void disconnectVxDev();
    // A restart the user asked for: the disconnect button, or preferences that need one.
    void reconnectAsked();

    // QR connect code.
    void showQrCode(bool value);
    void setQrCodeDispaly(bool isShow);

    void triggerScreenCap();
    void triggerRotate();
    void triggerRobotWindow();
    void triggerGamePadSlot();
    void loadScriptSlot();
    void stopScript();

    // Tools and update prompt (MainWindowTools.cpp).
    void checkUpdate();
    void initRobotWindow();
    void analyzerInsertEvent(int action, int x, int y, int code);

    // Session signals handled by the display.
    void updateVideoRes();
    void rotateSlot(int rotation);
    void rejectSend();
    void updateTransferState(int state, int progress, QString filename);

    // File drop and transfer state.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void updateVersionSlot(int major, int minor, int patch, int build);
    void updateVersionCheck(QString msg);
    void resizeTimeout();
    void reconfigDisplaySlot();

    // Display handling: decoded pictures, fitting window and surface, rotation.
    void updateYuvSlot(const YuvFrame& frame);
    // The same for a packed frame (Y, then U and V, no gaps), copied before the call returns.
    void updateYuvSlot(uint8_t* data, uint width, uint height);
    void updateImageSlot(const QImage& image);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Display handling.
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void showStatus(int connectState, const StatusView& view);
    void sessionStarting(bool boardRoad);

private:
    void buildInputBar();
    void connectToolbar();
    void connectSurfaces();
    void hideChildWindows();
    void stopScriptAndHide();
    QWidget* displaySurface() const;
    void reconfigDisplayWindow();

    Ui::MainWindow* ui = nullptr;
    SessionController* mSession = nullptr;
    InputHandler* mInput = nullptr;
    ToolBar* mToolBar = nullptr;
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
    QTimer* mResizeTimer = nullptr;
    GamePad* mGamePad = nullptr;
    PreferencesDialog* mPreferencesDialog = nullptr;
    QRCodeWidget* mQrCodeWidget = nullptr;
    FileDialog* mFileDialog = nullptr;
    FileTranferManager* mFileTransferManager = nullptr;
    ThreadHandler* mFileTransferThread = nullptr;
    RobotWindow* mRobotWindow = nullptr;
    int mDisplayWidth = 0;
    int mDisplayHeight = 0;
    bool mQrShown = false;
    // Display handling.
    bool mReconfigPending = false;
    int mOrientation = 0;
    int mVideoRotation = 0;
};
