#include "main/MainWindow.h"

#include "core/Global.h"
#include "core/LogService.h"
#include "core/ServiceManager.h"
#include "core/Settings.h"
#include "core/ThreadHandler.h"
#include "gamepad/GamePad.h"
#include "link/AdbService.h"
#include "link/BoardProtocol.h"
#include "link/BoardService.h"
#include "link/ConnectManager.h"
#include "link/QRCodeWidget.h"
#include "main/NetworkWatch.h"
#include "main/UserPrompts.h"
#include "preferences/PreferencesDialog.h"
#include "robot/ExportWindow.h"
#include "robot/RobotWindow.h"
#include "script/ImageUtils.h"
#include "script/ScriptRecordHook.h"
#include "script/ScriptTable.h"
#include "session/AudioService.h"
#include "session/CmdService.h"
#include "session/DispatchService.h"
#include "session/DisplayLabel.h"
#include "session/FileDialog.h"
#include "session/FileTranferManager.h"
#include "session/GLDisplayLabel.h"
#include "session/TextLabel.h"
#include "session/TextService.h"
#include "session/TouchService.h"
#include "session/VideoService.h"
#include "ui_MainWindow.h"

#include <google/protobuf/stubs/common.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QNetworkInterface>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int kDiscoverIntervalMs = 5000;
constexpr int kReconnectDelayMs = 100;
constexpr int kVolumeFoldMs = 3000;
constexpr int kVolumeSlideMs = 1000;
constexpr int kVolumeSliderOut = 200;
constexpr int kInputBarOpen = 255;
const char kMainWindowDtor[] = "virtual MainWindow::~MainWindow()";

ServiceManager* services()
{
    return ServiceManager::getInstance();
}

int roundDownTo4(int value)
{
    return value - value % 4;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    // 1. The registry of this pass, then the first still-frame listener, the game-pad editor;
    // the script side's stills come from the same dispatcher.
    ServiceManager* registry = services();
    mGamePad = new GamePad;
    mGamePad->setSessionServices(registry->getTouchService(), registry->getDispatchService());
    ImageUtils::setDispatchService(registry->getDispatchService());

    // 3. The form.
    ui = new Ui::MainWindow;
    ui->setupUi(this);

    // 4. Settings identity; the program's directory is recorded at every start.
    Settings::applyIdentity();
    Settings::secureStore();
    QSettings settings;
    settings.setValue(Settings::Key::AppDirPath, QCoreApplication::applicationDirPath());

    // 5. Timers; their intervals are set where they are started.
    mResizeTimer = new QTimer(this);
    connect(mResizeTimer, SIGNAL(timeout()), this, SLOT(resizeTimeout()));
    mReconnectTimer = new QTimer;
    connect(mReconnectTimer, SIGNAL(timeout()), this, SLOT(reconnectTimerTimeout()));
    mTouchTimer = new QTimer;
    connect(mTouchTimer, SIGNAL(timeout()), this, SLOT(touchTimerTimeout()));

    // 6. The QR window only makes the code image; it is drawn into the display.
    mQrCodeWidget = new QRCodeWidget(nullptr);

    // 7. Process-wide flags, read once per run.
    gUseOpenGL = settings.value(Settings::Key::UseOpenGl, Settings::Default::UseOpenGl).toBool();
    gP2pMode = settings.value(Settings::Key::P2pMode, Settings::Default::P2pMode).toBool();

    // 8. Display size.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int defaultWidth = roundDownTo4(screen.width() / 2);
    const int defaultHeight = roundDownTo4((screen.height() / 4) * 3);
    qInfo() << "Screen Geo: " << screen;
    qInfo() << "Calculate Size: " << defaultWidth << " x " << defaultHeight;
    QSize display = settings.value(Settings::Key::DisplaySize, QSize(defaultWidth, defaultHeight)).toSize();
    if (display.width() < Settings::Default::DisplaySideMin
        || display.height() < Settings::Default::DisplaySideMin)
        display = QSize(defaultWidth, defaultHeight);
    mDisplayWidth = display.width();
    mDisplayHeight = display.height();
    qInfo() << "Restore Size: " << mDisplayWidth << " x " << mDisplayHeight;

    // 9. Surfaces.
    if (gUseOpenGL) {
        mGlDisplayLabel = new GLDisplayLabel(ui->centralWidget);
        mGlDisplayLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        mGlDisplayLabel->setMinimumSize(1, 1);
        mGlDisplayLabel->setGeometry(0, 0, mDisplayWidth, mDisplayHeight);
        mGlDisplayLabel->setMaximumSize(16777215, 16777215);
        mGlDisplayLabel->hide();
        ui->verticalLayout->addWidget(mGlDisplayLabel);
    }
    mDisplayLabel = new DisplayLabel(ui->centralWidget);
    mDisplayLabel->setObjectName(QStringLiteral("displayLabel"));
    mDisplayLabel->setGeometry(0, 0, mDisplayWidth, mDisplayHeight);
    mDisplayLabel->setMouseTracking(true);
    mDisplayLabel->setAlignment(Qt::AlignLeft | Qt::AlignHCenter | Qt::AlignVCenter);
    mDisplayLabel->setWordWrap(false);
    mDisplayLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    mDisplayLabel->setMinimumSize(1, 1);
    mDisplayLabel->setMaximumSize(16777215, 16777215);
    ui->verticalLayout->addWidget(mDisplayLabel);

    // 10. Overlays: the state text and the loading animation.
    mTitleLabel = new TextLabel(QStringLiteral("Title"), this);
    mTitleLabel->xFactor = 0.0;
    mTitleLabel->yFactor = 0.4;
    QFont titleFont = mTitleLabel->font();
    titleFont.setPointSize(15);
    titleFont.setFamily(QStringLiteral("Arial"));
    mTitleLabel->setFont(titleFont);
    // Box names reach this label: never interpret them as rich text.
    mTitleLabel->setTextFormat(Qt::PlainText);
    mTitleLabel->setStyleSheet(QStringLiteral(
        "qproperty-alignment: AlignCenter;qproperty-wordWrap: true;color: rgb(80, 80, 80);"));
    mLoadingMovie = new QMovie(QStringLiteral(":/images/color_loading.gif"), QByteArray(), this);
    if (mLoadingMovie->isValid()) {
        mLoadingMovie->setScaledSize(QSize(64, 64));
        mLoadingMovie->start();
    } else {
        qInfo("movie is unavailable?");
    }
    mAnimateLabel = new TextLabel(QStringLiteral("Animate"), this);
    mAnimateLabel->xFactor = 0.0;
    mAnimateLabel->yFactor = 0.3;
    mAnimateLabel->setAlignment(Qt::AlignCenter);
    mAnimateLabel->setMovie(mLoadingMovie);
    connect(mDisplayLabel, SIGNAL(geometryChange(QRect)), mTitleLabel, SLOT(fitGeometry(QRect)));
    connect(mDisplayLabel, SIGNAL(geometryChange(QRect)), mAnimateLabel, SLOT(fitGeometry(QRect)));

    // 11. Toolbar and script workspace.
    initToolbar();
    ScriptTable* scriptTable = ScriptTable::getInstance();
    scriptTable->init(this, services()->getTouchService());
    services()->getTouchService()->setRecorderHook(scriptTable->recordHook());
    services()->getTextService()->setRecorderHook(scriptTable->recordHook());
    connectToolbar();

    // 12. The AI window stays out of reach.
    ui->robotBtn->setEnabled(false);
    ui->robotBtn->hide();

    // 13. Window placement.
    const QSize storedSize = settings.value(Settings::Key::Size, Settings::Default::Size).toSize();
    const QPoint storedPos = settings.value(Settings::Key::Pos, Settings::Default::Pos).toPoint();
    if (storedSize.width() > 0 && storedSize.height() > 0) {
        qInfo() << "Move window to " << storedPos;
        move(storedPos);
    } else {
        qInfo("The setting of window size is empty");
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        move(available.center() - rect().center());
        const int frameHeight = frameGeometry().height();
        move(50, screen.height() / 2 - frameHeight / 2);
    }

    // 14. The services learn the display's size.
    QWidget* surface = displaySurface();
    services()->getTouchService()->setMonitorGeometry(surface->geometry());
    services()->getVideoService()->setDisplaySize(surface->width(), surface->height());

    // 15. Status bar (kept hidden).
    statusLeftLabel = new QLabel(this);
    statusLeftLabel->setMinimumSize(statusLeftLabel->sizeHint());
    statusLeftLabel->setAlignment(Qt::AlignLeft);
    statusBar()->addWidget(statusLeftLabel, 0);
    statusConnectedLabel = new QLabel(this);
    statusConnectedLabel->setMinimumSize(statusConnectedLabel->sizeHint());
    statusConnectedLabel->setAlignment(Qt::AlignRight);
    statusBar()->addWidget(statusConnectedLabel, 1);
    statusBar()->hide();

    // 16. Command channel.
    CmdService* cmd = services()->getCmdService();
    if (mGlDisplayLabel) {
        connect(mGlDisplayLabel, &GLDisplayLabel::dispMouseMoveEvent, this,
                &MainWindow::dispMouseMoveEvent);
        connect(mGlDisplayLabel, &GLDisplayLabel::dispMousePressEvent, this,
                &MainWindow::dispMousePressEvent);
        connect(mGlDisplayLabel, &GLDisplayLabel::dispMouseReleaseEvent, this,
                &MainWindow::dispMouseReleaseEvent);
        connect(mGlDisplayLabel, &GLDisplayLabel::dispMouseWheelEvent, this,
                &MainWindow::dispMouseWheelEvent);
        connect(mGlDisplayLabel, &GLDisplayLabel::triggerReconfigDisplay, this,
                &MainWindow::reconfigDisplaySlot);
    }
    connect(mDisplayLabel, &DisplayLabel::dispMouseMoveEvent, this,
            &MainWindow::dispMouseMoveEvent);
    connect(mDisplayLabel, &DisplayLabel::dispMousePressEvent, this,
            &MainWindow::dispMousePressEvent);
    connect(mDisplayLabel, &DisplayLabel::dispMouseReleaseEvent, this,
            &MainWindow::dispMouseReleaseEvent);
    connect(mDisplayLabel, &DisplayLabel::dispMouseWheelEvent, this,
            &MainWindow::dispMouseWheelEvent);
    connect(mDisplayLabel, &DisplayLabel::geometryChange, this, &MainWindow::reconfigDisplaySlot);
    connect(cmd, &CmdService::updateVideoRes, this, &MainWindow::updateVideoRes);
    connect(cmd, &CmdService::rotateVideo, this, &MainWindow::rotateSlot);
    connect(cmd, &CmdService::reconnect, this, &MainWindow::reconnect);
    connect(cmd, &CmdService::rejectSend, this, &MainWindow::rejectSend);
    connect(cmd, &CmdService::emitTransferState, this, &MainWindow::updateTransferState);
    connect(cmd, &CmdService::emitUpdateVersion, this, &MainWindow::updateVersionSlot);
    connect(cmd, &CmdService::emitSetEnableAudio, this, &MainWindow::enableAudioSlot);
    auto* prompts = new UserPrompts(this);
    prompts->watchCommands(cmd);
    prompts->watchAdb(services()->getAdbService());
    prompts->watchLog(services()->getLogService());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    cmd->setEncodeSize(available.width(), available.height());

    // 17. The road.
    gIsEmulator = settings.value(Settings::Key::EnableEmulator, Settings::Default::EnableEmulator).toBool();

    // 18.
    if (gIsEmulator) {
        AdbService* adb = services()->getAdbService();
        connect(adb, &AdbService::updateStatus, this, &MainWindow::updateStatus, Qt::QueuedConnection);
        connect(adb, &AdbService::updateVersionCheck, this, &MainWindow::updateVersionCheck);
        connect(adb, &AdbService::initService, this, &MainWindow::initService);
        adb->init();
        mTitleLabel->show();
        mTitleLabel->setText(tr("Detecting Device..."));
    } else {
        ConnectManager* discovery = ConnectManager::instance();
        connect(discovery, SIGNAL(sendRemoteAddress(QHostAddress, int)), this,
                SLOT(getRemoteAddressSlot(QHostAddress, int)));
        connect(discovery, SIGNAL(sendInterfaceName(QString)), this, SLOT(getInterfaceName(QString)));
        BoardService* board = services()->getBoardService();
        connect(board, &BoardService::updateStatus, this, &MainWindow::updateStatus, Qt::QueuedConnection);
        connect(board, &BoardService::initService, this, &MainWindow::initService);
        connect(board, &BoardService::reconnect, this, &MainWindow::reconnect);
        connect(board, &BoardService::sendWifiMAC, this, &MainWindow::updateWifiMac);
        connect(board, SIGNAL(signalDownloadMode(int)), this, SLOT(handleDownloadMode(int)));
        discovery->startDiscover();
        mDiscoverTimer = new QTimer(this);
        connect(mDiscoverTimer, SIGNAL(timeout()), this, SLOT(discoverTimeout()));
        mDiscoverTimer->start(kDiscoverIntervalMs);
        mNetworkWatch = new NetworkWatch(this);
        connect(mNetworkWatch, &NetworkWatch::interfaceAdded, this, &MainWindow::configurationAdded);
        connect(mNetworkWatch, &NetworkWatch::interfaceRemoved, this, &MainWindow::configurationRemoved);
        mTitleLabel->show();
        mTitleLabel->setText(tr("Detecting Vexorin Device"));
    }

    // 19. Common tail.
    connect(this, &MainWindow::triggerSetToolEnable, this, &MainWindow::setToolEnable);
    setAcceptDrops(true);
    mFileDialog = new FileDialog(nullptr);
    mFileDialog->hide();
    mFileTransferManager = new FileTranferManager;
    mFileTransferThread = new ThreadHandler(mFileTransferManager, this, QThread::InheritPriority);
    connect(this, SIGNAL(emitSendFileInfo(QString)), mFileTransferManager, SLOT(receiveFileInfo(QString)));
    connect(mFileTransferManager, SIGNAL(emitSendData(QSharedPointer<QByteArray>)), cmd,
            SLOT(sendFilePacket(QSharedPointer<QByteArray>)));
    connect(cmd, SIGNAL(emitTransferDone()), mFileTransferManager, SLOT(receiveTransferdone()));
    connect(mFileTransferManager, &FileTranferManager::emitTransferState, this,
            &MainWindow::updateTransferState);
    ScriptTable* script = ScriptTable::getInstance();
    connect(script, SIGNAL(startRunningEvent()), this, SLOT(scriptStartRunSlot()));
    connect(script, SIGNAL(stopRunningEvent()), this, SLOT(scriptStopRunSlot()));
    connect(mGamePad, &GamePad::emitGamePadStartStop, this, &MainWindow::gamePadStartStopSlot);
    connect(mGamePad, &GamePad::emitSendGamepadFile, cmd, &CmdService::sendGamepadFile);
    connect(cmd, &CmdService::emitGamePadFile, mGamePad, &GamePad::loadGamepadFile);
    setLogo();
}

MainWindow::~MainWindow()
{
    qInfo("[%s]+++", kMainWindowDtor);
    QSettings settings;
    settings.setValue(Settings::Key::Size, size());
    settings.setValue(Settings::Key::Pos, pos());
    qDebug() << "Save the mainwindow size: " << size() << pos();
    const QPair<int, int> display = services()->getVideoService()->getDisplaySize();
    settings.setValue(Settings::Key::DisplaySize, QSize(display.first, display.second));
    qDebug() << "Save the display size: " << display.first << display.second;

    services()->releaseAdb();
    if (mRobotWindow) {
        qDebug("close robotWindow +++");
        mRobotWindow->close();
        delete mRobotWindow;
        mRobotWindow = nullptr;
        qDebug("close robotWindow ---");
    }
    if (mExportWindow) {
        qDebug("close exportWindow");
        mExportWindow->close();
        delete mExportWindow;
        mExportWindow = nullptr;
    } else {
        qDebug("exportWindow is null");
    }
    services()->getTouchService()->setRecorderHook(nullptr);
    services()->getTextService()->setRecorderHook(nullptr);
    ScriptTable::releaseInstance();
    ImageUtils::setDispatchService(nullptr);
    ServiceManager::destroyInstance();
    ImageUtils::releaseInstance();
    delete mFileTransferThread;
    mFileTransferThread = nullptr;
    delete mFileTransferManager;
    mFileTransferManager = nullptr;
    ConnectManager::release();
    delete mQrCodeWidget;
    delete mFileDialog;
    delete mPreferencesDialog;
    delete mReconnectTimer;
    delete mTouchTimer;
    delete mVolumeTimer;
    delete mGamePad;
    delete ui;
    qInfo("[%s]---", kMainWindowDtor);
}

QWidget* MainWindow::displaySurface() const
{
    if (gUseOpenGL && mGlDisplayLabel)
        return mGlDisplayLabel;
    return mDisplayLabel;
}

void MainWindow::setToolEnable(bool enable)
{
    for (QToolButton* button : { ui->powerBtn, ui->backButton, ui->switchButton, ui->homeButton,
                                 ui->screenCapButton, ui->rotateButton, ui->gameButton, ui->scriptBtn })
        button->setEnabled(enable);
    ui->volumeButton->setEnabled(mAudioEnabled);
    ScriptTable::getInstance()->setEnabled(enable);
}

void MainWindow::triggerPreferences()
{
    QSettings settings;
    qInfo() << "Settings file name: " << settings.fileName();
    if (!mPreferencesDialog) {
        mPreferencesDialog = new PreferencesDialog(nullptr);
        mPreferencesDialog->setFixedSize(mPreferencesDialog->size());
        connect(mPreferencesDialog, &PreferencesDialog::reconnect, this, &MainWindow::reconnect);
        connect(mPreferencesDialog, &PreferencesDialog::checkUpdate, this, &MainWindow::checkUpdate);
        connect(mPreferencesDialog, &PreferencesDialog::uploadLog, this, &MainWindow::uploadLog);
        const QString version = QStringLiteral("%1.%2.%3.%4").arg(2).arg(1).arg(9).arg(0);
        qDebug() << "Version: " << version;
        mPreferencesDialog->setVersion(version);
        mPreferencesDialog->setUpdateVis(false);
        mPreferencesDialog->setHwDecodeAvailable(services()->getVideoService()->isHwDecodeAvailable());
    }
    mPreferencesDialog->setModelName(gIsEmulator ? QStringLiteral("Emulator") : mDeviceName);
    mPreferencesDialog->setNetSharing(mNetSharing);
    if (mPreferencesDialog->isMinimized())
        mPreferencesDialog->showNormal();
    else
        mPreferencesDialog->show();
    mPreferencesDialog->raise();
    mPreferencesDialog->activateWindow();
}

void MainWindow::setLogo()
{
    const QImage logo(QStringLiteral(":/images/Logo.png"));
    QPixmap canvas(logo.width(), logo.height() + 150);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setOpacity(0.7);
    painter.drawImage(0, 0, logo);
    painter.end();
    mDisplayLabel->setPixmap(canvas);
}

// ---- Connection states, session start and restart ----

void MainWindow::updateStatus(int connectState, QString text)
{
    qInfo("updateStatus %d: %s", connectState, qPrintable(text));
    switch (connectState) {
    case CONNECT_STATE_CONNECTED:
        statusConnectedLabel->setStyleSheet(QStringLiteral("font-weight: bold; color: green"));
        statusConnectedLabel->setText(QStringLiteral("connected"));
        mDeviceName = text;
        setWindowTitle(mTitlePrefix + QStringLiteral("Model:") + text);
        startSlot();
        break;
    case CONNECT_STATE_START:
        qInfo("updateStatus CONNECT_STATE_START");
        if (text.startsWith(QLatin1String("Vexor"))) {
            statusConnectedLabel->setText(QStringLiteral("connected"));
            setWindowTitle(QStringLiteral("Vexorin") + QStringLiteral(" - ") + text);
            mDeviceName = text;
        }
        mTitleLabel->show();
        mTitleLabel->setText(tr("Connecting..."));
        break;
    case CONNECT_STATE_UNAUTHORIZED:
        mAnimateLabel->hide();
        mTitleLabel->show();
        mTitleLabel->setText(tr("Fail to Connect\nadb is unauthorized\n"));
        break;
    case CONNECT_STATE_APP_TOO_OLD:
        mAnimateLabel->hide();
        mTitleLabel->show();
        mTitleLabel->setText(tr("Please update your APK."));
        break;
    case CONNECT_STATE_PROJECTING:
        mTitleLabel->show();
        mTitleLabel->setText(tr("Start projection..."));
        mInputBar->setMaximumHeight(kInputBarOpen);
        setInputLineStyle(true, false);
        break;
    case CONNECT_STATE_BOX_CONNECTED: {
        mDeviceName = text;
        statusConnectedLabel->setText(QStringLiteral("connected"));
        mAnimateLabel->hide();
        QString title = QStringLiteral("Vexorin");
        const bool linkBox = text.startsWith(QLatin1String("Vexormesh"));
        const bool castBox = text.startsWith(QLatin1String("Vexordun"));
        if (linkBox || castBox) {
            title = QStringLiteral("Vexorin - ") + text;
            mTitleLabel->show();
            mTitleLabel->setText(linkBox ? tr("%1 connected.\nScan QR Code to Connect.").arg(QStringLiteral("Vexormesh"))
                                         : tr("%1 connected.\nScan QR Code or Detect NFC.").arg(QStringLiteral("Vexordun")));
        }
        setWindowTitle(title);
        showQrCode(true);
        mInputBar->setMaximumHeight(kInputBarOpen);
        break;
    }
    case CONNECT_STATE_DISCONNECTED:
        mSessionStarted = false;
        mDeviceName.clear();
        statusConnectedLabel->setStyleSheet(QStringLiteral("font-weight: bold; color: red"));
        statusConnectedLabel->setTextFormat(Qt::RichText);
        statusConnectedLabel->setText(QStringLiteral("disconnect"));
        mInputBar->setMaximumHeight(0);
        setInputLineStyle(false, false);
        setWindowTitle(mTitlePrefix + QStringLiteral("Wait Adb connected..."));
        ui->robotBtn->setEnabled(false);
        ui->mainDisplay->setStyleSheet(QString());
        if (text == QLatin1String("heartbeat_error")) {
            mTitleLabel->show();
            mTitleLabel->setText(tr("Detecting device..."));
            mAnimateLabel->show();
            setLogo();
            if (gUseOpenGL && mGlDisplayLabel) {
                mDisplayLabel->show();
                mGlDisplayLabel->hide();
            }
            ScriptTable::getInstance()->stopScript();
            mInputModeButton->setIcon(QIcon(QStringLiteral(":/images/img_keyboard_w.png")));
            mGamePad->resetModules();
            stopScriptAndHide();
            QCoreApplication::exit(APP_REBOOT_CODE);
        }
        emit triggerSetToolEnable(false);
        break;
    default:
        qInfo("updateStatus: unknown state %d", connectState);
        break;
    }
}

void MainWindow::startSlot()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    qInfo("startSlot is trigger");
    services()->getAdbService()->preparePhoneApp();
}

void MainWindow::initService(bool isAdb)
{
    qInfo("Mainwindow initService. isAdb: %d, gIsEmulator: %d", isAdb ? 1 : 0, gIsEmulator.load() ? 1 : 0);
    mIsInit = true;
    if (!gIsEmulator && mDiscoverTimer)
        mDiscoverTimer->stop();
    mSessionStarted = true;
    if (mQrShown) {
        qInfo("Hide QRCodeWidget");
        setQrCodeDispaly(false);
    }
    if (!gIsEmulator) {
        ui->disconnectButton->show();
        mBypassMode = false;
        textConnected(false);
    } else {
        mBypassMode = false;
    }

    ServiceManager* registry = services();
    if (gIsEmulator) {
        const QHostAddress loopback(QHostAddress::LocalHost);
        AdbService* adb = registry->getAdbService();
        registry->getCmdService()->init(loopback, adb->getPort(CHANNEL_CMD));
        registry->getVideoService()->init(this, loopback, static_cast<quint16>(adb->getPort(CHANNEL_VIDEO)));
        registry->getTouchService()->init(loopback, adb->getPort(CHANNEL_TOUCH));
    } else {
        BoardService* board = registry->getBoardService();
        registry->getCmdService()->init(board->getPhoneAddress(), board->getPhonePort(CHANNEL_CMD));
        registry->getVideoService()->init(this, board->getPhoneAddress(),
                                          static_cast<quint16>(board->getPhonePort(CHANNEL_VIDEO)));
        registry->getTouchService()->init(board->getPhoneAddress(), board->getPhonePort(CHANNEL_TOUCH));
        registry->getAudioService()->init(board->getPhoneAddress(), board->getPhonePort(CHANNEL_AUDIO));
        registry->getTextService()->init(board->getPhoneAddress(), board->getPhonePort(CHANNEL_TEXT));
        connect(registry->getTextService(), &TextService::remoteConnect, this,
                &MainWindow::textConnected, Qt::UniqueConnection);
    }
    connect(registry->getVideoService(), &VideoService::emitResetCodec, this,
            &MainWindow::resetCodecSlot, Qt::UniqueConnection);
    registry->getDispatchService()->start();
}

void MainWindow::reconnect()
{
    qDebug("Performing application reboot...");
    services()->getVideoService()->release();
    if (mUpdateState != UPDATE_STATE_IDLE) {
        qInfo("reconnect refused during firmware update state %d", mUpdateState);
        return;
    }
    services()->getBoardService()->releaseBoard();
    mReconnectTimer->start(kReconnectDelayMs);
}

void MainWindow::reconnectTimerTimeout()
{
    qInfo("reconnectTimerTimeout");
    mReconnectTimer->stop();
    QCoreApplication::exit(APP_REBOOT_CODE);
}

void MainWindow::disconnectVxDev()
{
    qInfo("disconnectVxDev, mIsInit: %d", mIsInit ? 1 : 0);
    QSettings settings;
    if (!settings.value(Settings::Key::AskDisconnect, Settings::Default::AskDisconnect).toBool()) {
        reconnect();
        return;
    }
    QMessageBox box(QMessageBox::Information, tr("Start a new connection"),
                    tr("Current connection will be stopped.\nAre you sure to continue?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    auto* dontAsk = new QCheckBox(tr("Don't ask again."), &box);
    box.setCheckBox(dontAsk);
    if (box.exec() != QMessageBox::Ok)
        return;
    if (dontAsk->isChecked())
        settings.setValue(Settings::Key::AskDisconnect, 0);
    reconnect();
}

void MainWindow::handleDownloadMode(int state)
{
    qInfo("[%s] %d", "handleDownloadMode", state);
    mUpdateState = state;
    if (state != UPDATE_STATE_IDLE)
        emit triggerSetToolEnable(false);
    if (state == UPDATE_STATE_DONE)
        QCoreApplication::exit(APP_REBOOT_CODE);
}

void MainWindow::updateWifiMac(QString macAddr, QString name)
{
    mWifiMac = macAddr;
    updateStatus(CONNECT_STATE_BOX_CONNECTED, name);
}

void MainWindow::discoverTimeout()
{
    qInfo("discoverTimeout");
    ConnectManager::instance()->startDiscover();
    mDiscoverTimer->start(kDiscoverIntervalMs);
}

void MainWindow::getRemoteAddressSlot(QHostAddress address, int port)
{
    qInfo("getRemoteAddressSlot");
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    mNetSharing = !isIpv4 || (ipv4 & 0xFF) != 1;
    if (mDiscoverTimer)
        mDiscoverTimer->stop();
    services()->getBoardService()->init(address, port);
}

void MainWindow::getInterfaceName(QString ifaceName)
{
    qInfo("[%s] name: %s", "getInterfaceName", qPrintable(ifaceName));
    mInterfaceName = ifaceName;
}

void MainWindow::configurationAdded(QString name)
{
    Q_UNUSED(name)
}

void MainWindow::configurationChanged(QString name)
{
    Q_UNUSED(name)
}

void MainWindow::configurationRemoved(QString name)
{
    Q_UNUSED(name)
    if (mUpdateState != UPDATE_STATE_IDLE) {
        qInfo("In OTA state %d, avoid restart due to Vexordun network disconnect.", mUpdateState);
        return;
    }
    if (!mInterfaceName.isEmpty() && NetworkWatch::interfaceNames().contains(mInterfaceName))
        return;
    mInterfaceName.clear();
    QCoreApplication::exit(APP_REBOOT_CODE);
}

// ---- QR connect code ----

QString MainWindow::connectText() const
{
    QString text = QStringLiteral("vexorin://");
    if (gP2pMode)
        text += QStringLiteral("NAME=") + mDeviceName + QStringLiteral("-DIRECT;ADDR=") + mWifiMac;
    else
        text += QStringLiteral("SSID=") + mDeviceName + QStringLiteral("-") + QString(mWifiMac).remove(QLatin1Char(':'));
    if (mNetSharing)
        text += QStringLiteral(";NETWORK=SHARING");
    return text;
}

void MainWindow::showQrCode(bool value)
{
    if (mWifiMac.isEmpty()) {
        mQrCodeWidget->hide();
        QMessageBox box(QMessageBox::Information, tr("Not connected with Vexorin Device"),
                        tr("Check the connection with Vexorin Device"), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    qInfo("Create QRCodeWidget");
    if (!gP2pMode)
        mWifiMac.remove(QLatin1Char(':'));
    if (!mQrCodeWidget->setContent(connectText())) {
        qWarning("no connect code shown");
        return;
    }
    setQrCodeDispaly(value);
}

void MainWindow::setQrCodeDispaly(bool isShow)
{
    qInfo("getQrCodeDispalyEvent: %d", isShow ? 1 : 0);
    mQrShown = isShow;
    if (isShow) {
        const QRect area(0, 0, mDisplayLabel->width(), mDisplayLabel->height());
        qDebug() << "area: " << area << "dispArea: " << area;
        QSize canvas = area.size();
        if (mQrCodeWidget->width() > canvas.width() || mQrCodeWidget->height() > canvas.height())
            canvas = mQrCodeWidget->size();
        QPixmap pixmap(canvas);
        pixmap.fill(Qt::white);
        qInfo("QrCode size : %d x %d", mQrCodeWidget->width(), mQrCodeWidget->height());
        // The window is never shown: make sure its layouts have placed the code.
        const QList<QWidget*> children = mQrCodeWidget->findChildren<QWidget*>();
        for (QWidget* child : children) {
            if (child->layout())
                child->layout()->activate();
        }
        const int x = qMax(0, canvas.width() / 2 - mQrCodeWidget->width() / 2);
        const int y = qMax(0, canvas.height() / 2 - (3 * mQrCodeWidget->height()) / 4);
        mQrCodeWidget->render(&pixmap, QPoint(x, y), QRegion(QRect(QPoint(0, 0), canvas)),
                              QWidget::DrawWindowBackground | QWidget::DrawChildren);
        mDisplayLabel->setPixmap(pixmap.scaled(mDisplayLabel->size(), Qt::KeepAspectRatio,
                                               Qt::FastTransformation));
        if (gUseOpenGL && mGlDisplayLabel) {
            mDisplayLabel->show();
            mGlDisplayLabel->hide();
        }
        if (gP2pMode)
            services()->getBoardService()->setP2pListen(true);
    } else {
        qInfo("statusConnectedLabel->text(): %s", qPrintable(statusConnectedLabel->text()));
        if (gUseOpenGL && mGlDisplayLabel) {
            mDisplayLabel->hide();
            mGlDisplayLabel->show();
        }
        if (gP2pMode)
            services()->getBoardService()->setP2pListen(false);
    }
}

// ---- Toolbar, input bar and volume ----

void MainWindow::initToolbar()
{
    mInputLine = new QLineEdit(this);
    setInputLineStyle(false, false);
    mLastKey = 0;
    installEventFilter(this);
    mInputLine->installEventFilter(this);
    mInputLine->setMinimumHeight(18);
    mInputLine->setFocusPolicy(Qt::StrongFocus);
    QFont lineFont = mInputLine->font();
    lineFont.setFamily(QStringLiteral("Microsoft JhengHei"));
    lineFont.setPointSize(12);
    mInputLine->setFont(lineFont);
    mInputLine->setText(QString());

    mInputModeButton = new QToolButton(this);
    mInputModeButton->setIcon(QIcon(QStringLiteral(":/images/img_keyboard_w.png")));
    mInputModeButton->setIconSize(QSize(40, 40));
    mInputModeButton->setAutoRaise(true);
    mInputModeButton->setEnabled(true);
    mInputModeButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    mInputModeButton->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; background-color: rgb(0, 0, 0); }"
        "QToolButton:hover { background-color: rgb(46, 52, 54); border: 2px solid white; border-radius: 0px; }"));
    mInputModeButton->setFixedSize(48, 32);
    mInputModeButton->setFocusPolicy(Qt::NoFocus);
    connect(mInputModeButton, &QToolButton::clicked, this, &MainWindow::switchGamePad);
    mBypassMode = true;

    mInputBar = new QWidget(this);
    mInputBar->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 0);"));
    mInputBar->hide();
    ui->verticalLayout->addWidget(mInputBar);
    mInputBarLayout = new QHBoxLayout(mInputBar);
    mInputBarLayout->addWidget(mInputModeButton);
    mInputBarLayout->addWidget(mInputLine);
    mInputBarLayout->setSpacing(0);
    mInputBarLayout->setContentsMargins(0, 0, 6, 0);
}

void MainWindow::connectToolbar()
{
    connect(ui->homeButton, &QToolButton::clicked, this, &MainWindow::triggerHomeKey);
    connect(ui->backButton, &QToolButton::clicked, this, &MainWindow::triggerBackKey);
    connect(ui->switchButton, &QToolButton::clicked, this, &MainWindow::triggerAppSwitch);
    connect(ui->powerBtn, &QToolButton::clicked, this, &MainWindow::triggerPowerKey);
    connect(ui->robotBtn, &QToolButton::clicked, this, &MainWindow::triggerRobotWindow);
    connect(ui->screenCapButton, &QToolButton::clicked, this, &MainWindow::triggerScreenCap);
    ui->volumeHSlider->setValue(
        QSettings().value(Settings::Key::AudioVolume, Settings::Default::AudioVolume).toInt());
    ui->volumeHSlider->setMaximumWidth(0);
    ui->volumeButton->setToolTip(QStringLiteral(
        "<html><head/><body><p>Volume Up: Ctrl+]</p><p>Volume Down: Ctrl+[</p></body></html>"));
    mVolumeDownShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+[")), this);
    mVolumeDownShortcut->setContext(Qt::WindowShortcut);
    connect(mVolumeDownShortcut, &QShortcut::activated, this, &MainWindow::triggerVolumeDownKey);
    mVolumeUpShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+]")), this);
    mVolumeUpShortcut->setContext(Qt::WindowShortcut);
    connect(mVolumeUpShortcut, &QShortcut::activated, this, &MainWindow::triggerVolumeUpKey);
    mVolumeTimer = new QTimer;
    connect(mVolumeTimer, &QTimer::timeout, this, &MainWindow::volumeSliderTimeout);
    connect(ui->volumeHSlider, &QSlider::valueChanged, this, &MainWindow::volumeChangedSlot);
    connect(ui->volumeButton, &QToolButton::clicked, this, &MainWindow::triggerVolume);
    connect(ui->disconnectButton, &QToolButton::clicked, this, &MainWindow::disconnectVxDev);
    connect(ui->rotateButton, &QToolButton::clicked, this, &MainWindow::triggerRotate);
    connect(ui->scriptPlayBtn, &QToolButton::clicked, this, &MainWindow::stopScript);
    connect(ui->gameButton, &QToolButton::clicked, this, &MainWindow::triggerGamePadSlot);

    for (QToolButton* button : { ui->powerBtn, ui->backButton, ui->switchButton, ui->homeButton,
                                 ui->screenCapButton, ui->volumeButton, ui->rotateButton,
                                 ui->scriptBtn, ui->gameButton })
        button->setEnabled(false);
    for (QToolButton* button : { ui->disconnectButton, ui->backButton, ui->switchButton, ui->scriptPlayBtn })
        button->hide();
}

void MainWindow::triggerVolume()
{
    qInfo("triggerVolume");
    if (!mAudioEnabled)
        return;
    if (ui->volumeHSlider->maximumWidth() > 0) {
        volumeSliderAnimation(false);
        mVolumeTimer->stop();
    } else {
        volumeSliderAnimation(true);
        mVolumeTimer->start(kVolumeFoldMs);
    }
}

void MainWindow::volumeSliderAnimation(bool show)
{
    qInfo("volumeSliderAnimation: %d", show ? 1 : 0);
    auto* animation = new QPropertyAnimation(ui->volumeHSlider, "maximumWidth");
    animation->setDuration(kVolumeSlideMs);
    animation->setStartValue(ui->volumeHSlider->maximumWidth());
    animation->setEndValue(show ? kVolumeSliderOut : 0);
    animation->setEasingCurve(show ? QEasingCurve::OutBack : QEasingCurve::InBack);
    if (show) {
        const int spacer = ui->horizontalSpacer->geometry().width();
        qInfo("horizontalSpacer width %d", spacer);
        if (spacer <= 38) {
            ui->rotateButton->hide();
            ui->screenCapButton->hide();
        }
    } else {
        connect(animation, &QPropertyAnimation::finished, this, &MainWindow::volumeSliderFinished);
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::volumeSliderTimeout()
{
    qInfo("volumeSliderTimeout");
    volumeSliderAnimation(false);
    mVolumeTimer->stop();
}

void MainWindow::volumeSliderFinished()
{
    ui->rotateButton->show();
    ui->screenCapButton->show();
}

void MainWindow::volumeChangedSlot(int value)
{
    if (!gIsEmulator && mAudioEnabled)
        services()->getAudioService()->setVolume(value);
    QSettings().setValue(Settings::Key::AudioVolume, value);
    updateVolumeIcon(value);
    mVolumeTimer->start(kVolumeFoldMs);
}

void MainWindow::enableAudioSlot(bool enable)
{
    qInfo("enableAudioSlot %d", enable ? 1 : 0);
    mAudioEnabled = enable;
    if (enable) {
        services()->getAudioService()->enableAudio(true);
        updateVolumeIcon(QSettings().value(Settings::Key::AudioVolume, Settings::Default::AudioVolume).toInt());
    }
    ui->volumeButton->setEnabled(enable);
    volumeSliderAnimation(false);
}

void MainWindow::updateVolumeIcon(int volume)
{
    if (!mAudioEnabled)
        return;
    qInfo("updateVolumeIcon %d", volume);
    QString icon = QStringLiteral(":/images/material-design/ic_volume_up_white_48dp.png");
    if (volume <= 0) {
        qInfo("updateVolumeIcon, mute: %d", volume);
        icon = QStringLiteral(":/images/material-design/ic_volume_mute_white_48dp.png");
    } else if (volume <= 49) {
        icon = QStringLiteral(":/images/material-design/ic_volume_down_white_48dp.png");
    }
    ui->volumeButton->setIcon(QIcon(icon));
    ui->volumeButton->setProperty("vxIcon", icon);
}

// ---- Window events ----

void MainWindow::closeEvent(QCloseEvent* event)
{
    qInfo("[%s]", "virtual void MainWindow::closeEvent(QCloseEvent*)");
    if (mUpdateState == UPDATE_STATE_FLASHING) {
        QMessageBox box(QMessageBox::Warning, tr("Vexordun is updating"),
                        tr("Please wait it done and don't power off Vexordun."), QMessageBox::Ok);
        box.exec();
        event->ignore();
        return;
    }
    if (gIsEmulator && services()->getAdbService()->isConnected())
        services()->getCmdService()->restorePhone();
    services()->getVideoService()->release();
    ScriptTable::getInstance()->stopScript();
    event->accept();
}

bool MainWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Hide:
        if (gIsEmulator && services()->getAdbService()->isConnected()
            && QSettings().value(Settings::Key::PowerSaving, Settings::Default::PowerSaving).toBool())
            services()->getVideoService()->pauseOutput();
        hideChildWindows();
        break;
    case QEvent::Show:
        if (gIsEmulator && services()->getAdbService()->isConnected())
            services()->getVideoService()->resumeOutput();
        break;
    case QEvent::WindowStateChange:
        qInfo("WindowStateChange");
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

void MainWindow::hideChildWindows()
{
    ScriptTable::getInstance()->hide();
    mGamePad->hide();
    if (mRobotWindow)
        mRobotWindow->hide();
    if (mExportWindow)
        mExportWindow->hide();
    if (mPreferencesDialog)
        mPreferencesDialog->hide();
}

void MainWindow::stopScriptAndHide()
{
    ScriptTable::getInstance()->stopScript();
    ScriptTable::getInstance()->hide();
    if (mPreferencesDialog)
        mPreferencesDialog->hide();
}

// ---- Slots whose behaviour arrives with later work ----

