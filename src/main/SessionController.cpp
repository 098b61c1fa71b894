/*
 * Carries a session from the search for a phone to the exit code that restarts the program. With
 * the emulator setting on, AdbService reports states and readiness; otherwise discovery finds a
 * box, BoardService links to it and two timers keep the search going. Both roads meet in
 * updateStatus(), which acts on the StatusView of a state, and in initService(), which points the
 * session services at the phone's ports. start() has to come first, because it sets the road and
 * creates the board road's timers.
 */
#include "main/SessionController.h"

#include "core/Global.h"
#include "main/ServiceManager.h"
#include "core/Settings.h"
#include "link/AdbService.h"
#include "link/BoardProtocol.h"
#include "link/BoardService.h"
#include "link/ConnectManager.h"
#include "main/NetworkWatch.h"
#include "session/AudioService.h"
#include "session/CmdService.h"
#include "session/DispatchService.h"
#include "session/TextService.h"
#include "session/TouchService.h"
#include "session/VideoService.h"

#include <google/protobuf/stubs/common.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

namespace {

constexpr int kDiscoverIntervalMs = 5000;
// A box that answered the search but takes no link within this time is let go, and the search
// goes on: the box link itself retries for ever, and with discovery stopped nothing else would.
constexpr int kLinkWaitMs = 10000;
constexpr int kReconnectDelayMs = 100;

} // namespace

SessionController::SessionController(ServiceManager* registry, QObject* frameSink, QObject* parent)
    : QObject(parent)
    , mRegistry(registry)
    , mFrameSink(frameSink)
{
    mReconnectTimer = new QTimer(this);
    connect(mReconnectTimer, &QTimer::timeout, this, &SessionController::reconnectTimerTimeout);
    CmdService* cmd = mRegistry->getCmdService();
    connect(cmd, &CmdService::reconnect, this, &SessionController::reconnect);
}

void SessionController::start()
{
    gIsEmulator = QSettings()
                      .value(Settings::Key::EnableEmulator, Settings::Default::EnableEmulator)
                      .toBool();
    mAdbRoad = gIsEmulator;
    if (mAdbRoad) {
        AdbService* adb = mRegistry->getAdbService();
        // Queued, so updateStatus() runs from the event loop after the emitter has returned, and
        // what it starts does not run inside AdbService's own call.
        connect(adb, &AdbService::updateStatus, this, &SessionController::updateStatus,
            Qt::QueuedConnection);
        connect(adb, &AdbService::initService, this, &SessionController::initService);
        adb->init();
        // The discovery and link timers stay null on this road, which is why later slots test them
        // before use.
        return;
    }
    ConnectManager* discovery = ConnectManager::instance();
    connect(discovery, &ConnectManager::sendRemoteAddress, this,
        &SessionController::getRemoteAddressSlot);
    connect(
        discovery, &ConnectManager::sendInterfaceName, this, &SessionController::getInterfaceName);
    BoardService* board = mRegistry->getBoardService();
    connect(board, &BoardService::updateStatus, this, &SessionController::updateStatus,
        Qt::QueuedConnection);
    connect(board, &BoardService::initService, this, &SessionController::initService);
    connect(board, &BoardService::reconnect, this, &SessionController::reconnect);
    connect(board, &BoardService::sendWifiMAC, this, &SessionController::updateWifiMac);
    connect(board, &BoardService::signalDownloadMode, this, &SessionController::handleDownloadMode);
    mLinkTimer = new QTimer(this);
    mLinkTimer->setSingleShot(true);
    connect(mLinkTimer, &QTimer::timeout, this, &SessionController::linkTimeout);
    connect(board, &BoardService::linkUp, mLinkTimer, &QTimer::stop);
    discovery->startDiscover();
    mDiscoverTimer = new QTimer(this);
    connect(mDiscoverTimer, &QTimer::timeout, this, &SessionController::discoverTimeout);
    mDiscoverTimer->start(kDiscoverIntervalMs);
    mNetworkWatch = new NetworkWatch(this);
    connect(mNetworkWatch, &NetworkWatch::interfaceRemoved, this,
        &SessionController::configurationRemoved);
}

// ---- Connection states and session start ----

void SessionController::updateStatus(int connectState, QString text)
{
    qInfo("updateStatus %d: %s", connectState, qPrintable(text));
    const StatusView view = StatusTable::viewFor(connectState, text);
    if (connectState == CONNECT_STATE_START)
        qInfo("updateStatus CONNECT_STATE_START");
    if (!view.known) {
        qInfo("updateStatus: unknown state %d", connectState);
        return;
    }
    // An unset optional keeps the old name, while a set but empty one clears it. The name is
    // stored before statusChanged goes out, so a receiver that asks for connectText() gets the new
    // one.
    if (view.deviceName)
        mDeviceName = *view.deviceName;
    if (view.sessionEnded)
        mSessionStarted = false;
    emit statusChanged(connectState, view);
    if (view.startPhoneApp)
        startSlot();
    if (view.restart)
        QCoreApplication::exit(APP_REBOOT_CODE);
}

void SessionController::startSlot()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    qInfo("startSlot is trigger");
    mRegistry->getAdbService()->preparePhoneApp();
}

void SessionController::initService(bool isAdb)
{
    qInfo("Mainwindow initService. isAdb: %d, gIsEmulator: %d", isAdb ? 1 : 0,
        gIsEmulator.load() ? 1 : 0);
    mIsInit = true;
    if (!gIsEmulator && mDiscoverTimer)
        mDiscoverTimer->stop();
    mSessionStarted = true;
    emit sessionStarting(!gIsEmulator);
    if (!gIsEmulator)
        emit textConnected(false);

    // The road comes from gIsEmulator; the isAdb argument is only logged. On the adb road the
    // channels are reached through ports on this machine, and audio and text are not set up.
    if (gIsEmulator) {
        const QHostAddress loopback(QHostAddress::LocalHost);
        AdbService* adb = mRegistry->getAdbService();
        mRegistry->getCmdService()->init(loopback, adb->getPort(CHANNEL_CMD));
        mRegistry->getVideoService()->init(
            mFrameSink, loopback, static_cast<quint16>(adb->getPort(CHANNEL_VIDEO)));
        mRegistry->getTouchService()->init(loopback, adb->getPort(CHANNEL_TOUCH));
    } else {
        BoardService* board = mRegistry->getBoardService();
        const QHostAddress phone = board->getPhoneAddress();
        mRegistry->getCmdService()->init(phone, board->getPhonePort(CHANNEL_CMD));
        mRegistry->getVideoService()->init(
            mFrameSink, phone, static_cast<quint16>(board->getPhonePort(CHANNEL_VIDEO)));
        mRegistry->getTouchService()->init(phone, board->getPhonePort(CHANNEL_TOUCH));
        mRegistry->getAudioService()->init(phone, board->getPhonePort(CHANNEL_AUDIO));
        mRegistry->getTextService()->init(phone, board->getPhonePort(CHANNEL_TEXT));
        // A unique connection, because a second initService() in the same pass would otherwise
        // make each signal arrive twice.
        connect(mRegistry->getTextService(), &TextService::remoteConnect, this,
            &SessionController::textConnected, Qt::UniqueConnection);
    }
    connect(mRegistry->getVideoService(), &VideoService::emitResetCodec, this,
        &SessionController::resetCodec, Qt::UniqueConnection);
    mRegistry->getDispatchService()->start();
}

void SessionController::resetCodec()
{
    mRegistry->getCmdService()->resetCodec();
}

// ---- Restarts ----

void SessionController::reconnect()
{
    qDebug("Performing application reboot...");
    mRegistry->getVideoService()->release();
    // Exiting now would cut off a running firmware update. The restart is dropped, not postponed:
    // handleDownloadMode() restarts the program itself once the update is done.
    if (mUpdateState != UPDATE_STATE_IDLE) {
        qInfo("reconnect refused during firmware update state %d", mUpdateState);
        return;
    }
    mRegistry->getBoardService()->releaseBoard();
    // Starting a running timer begins the delay again, so several reconnect signals within 100 ms
    // lead to one exit.
    mReconnectTimer->start(kReconnectDelayMs);
}

void SessionController::reconnectTimerTimeout()
{
    qInfo("reconnectTimerTimeout");
    mReconnectTimer->stop();
    QCoreApplication::exit(APP_REBOOT_CODE);
}

void SessionController::handleDownloadMode(int state)
{
    qInfo("[%s] %d", "handleDownloadMode", state);
    mUpdateState = state;
    if (state != UPDATE_STATE_IDLE)
        emit toolsEnabled(false);
    if (state == UPDATE_STATE_DONE)
        QCoreApplication::exit(APP_REBOOT_CODE);
}

// ---- Board road: the box, discovery and the interface watch ----

void SessionController::updateWifiMac(QString macAddr, QString name)
{
    // Stored first, because updateStatus() emits statusChanged before it returns and the connect
    // code contains this address.
    mWifiMac = macAddr;
    updateStatus(CONNECT_STATE_BOX_CONNECTED, name);
}

void SessionController::discoverTimeout()
{
    qInfo("discoverTimeout");
    ConnectManager::instance()->startDiscover();
    // This start matters for linkTimeout(), which comes here after getRemoteAddressSlot() has
    // stopped the timer.
    mDiscoverTimer->start(kDiscoverIntervalMs);
}

void SessionController::getRemoteAddressSlot(QHostAddress address, int port)
{
    qInfo("getRemoteAddressSlot");
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    // The last octet is the lowest byte of the number. A box address ending in 1 gives false, one
    // ending in 23 gives true, and an address that cannot be read as IPv4 also gives true.
    mNetSharing = !isIpv4 || (ipv4 & 0xFF) != 1;
    if (mDiscoverTimer)
        mDiscoverTimer->stop();
    BoardService* board = mRegistry->getBoardService();
    // The wait is armed before init(), so a linkUp emitted from inside it finds the timer running
    // and stops it. Once a link is started, further replies do not lengthen the wait.
    if (!board->linkStarted() && mLinkTimer) {
        mBoxAddress = address;
        mBoxPort = port;
        mLinkTimer->start(kLinkWaitMs);
    }
    board->init(address, port);
}

void SessionController::linkTimeout()
{
    qInfo("box %s:%d took no link within %d ms, searching again",
        qPrintable(mBoxAddress.toString()), mBoxPort, kLinkWaitMs);
    mRegistry->getBoardService()->releaseBoard();
    discoverTimeout();
}

void SessionController::getInterfaceName(QString ifaceName)
{
    qInfo("[%s] name: %s", "getInterfaceName", qPrintable(ifaceName));
    mInterfaceName = ifaceName;
}

void SessionController::configurationRemoved(QString name)
{
    // The removed name does not matter: the test is whether the interface reported by discovery is
    // still present, in which case another one went away. With no reported name, a removal
    // restarts the program.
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

QString SessionController::connectText() const
{
    // For the name Vexordun and the Wi-Fi address a1:b2, the scheme is followed by
    // NAME=Vexordun-DIRECT;ADDR=a1:b2 in P2P mode and by SSID=Vexordun-a1b2 otherwise. The colons
    // are removed from a copy, because remove() edits in place and the member has to stay as it is
    // here.
    QString text = QStringLiteral("vexorin://");
    if (gP2pMode)
        text += QStringLiteral("NAME=") + mDeviceName + QStringLiteral("-DIRECT;ADDR=") + mWifiMac;
    else
        text += QStringLiteral("SSID=") + mDeviceName + QStringLiteral("-")
            + QString(mWifiMac).remove(QLatin1Char(':'));
    if (mNetSharing)
        text += QStringLiteral(";NETWORK=SHARING");
    return text;
}

QString SessionController::takeConnectText()
{
    // Unlike connectText(), this changes the member, so wifiMac() has no colons afterwards. A
    // repeated call finds nothing to remove and gives the same text.
    if (!gP2pMode)
        mWifiMac.remove(QLatin1Char(':'));
    return connectText();
}
