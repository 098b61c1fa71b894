/*
 * Builds the main window and joins its parts: display surfaces, overlays, input bar, toolbar,
 * phone services, session, scripts and key-mapping editor. Mouse input goes from either surface to
 * the InputHandler, while the session reports back through status views that showStatus() applies
 * to the widgets. The constructor's order counts, since steps use objects made before them and the
 * session starts only once its receivers exist. The connect code is drawn on the plain label, so
 * the OpenGL surface, when there is one, gives way to it. The destructor unhooks the shared
 * services before it destroys them.
 */
#include "main/MainWindow.h"

#include "core/Global.h"
#include "core/LogService.h"
#include "core/Pictures.h"
#include "core/Settings.h"
#include "core/ThreadHandler.h"
#include "gamepad/GamePad.h"
#include "link/AdbService.h"
#include "link/BoardProtocol.h"
#include "link/BoardService.h"
#include "link/ConnectManager.h"
#include "link/QRCodeWidget.h"
#include "main/InputHandler.h"
#include "main/NetworkWatch.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"
#include "main/StatusTable.h"
#include "main/ToolBar.h"
#include "main/UserPrompts.h"
#include "preferences/PreferencesDialog.h"
#include "robot/RobotWindow.h"
#include "script/ImageUtils.h"
#include "script/ScriptRecordHook.h"
#include "script/ScriptTable.h"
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

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

namespace {

const char kMainWindowDtor[] = "virtual MainWindow::~MainWindow()";

// Looked up at each call and not kept in a member. The destructor makes its last use of it before
// ServiceManager::destroyInstance(); code added after that point must not call it.
ServiceManager* services()
{
    return ServiceManager::getInstance();
}

// Drops the remainder, so 683 becomes 680 and 680 stays as it is.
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
    // Creates centralWidget, verticalLayout and the buttons, so it has to run before the surfaces,
    // the input bar and the toolbar are built on them.
    ui->setupUi(this);

    // 4. Settings identity; the program's directory is recorded at every start.
    Settings::applyIdentity();
    Settings::secureStore();
    // A default-constructed QSettings takes its organisation and application names when it is
    // made, so the identity has to be applied before this object exists.
    QSettings settings;
    settings.setValue(Settings::Key::AppDirPath, QCoreApplication::applicationDirPath());

    // 5. The resize timer (its interval is set where it is started) and the session.
    mResizeTimer = new QTimer(this);
    connect(mResizeTimer, &QTimer::timeout, this, &MainWindow::resizeTimeout);
    // The session's signals are connected here, but it is started much further down, when the
    // widgets its slots write to have been made.
    mSession = new SessionController(registry, this, this);
    connect(mSession, &SessionController::statusChanged, this, &MainWindow::showStatus);
    connect(mSession, &SessionController::sessionStarting, this, &MainWindow::sessionStarting);
    // One signal forwarded to another: toolsEnabled goes out again as triggerSetToolEnable, which
    // is connected to setToolEnable() near the end of the constructor. showStatus() emits the same
    // signal when a session ends.
    connect(mSession, &SessionController::toolsEnabled, this, &MainWindow::triggerSetToolEnable);

    // 6. The QR window only makes the code image; it is drawn into the display.
    mQrCodeWidget = new QRCodeWidget(nullptr);

    // 7. Process-wide flags, read once per run.
    gUseOpenGL = settings.value(Settings::Key::UseOpenGl, Settings::Default::UseOpenGl).toBool();
    // Read by setQrCodeDispaly(), which switches the board's P2P listening on and off together
    // with the connect code.
    gP2pMode = settings.value(Settings::Key::P2pMode, Settings::Default::P2pMode).toBool();

    // 8. Display size.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Half the screen's width and three quarters of its height, each rounded down to a multiple of
    // 4. A 1920 x 1080 screen gives 960 and 270 * 3 = 810, which becomes 808.
    const int defaultWidth = roundDownTo4(screen.width() / 2);
    const int defaultHeight = roundDownTo4((screen.height() / 4) * 3);
    qInfo() << "Screen Geo: " << screen;
    qInfo() << "Calculate Size: " << defaultWidth << " x " << defaultHeight;
    QSize display = settings.value(Settings::Key::DisplaySize, QSize(defaultWidth, defaultHeight)).toSize();
    // One side below the minimum discards the stored size as a whole, so a stored width is not
    // combined with a default height.
    if (display.width() < Settings::Default::DisplaySideMin
        || display.height() < Settings::Default::DisplaySideMin)
        display = QSize(defaultWidth, defaultHeight);
    mDisplayWidth = display.width();
    mDisplayHeight = display.height();
    qInfo() << "Restore Size: " << mDisplayWidth << " x " << mDisplayHeight;

    // 9. Surfaces.
    if (gUseOpenGL) {
        // Made only with OpenGL on, so code that uses this pointer tests it first. It starts
        // hidden; setQrCodeDispaly(false) shows it in place of the plain label.
        mGlDisplayLabel = new GLDisplayLabel(ui->centralWidget);
        mGlDisplayLabel->setObjectName(QStringLiteral("glDisplayLabel"));
        mGlDisplayLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        mGlDisplayLabel->setMinimumSize(1, 1);
        mGlDisplayLabel->setGeometry(0, 0, mDisplayWidth, mDisplayHeight);
        mGlDisplayLabel->setMaximumSize(16777215, 16777215);
        mGlDisplayLabel->hide();
        ui->verticalLayout->addWidget(mGlDisplayLabel);
    }
    // Made in both modes: even with OpenGL on, the logo and the connect code are drawn here.
    mDisplayLabel = new DisplayLabel(ui->centralWidget);
    mDisplayLabel->setObjectName(QStringLiteral("displayLabel"));
    mDisplayLabel->setGeometry(0, 0, mDisplayWidth, mDisplayHeight);
    // Without tracking, Qt reports mouse moves only while a button is held.
    mDisplayLabel->setMouseTracking(true);
    mDisplayLabel->setAlignment(Qt::AlignLeft | Qt::AlignHCenter | Qt::AlignVCenter);
    mDisplayLabel->setWordWrap(false);
    mDisplayLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // An explicit minimum takes precedence over the size hint, so a large picture does not keep
    // the window from being made smaller.
    mDisplayLabel->setMinimumSize(1, 1);
    // 16777215 is Qt's QWIDGETSIZE_MAX, meaning no upper limit.
    mDisplayLabel->setMaximumSize(16777215, 16777215);
    ui->verticalLayout->addWidget(mDisplayLabel);

    // 10. Overlays: the state text and the loading animation.
    mTitleLabel = new TextLabel(QStringLiteral("Title"), this);
    mTitleLabel->setObjectName(QStringLiteral("titleLabel"));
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
    // A movie that cannot be read does not stop the start: the label is still made and just has no
    // frames to show.
    if (mLoadingMovie->isValid()) {
        mLoadingMovie->setScaledSize(QSize(64, 64));
        mLoadingMovie->start();
    } else {
        qInfo("movie is unavailable?");
    }
    mAnimateLabel = new TextLabel(QStringLiteral("Animate"), this);
    mAnimateLabel->setObjectName(QStringLiteral("animateLabel"));
    mAnimateLabel->xFactor = 0.0;
    mAnimateLabel->yFactor = 0.3;
    mAnimateLabel->setAlignment(Qt::AlignCenter);
    mAnimateLabel->setMovie(mLoadingMovie);
    // The overlays are in no layout, so they follow the display through this signal. Connections
    // written with SIGNAL and SLOT are matched by text at run time: after a renaming they still
    // compile and only log a warning.
    connect(mDisplayLabel, SIGNAL(geometryChange(QRect)), mTitleLabel, SLOT(fitGeometry(QRect)));
    connect(mDisplayLabel, SIGNAL(geometryChange(QRect)), mAnimateLabel, SLOT(fitGeometry(QRect)));

    // 11. Input bar, input handling, toolbar and script workspace.
    buildInputBar();
    // Needs the input line and mode button from buildInputBar(), and must itself exist before
    // connectToolbar() and connectSurfaces() use it as receiver.
    mInput = new InputHandler(registry->getTouchService(), registry->getTextService(), mGamePad,
        mInputLine, mInputModeButton, this);
    installEventFilter(mInput);
    connect(mSession, &SessionController::textConnected, mInput, &InputHandler::textConnected);
    ScriptTable* scriptTable = ScriptTable::getInstance();
    scriptTable->init(this, registry->getTouchService(), registry->getDispatchService());
    // Touch and text services get the same hook, so a recording can take in both kinds of input.
    // The hook comes from the ScriptTable, which is why the destructor clears both before
    // releasing that instance.
    registry->getTouchService()->setRecorderHook(scriptTable->recordHook());
    registry->getTextService()->setRecorderHook(scriptTable->recordHook());
    mToolBar = new ToolBar(ui, this, registry->getAudioService(), this);
    connectToolbar();

    // 13. Window placement.
    const QSize storedSize = settings.value(Settings::Key::Size, Settings::Default::Size).toSize();
    const QPoint storedPos = settings.value(Settings::Key::Pos, Settings::Default::Pos).toPoint();
    // The stored size serves only as the sign that a placement was saved. The position alone is
    // applied here; the display size was restored separately above.
    if (storedSize.width() > 0 && storedSize.height() > 0) {
        qInfo() << "Move window to " << storedPos;
        move(storedPos);
    } else {
        qInfo("The setting of window size is empty");
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        move(available.center() - rect().center());
        const int frameHeight = frameGeometry().height();
        // Sets the final position, 50 pixels from the left and centred vertically with the frame
        // included: on a screen 1080 high, a frame of 900 gives y = 540 - 450 = 90.
        move(50, screen.height() / 2 - frameHeight / 2);
    }

    // 14. The services learn the display's size.
    QWidget* surface = displaySurface();
    registry->getTouchService()->setMonitorGeometry(surface->geometry());
    registry->getVideoService()->setDisplaySize(surface->width(), surface->height());

    // 15. Status bar (kept hidden).
    statusLeftLabel = new QLabel(this);
    statusLeftLabel->setMinimumSize(statusLeftLabel->sizeHint());
    statusLeftLabel->setAlignment(Qt::AlignLeft);
    statusBar()->addWidget(statusLeftLabel, 0);
    statusConnectedLabel = new QLabel(this);
    statusConnectedLabel->setObjectName(QStringLiteral("connectedLabel"));
    statusConnectedLabel->setMinimumSize(statusConnectedLabel->sizeHint());
    statusConnectedLabel->setAlignment(Qt::AlignRight);
    statusBar()->addWidget(statusConnectedLabel, 1);
    // Hidden but still in use: showStatus() writes to statusConnectedLabel and setQrCodeDispaly()
    // logs its text.
    statusBar()->hide();

    // 16. Command channel.
    CmdService* cmd = registry->getCmdService();
    connectSurfaces();
    connect(cmd, &CmdService::updateVideoRes, this, &MainWindow::updateVideoRes);
    connect(cmd, &CmdService::rotateVideo, this, &MainWindow::rotateSlot);
    connect(cmd, &CmdService::rejectSend, this, &MainWindow::rejectSend);
    connect(cmd, &CmdService::emitTransferState, this, &MainWindow::updateTransferState);
    connect(cmd, &CmdService::emitUpdateVersion, this, &MainWindow::updateVersionSlot);
    connect(cmd, &CmdService::emitSetEnableAudio, mToolBar, &ToolBar::enableAudioSlot);
    // Kept in no member; it is given the window as parent.
    auto* prompts = new UserPrompts(this);
    prompts->watchCommands(cmd);
    prompts->watchAdb(registry->getAdbService());
    prompts->watchLog(registry->getLogService());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // availableGeometry() leaves out areas such as the task bar, unlike geometry(), which the
    // default display size is worked out from.
    cmd->setEncodeSize(available.width(), available.height());

    // 17. The road, 18. looking for the phone or the box.
    connect(registry->getAdbService(), &AdbService::updateVersionCheck, this,
        &MainWindow::updateVersionCheck);
    // By now the overlays, input bar, status labels and input handler exist. Started earlier, the
    // session could send a status to showStatus() while it would still use members that are not
    // set.
    mSession->start();
    mTitleLabel->show();
    mTitleLabel->setText(
        mSession->isAdbRoad() ? tr("Detecting Device...") : tr("Detecting Vexorin Device"));

    // 19. Common tail.
    connect(this, &MainWindow::triggerSetToolEnable, this, &MainWindow::setToolEnable);
    setAcceptDrops(true);
    mFileDialog = new FileDialog(nullptr);
    mFileDialog->hide();
    // Made without a parent, so the destructor deletes it, after the thread handler that was given
    // it.
    mFileTransferManager = new FileTranferManager;
    mFileTransferThread = new ThreadHandler(mFileTransferManager, this, QThread::InheritPriority);
    // The way of a file: emitSendFileInfo names it to the manager, the manager hands out its data
    // as emitSendData, the command channel sends each packet, and emitTransferDone goes back to
    // the manager. The shared pointer passes a packet on without copying its bytes and keeps them
    // alive until the last holder lets go.
    connect(this, SIGNAL(emitSendFileInfo(QString)), mFileTransferManager, SLOT(receiveFileInfo(QString)));
    connect(mFileTransferManager, SIGNAL(emitSendData(QSharedPointer<QByteArray>)), cmd,
            SLOT(sendFilePacket(QSharedPointer<QByteArray>)));
    connect(cmd, SIGNAL(emitTransferDone()), mFileTransferManager, SLOT(receiveTransferdone()));
    // Transfer states come from two senders, the command channel connected above and the manager
    // here, and end in the same slot.
    connect(mFileTransferManager, &FileTranferManager::emitTransferState, this,
            &MainWindow::updateTransferState);
    ScriptTable* script = ScriptTable::getInstance();
    connect(script, &ScriptTable::startRunningEvent, mToolBar, &ToolBar::scriptStartRunSlot);
    connect(script, &ScriptTable::stopRunningEvent, mToolBar, &ToolBar::scriptStopRunSlot);
    connect(mGamePad, &GamePad::emitGamePadStartStop, mInput, &InputHandler::gamePadStartStopSlot);
    // Key mappings travel both ways over the command channel: the editor's file goes out through
    // sendGamepadFile, emitGamepadFileSent reports back to the editor, and a file that arrives
    // goes to loadGamepadFile.
    connect(mGamePad, &GamePad::emitSendGamepadFile, cmd, &CmdService::sendGamepadFile);
    connect(cmd, &CmdService::emitGamePadFile, mGamePad, &GamePad::loadGamepadFile);
    connect(cmd, &CmdService::emitGamepadFileSent, mGamePad, &GamePad::gamepadFileSent);
    setLogo();
}

// Works in stages that must keep their order: save the settings while the services can still be
// asked, take hooks and pointers out of the shared objects, destroy those, then delete what has no
// parent to do it.
MainWindow::~MainWindow()
{
    qInfo("[%s]+++", kMainWindowDtor);
    QSettings settings;
    settings.setValue(Settings::Key::Size, size());
    settings.setValue(Settings::Key::Pos, pos());
    qDebug() << "Save the mainwindow size: " << size() << pos();
    // The display size is the video service's own value and not a widget's, so it has to be read
    // before destroyInstance().
    const QPair<int, int> display = services()->getVideoService()->getDisplaySize();
    settings.setValue(Settings::Key::DisplaySize, QSize(display.first, display.second));
    qDebug() << "Save the display size: " << display.first << display.second;

    services()->releaseAdb();
    // Null when there is no robot window to close.
    if (mRobotWindow) {
        qDebug("close robotWindow +++");
        mRobotWindow->close();
        delete mRobotWindow;
        mRobotWindow = nullptr;
        qDebug("close robotWindow ---");
    }
    qDebug("exportWindow is null");
    // Cleared before ScriptTable::releaseInstance(), or both services would keep a hook obtained
    // from an instance that is gone.
    services()->getTouchService()->setRecorderHook(nullptr);
    services()->getTextService()->setRecorderHook(nullptr);
    ScriptTable::releaseInstance();
    // ImageUtils was given the dispatch service in the constructor and is released after the
    // services, so it must let go of that pointer first.
    ImageUtils::setDispatchService(nullptr);
    // Children of the window, such as mInput, are deleted only after this body has run, so their
    // destructors must not use the services.
    ServiceManager::destroyInstance();
    ImageUtils::releaseInstance();
    // The handler goes before the manager it was constructed with, the reverse of the order in
    // which they were made.
    delete mFileTransferThread;
    mFileTransferThread = nullptr;
    delete mFileTransferManager;
    mFileTransferManager = nullptr;
    ConnectManager::release();
    delete mQrCodeWidget;
    delete mFileDialog;
    // Still null if the preferences were never opened; deleting a null pointer does nothing.
    delete mPreferencesDialog;
    delete mGamePad;
    delete ui;
    qInfo("[%s]---", kMainWindowDtor);
}

// Builds the input line and the mode button first, then the bar that holds them. Runs before the
// InputHandler is made, because that takes both as constructor arguments.
void MainWindow::buildInputBar()
{
    mInputLine = new QLineEdit(this);
    mInputLine->setObjectName(QStringLiteral("inputLine"));
    mInputLine->setMinimumHeight(18);
    // Takes the focus by click as well as by the Tab key.
    mInputLine->setFocusPolicy(Qt::StrongFocus);
    QFont lineFont = mInputLine->font();
    lineFont.setFamily(QStringLiteral("Microsoft JhengHei"));
    lineFont.setPointSize(12);
    mInputLine->setFont(lineFont);
    mInputLine->setText(QString());

    mInputModeButton = new QToolButton(this);
    mInputModeButton->setObjectName(QStringLiteral("inputModeButton"));
    mInputModeButton->setIcon(QIcon(QStringLiteral(":/images/img_keyboard_w.png")));
    mInputModeButton->setIconSize(QSize(40, 40));
    mInputModeButton->setAutoRaise(true);
    mInputModeButton->setEnabled(true);
    mInputModeButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    mInputModeButton->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; background-color: rgb(0, 0, 0); }"
        "QToolButton:hover { background-color: rgb(46, 52, 54); border: 2px solid white; border-radius: 0px; }"));
    mInputModeButton->setFixedSize(48, 32);
    // A click on the button leaves the keyboard focus where it was, so typing is not interrupted
    // by a change of mode.
    mInputModeButton->setFocusPolicy(Qt::NoFocus);

    mInputBar = new QWidget(this);
    mInputBar->setObjectName(QStringLiteral("inputBar"));
    mInputBar->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 0);"));
    mInputBar->hide();
    ui->verticalLayout->addWidget(mInputBar);
    mInputBarLayout = new QHBoxLayout(mInputBar);
    // Adding the two widgets to this layout makes them children of mInputBar, so hiding the bar or
    // limiting its height applies to them too.
    mInputBarLayout->addWidget(mInputModeButton);
    mInputBarLayout->addWidget(mInputLine);
    mInputBarLayout->setSpacing(0);
    mInputBarLayout->setContentsMargins(0, 0, 6, 0);
}

// The title bar's buttons reach the parts that act on them.
void MainWindow::connectToolbar()
{
    connect(ui->homeButton, &QToolButton::clicked, mInput, &InputHandler::triggerHomeKey);
    connect(ui->backButton, &QToolButton::clicked, mInput, &InputHandler::triggerBackKey);
    connect(ui->switchButton, &QToolButton::clicked, mInput, &InputHandler::triggerAppSwitch);
    connect(ui->powerBtn, &QToolButton::clicked, mInput, &InputHandler::triggerPowerKey);
    connect(ui->robotBtn, &QToolButton::clicked, this, &MainWindow::triggerRobotWindow);
    connect(ui->screenCapButton, &QToolButton::clicked, this, &MainWindow::triggerScreenCap);
    // The volume keys arrive as signals of the ToolBar, while the phone's other hardware keys are
    // connected straight from their buttons.
    connect(mToolBar, &ToolBar::volumeDownKey, mInput, &InputHandler::triggerVolumeDownKey);
    connect(mToolBar, &ToolBar::volumeUpKey, mInput, &InputHandler::triggerVolumeUpKey);
    // Goes through the question in disconnectVxDev(), whereas the reconnect signal of the
    // preferences calls reconnectAsked() directly.
    connect(ui->disconnectButton, &QToolButton::clicked, this, &MainWindow::disconnectVxDev);
    connect(ui->rotateButton, &QToolButton::clicked, this, &MainWindow::triggerRotate);
    connect(ui->scriptPlayBtn, &QToolButton::clicked, this, &MainWindow::stopScript);
    connect(ui->gameButton, &QToolButton::clicked, this, &MainWindow::triggerGamePadSlot);
}

// Mouse and wheel on either surface go to the input handler.
void MainWindow::connectSurfaces()
{
    // The surface events are passed as pointers, and Qt keeps an event only while it is being
    // delivered. These connections therefore have to stay direct; a queued one would run after the
    // event is gone.
    if (mGlDisplayLabel) {
        connect(mGlDisplayLabel, &GLDisplayLabel::dispMouseMoveEvent, mInput,
            &InputHandler::dispMouseMoveEvent);
        connect(mGlDisplayLabel, &GLDisplayLabel::dispMousePressEvent, mInput,
            &InputHandler::dispMousePressEvent);
        connect(mGlDisplayLabel, &GLDisplayLabel::dispMouseReleaseEvent, mInput,
            &InputHandler::dispMouseReleaseEvent);
        connect(mGlDisplayLabel, &GLDisplayLabel::dispMouseWheelEvent, mInput,
            &InputHandler::dispMouseWheelEvent);
        // Counterpart of the plain label's geometryChange below: a change on either surface ends
        // in reconfigDisplaySlot().
        connect(mGlDisplayLabel, &GLDisplayLabel::triggerReconfigDisplay, this,
            &MainWindow::reconfigDisplaySlot);
    }
    connect(mDisplayLabel, &DisplayLabel::dispMouseMoveEvent, mInput,
        &InputHandler::dispMouseMoveEvent);
    connect(mDisplayLabel, &DisplayLabel::dispMousePressEvent, mInput,
        &InputHandler::dispMousePressEvent);
    connect(mDisplayLabel, &DisplayLabel::dispMouseReleaseEvent, mInput,
        &InputHandler::dispMouseReleaseEvent);
    connect(mDisplayLabel, &DisplayLabel::dispMouseWheelEvent, mInput,
        &InputHandler::dispMouseWheelEvent);
    connect(mDisplayLabel, &DisplayLabel::geometryChange, this, &MainWindow::reconfigDisplaySlot);
}

// Tests the pointer as well as the flag, so the plain label is the answer whenever no OpenGL
// surface was made.
QWidget* MainWindow::displaySurface() const
{
    if (gUseOpenGL && mGlDisplayLabel)
        return mGlDisplayLabel;
    return mDisplayLabel;
}

// Keeps the toolbar and the script table in the same state. Reached through triggerSetToolEnable,
// so emit that signal to switch both.
void MainWindow::setToolEnable(bool enable)
{
    mToolBar->setToolsEnabled(enable);
    ScriptTable::getInstance()->setEnabled(enable);
}

// The dialog is made at the first call and kept, so connections, version and hardware decoding are
// set once. Model name and network sharing can change between sessions and are set again at each
// call.
void MainWindow::triggerPreferences()
{
    QSettings settings;
    qInfo() << "Settings file name: " << settings.fileName();
    if (!mPreferencesDialog) {
        mPreferencesDialog = new PreferencesDialog(services()->getBoardService(),
            services()->getCmdService(), services()->getAdbService(), nullptr);
        // Fixing the size to the current one keeps the user from resizing the dialog.
        mPreferencesDialog->setFixedSize(mPreferencesDialog->size());
        connect(
            mPreferencesDialog, &PreferencesDialog::reconnect, this, &MainWindow::reconnectAsked);
        connect(mPreferencesDialog, &PreferencesDialog::checkUpdate, this, &MainWindow::checkUpdate);
        connect(mPreferencesDialog, &PreferencesDialog::uploadLog, this, &MainWindow::uploadLog);
        // Puts the four numbers together as 2.1.9.0.
        const QString version = QStringLiteral("%1.%2.%3.%4").arg(2).arg(1).arg(9).arg(0);
        qDebug() << "Version: " << version;
        mPreferencesDialog->setVersion(version);
        mPreferencesDialog->setUpdateVis(false);
        mPreferencesDialog->setHwDecodeAvailable(services()->getVideoService()->isHwDecodeAvailable());
    }
    // An emulator is shown under this fixed name and not under the session's device name.
    mPreferencesDialog->setModelName(gIsEmulator ? QStringLiteral("Emulator") : mSession->deviceName());
    mPreferencesDialog->setNetSharing(mSession->isNetSharing());
    // show() leaves a minimised window minimised; showNormal() restores it.
    if (mPreferencesDialog->isMinimized())
        mPreferencesDialog->showNormal();
    else
        mPreferencesDialog->show();
    // For a dialog that is already open behind other windows: raise() brings it to the front and
    // activateWindow() asks for the keyboard focus.
    mPreferencesDialog->raise();
    mPreferencesDialog->activateWindow();
}

void MainWindow::setLogo()
{
    const QImage logo(QStringLiteral(":/images/Logo.png"));
    // The canvas is 150 pixels taller than the logo, which is drawn at the top. Where the label
    // centres the canvas, the logo therefore sits 75 pixels above the middle, leaving room for the
    // overlay text.
    QPixmap canvas(logo.width(), logo.height() + 150);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // At 0.7 over white the logo looks faded: a black pixel becomes 0.3 * 255, a grey of about 77.
    painter.setOpacity(0.7);
    painter.drawImage(0, 0, logo);
    // The painter has to let go of the pixmap before the label is given it.
    painter.end();
    mDisplayLabel->setPixmap(canvas);
}

// ---- Connection states and session start ----

void MainWindow::showStatus(int connectState, const StatusView& view)
{
    // The view alone decides what changes. Its fields are tested one by one, and a field that is
    // not set leaves its widget as the previous status put it.
    Q_UNUSED(connectState)
    if (view.connectedStyle)
        statusConnectedLabel->setStyleSheet(*view.connectedStyle);
    if (view.connectedRichText)
        statusConnectedLabel->setTextFormat(Qt::RichText);
    if (view.connectedText)
        statusConnectedLabel->setText(*view.connectedText);
    if (view.windowTitle)
        setWindowTitle(*view.windowTitle);
    // The test asks whether the field is set and the dereference reads its value, so false hides
    // the animation while an unset field leaves it alone.
    if (view.animationVisible)
        mAnimateLabel->setVisible(*view.animationVisible);
    if (view.overlayText) {
        mTitleLabel->show();
        mTitleLabel->setText(*view.overlayText);
    }
    // Can open a modal message box when no Wi-Fi address is known; the remaining fields are then
    // applied only after the box is closed.
    if (view.showQrCode)
        showQrCode(true);
    if (view.inputBarHeight)
        mInputBar->setMaximumHeight(*view.inputBarHeight);
    if (view.inputLineEnabled)
        mInput->setInputLineStyle(*view.inputLineEnabled, false);
    // The end of a session is handled in two places: these widgets now, and the tools at the very
    // end, after the restart steps.
    if (view.sessionEnded) {
        ui->robotBtn->setEnabled(false);
        ui->mainDisplay->setStyleSheet(QString());
    }
    // Returns the window to its idle look. The logo is drawn before the surfaces are swapped, so
    // the plain label does not appear with an old picture.
    if (view.restart) {
        setLogo();
        if (gUseOpenGL && mGlDisplayLabel) {
            mDisplayLabel->show();
            mGlDisplayLabel->hide();
        }
        ScriptTable::getInstance()->stopScript();
        mInput->resetInputMode();
        // When the user asked for the restart, reconnectAsked() has already offered to save the
        // key mappings before the session got this far.
        mGamePad->resetModules();
        stopScriptAndHide();
    }
    if (view.sessionEnded)
        emit triggerSetToolEnable(false);
}

// Undoes the waiting state: hides the connect code if it is up, which also lets touches through
// again, and ends the input handler's bypass.
void MainWindow::sessionStarting(bool boardRoad)
{
    if (mQrShown) {
        qInfo("Hide QRCodeWidget");
        setQrCodeDispaly(false);
    }
    if (boardRoad)
        ui->disconnectButton->show();
    // The handler starts with bypass on, and text typed in that state is not sent.
    mInput->setBypassMode(false);
}

// Asks for confirmation unless the user has switched the question off, then takes the same way as
// a reconnect from the preferences.
void MainWindow::disconnectVxDev()
{
    qInfo("disconnectVxDev, mIsInit: %d", mSession->wasInitialised() ? 1 : 0);
    QSettings settings;
    if (!settings.value(Settings::Key::AskDisconnect, Settings::Default::AskDisconnect).toBool()) {
        reconnectAsked();
        return;
    }
    QMessageBox box(QMessageBox::Information, tr("Start a new connection"),
                    tr("Current connection will be stopped.\nAre you sure to continue?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // A child of the box, so it goes away with it and needs no delete.
    auto* dontAsk = new QCheckBox(tr("Don't ask again."), &box);
    box.setCheckBox(dontAsk);
    if (box.exec() != QMessageBox::Ok)
        return;
    // Reached only after OK, so a tick followed by Cancel does not change the setting. The stored
    // 0 reads back as false in the toBool() above.
    if (dontAsk->isChecked())
        settings.setValue(Settings::Key::AskDisconnect, 0);
    reconnectAsked();
}

// Shared by the disconnect button and the preferences, so the offer to save key mappings is made
// on both ways.
void MainWindow::reconnectAsked()
{
    // A restart ends the editor with the session: its unsaved key mappings are asked about as
    // on close, and a save asked for that did not happen keeps the session. Restarts the user
    // did not ask for go straight to the session and ask nothing.
    if (!mGamePad->offerToSave()) {
        qInfo("reconnect not started: the key mappings are not saved");
        return;
    }
    mSession->reconnect();
}

// ---- QR connect code ----

void MainWindow::showQrCode(bool value)
{
    // An empty address is taken as no connection to the device: the user gets a message, and the
    // display and touch blocking stay as they were.
    if (mSession->wifiMac().isEmpty()) {
        mQrCodeWidget->hide();
        QMessageBox box(QMessageBox::Information, tr("Not connected with Vexorin Device"),
                        tr("Check the connection with Vexorin Device"), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    qInfo("Create QRCodeWidget");
    // When no code can be made from the text, the return comes before setQrCodeDispaly(), so
    // touches are not blocked for a code that is not there.
    if (!mQrCodeWidget->setContent(mSession->takeConnectText())) {
        qWarning("no connect code shown");
        return;
    }
    setQrCodeDispaly(value);
}

// Switches the whole window between connect code and display: the flag sessionStarting() tests,
// the blocking of touches, the visible surface and P2P listening change together, so call this and
// do not set them one by one.
void MainWindow::setQrCodeDispaly(bool isShow)
{
    qInfo("getQrCodeDispalyEvent: %d", isShow ? 1 : 0);
    mQrShown = isShow;
    mInput->setBlocked(isShow);
    if (isShow) {
        const QRect area(0, 0, mDisplayLabel->width(), mDisplayLabel->height());
        qDebug() << "area: " << area << "dispArea: " << area;
        QSize canvas = area.size();
        // If the widget is larger than the label in either direction, the canvas takes the
        // widget's size in both. A label of 300 x 600 and a widget of 400 x 500 give a canvas of
        // 400 x 500, scaled below to 300 x 375.
        if (mQrCodeWidget->width() > canvas.width() || mQrCodeWidget->height() > canvas.height())
            canvas = mQrCodeWidget->size();
        QPixmap pixmap(canvas);
        pixmap.fill(Qt::white);
        qInfo("QrCode size : %d x %d", mQrCodeWidget->width(), mQrCodeWidget->height());
        // The window is never shown: make sure its layouts have placed the code.
        const QList<QWidget*> children = mQrCodeWidget->findChildren<QWidget*>();
        // An unshown widget gets no layout pass from Qt, so without this render() could draw
        // children that are not yet in place.
        for (QWidget* child : children) {
            if (child->layout())
                child->layout()->activate();
        }
        const int x = qMax(0, canvas.width() / 2 - mQrCodeWidget->width() / 2);
        // Places the code a quarter of its height above the middle: with a canvas 800 high and a
        // widget of 400, y is 400 - 300 = 100 and the code's centre is at 300. The lower limit of
        // 0 keeps the top from being cut off.
        const int y = qMax(0, canvas.height() / 2 - (3 * mQrCodeWidget->height()) / 4);
        mQrCodeWidget->render(&pixmap, QPoint(x, y), QRegion(QRect(QPoint(0, 0), canvas)),
                              QWidget::DrawWindowBackground | QWidget::DrawChildren);
        // Fast transformation picks pixels without smoothing, so the code's edges stay hard. If
        // the canvas already has the label's size, the scale is 1.
        mDisplayLabel->setPixmap(Pictures::toPixmap(Pictures::scaled(
            pixmap.toImage(), mDisplayLabel->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
        // The code was drawn on the plain label, so that one has to be visible while it is shown.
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

// ---- Window events ----

void MainWindow::closeEvent(QCloseEvent* event)
{
    qInfo("[%s]", "virtual void MainWindow::closeEvent(QCloseEvent*)");
    // Comes first, so that during flashing the close is refused before any other question is asked
    // or anything is stopped.
    if (mSession->updateState() == UPDATE_STATE_FLASHING) {
        QMessageBox box(QMessageBox::Warning, tr("Vexordun is updating"),
                        tr("Please wait it done and don't power off Vexordun."), QMessageBox::Ok);
        box.exec();
        event->ignore();
        return;
    }
    // The key mappings live in the editor until they are saved to the phone: asked about before
    // anything of the session is stopped, and kept open when a save asked for did not happen.
    if (!mGamePad->offerToSave()) {
        // Without ignore() Qt would go on to close the window.
        event->ignore();
        return;
    }
    // Needs the command channel, so it runs while ADB is connected and before the services are
    // shut down.
    if (gIsEmulator && services()->getAdbService()->isConnected())
        services()->getCmdService()->restorePhone();
    // The destructor still reads the display size from the video service, so release() must leave
    // that value readable.
    services()->getVideoService()->release();
    ScriptTable::getInstance()->stopScript();
    event->accept();
}

bool MainWindow::event(QEvent* event)
{
    switch (event->type()) {
    // Output is paused only for a connected emulator with power saving on; the child windows are
    // hidden in every case.
    case QEvent::Hide:
        if (gIsEmulator && services()->getAdbService()->isConnected()
            && QSettings().value(Settings::Key::PowerSaving, Settings::Default::PowerSaving).toBool())
            services()->getVideoService()->pauseOutput();
        hideChildWindows();
        break;
    case QEvent::Show:
        // The power-saving setting is deliberately left out of this test: if it is switched off
        // while the window is hidden, the output must still resume.
        if (gIsEmulator && services()->getAdbService()->isConnected())
            services()->getVideoService()->resumeOutput();
        break;
    case QEvent::WindowStateChange:
        qInfo("WindowStateChange");
        break;
    default:
        break;
    }
    // Called for the types handled above as well, because the base class passes events on to
    // handlers such as closeEvent().
    return QMainWindow::event(event);
}

// The game pad and the preferences have no parent, so Qt would leave them on the screen when the
// main window is hidden. The Show case in event() does not bring these windows back.
void MainWindow::hideChildWindows()
{
    ScriptTable::getInstance()->hide();
    mGamePad->hide();
    // Both of these windows may not exist yet, hence the tests.
    if (mRobotWindow)
        mRobotWindow->hide();
    if (mPreferencesDialog)
        mPreferencesDialog->hide();
}

// Used on a restart. Unlike hideChildWindows() it also ends a running script, and it leaves the
// game pad and robot windows as they are.
void MainWindow::stopScriptAndHide()
{
    ScriptTable::getInstance()->stopScript();
    ScriptTable::getInstance()->hide();
    if (mPreferencesDialog)
        mPreferencesDialog->hide();
}
