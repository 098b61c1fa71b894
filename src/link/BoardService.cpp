/*
 * Passes requests from the GUI thread to the box link in its own thread and caches what the box
 * reports. Setters emit trigger signals that Qt queues to mImpl, so they return before anything is
 * sent; replies come back as queued signals into the recv slots, which fill the cached fields or
 * pass the news on. The phone's ports and the two addresses are read directly from mImpl, which
 * guards them with a mutex. init starts the link once, and releaseBoard must run before init can
 * start it again.
 */
#include "link/BoardService.h"

#include "core/ThreadHandler.h"
#include "link/BoardProtocol.h"
#include "link/BoardServiceImpl.h"

namespace {
ushort code(BoardCmd cmd)
{
    return static_cast<ushort>(cmd);
}
} // namespace

BoardService::BoardService(QObject* parent)
    : QObject(parent)
    , mImpl(new BoardServiceImpl)
{
    // mImpl is created without a parent because Qt refuses to move an object with a parent to
    // another thread.
    mThreadHandler = new ThreadHandler(mImpl, this, QThread::InheritPriority);

    connect(this, &BoardService::triggerInit, mImpl, &BoardServiceImpl::initSlot);
    connect(this, &BoardService::triggerRelease, mImpl, &BoardServiceImpl::releaseSlot);
    connect(this, &BoardService::triggerCmd, mImpl,
            qOverload<ushort>(&BoardServiceImpl::sendCmd));
    connect(this, &BoardService::triggerP2pListen, mImpl, &BoardServiceImpl::sendP2pListen);
    connect(this, &BoardService::triggerLedColor, mImpl, &BoardServiceImpl::updateLedColor);
    connect(this, &BoardService::triggerLedBrightness, mImpl,
            &BoardServiceImpl::updateLedBrightness);
    connect(this, &BoardService::triggerLedIdleBrightness, mImpl,
            &BoardServiceImpl::updateLedIdleBrightness);
    connect(this, &BoardService::triggerDemoLedColor, mImpl, &BoardServiceImpl::demoLedColor);
    connect(this, &BoardService::triggerDemoLedBright, mImpl, &BoardServiceImpl::demoLedBright);
    connect(this, &BoardService::signalDownloadMode, mImpl, &BoardServiceImpl::handleDownloadMode);
    // The box socket is used only in the link thread, so these cross over as well.
    connect(this, &BoardService::triggerEnableAdb, mImpl, &BoardServiceImpl::enableAdbSlot);
    connect(this, &BoardService::triggerDeviceAddress, mImpl,
            &BoardServiceImpl::setDeviceAddressSlot);

    connect(mImpl, &BoardServiceImpl::sendLinkUp, this, &BoardService::linkUp);
    connect(mImpl, &BoardServiceImpl::sendReconnect, this, &BoardService::recvReconnect);
    connect(mImpl, &BoardServiceImpl::sendInitService, this, &BoardService::recvInitService);
    connect(mImpl, &BoardServiceImpl::sendMac, this, &BoardService::recvWifiMac);
    connect(mImpl, &BoardServiceImpl::sendLedColor, this, &BoardService::recvLedColor);
    connect(mImpl, &BoardServiceImpl::sendLedBright, this, &BoardService::recvLedBright);
    connect(mImpl, &BoardServiceImpl::sendLedIdleBright, this, &BoardService::recvLedIdleBright);
    connect(mImpl, &BoardServiceImpl::sendSN, this, &BoardService::recvSN);
    connect(mImpl, &BoardServiceImpl::sendVexordunVersion, this,
            &BoardService::recvVexordunVersion);
    connect(mImpl, &BoardServiceImpl::sendBoardName, this, &BoardService::recvBoardName);
}

// Must run outside the link thread, whose event loop must still be running: the blocking call
// below waits for releaseSlot to finish there and would deadlock if made from that thread itself.
BoardService::~BoardService()
{
    qInfo("Receive BoardService destructor");
    // Timers and the socket must be stopped in the thread that runs them, before it ends.
    QMetaObject::invokeMethod(mImpl, &BoardServiceImpl::releaseSlot, Qt::BlockingQueuedConnection);
    delete mThreadHandler;
    mThreadHandler = nullptr;
    // The link thread has finished and the link holds no socket or timer any more.
    delete mImpl;
    mImpl = nullptr;
}

void BoardService::init(QHostAddress address, int port)
{
    // Discovery keeps reporting the box; only the first report starts the link.
    if (mLinkStarted) {
        qInfo("box link already started, %s:%d ignored", qPrintable(address.toString()), port);
        return;
    }
    mLinkStarted = true;
    emit triggerInit(address, port);
}

// Both signals queue to the same object and are handled in order, so the disconnect command is
// written before releaseSlot aborts the socket. An init right afterwards is queued behind them and
// starts a new link.
void BoardService::releaseBoard()
{
    emit triggerCmd(code(BoardCmd::Disconnect));
    emit triggerRelease();
    mLinkStarted = false;
}

QHostAddress BoardService::getPhoneAddress() const
{
    return mImpl->phone().address;
}

// Copies the whole endpoint under the link's lock before choosing a port. 0 means the port has not
// been reported, was reported as unusable, or the channel is unknown.
int BoardService::getPhonePort(int channel) const
{
    const PhoneEndpoint phone = mImpl->phone();
    switch (channel) {
    case CHANNEL_CMD:
        return phone.cmdPort;
    case CHANNEL_VIDEO:
        return phone.videoPort;
    case CHANNEL_TEXT:
        return phone.textPort;
    case CHANNEL_APP:
        return phone.appPort;
    case CHANNEL_TOUCH:
        return phone.touchPort;
    case CHANNEL_AUDIO:
        return phone.audioPort;
    default:
        return 0;
    }
}

void BoardService::setP2pListen(bool enable)
{
    emit triggerP2pListen(enable);
}

void BoardService::getLedColor(uint32_t* standby, uint32_t* active, uint32_t* project) const
{
    if (standby)
        *standby = mLedStandby;
    if (active)
        *active = mLedActive;
    if (project)
        *project = mLedProject;
}

// The cache takes the new colours at once, without waiting for the box; a later colour report from
// the box overwrites them in recvLedColor.
void BoardService::setLedColor(uint32_t standby, uint32_t active, uint32_t project)
{
    qInfo("updateLedColor s: 0x%08X, a: 0x%08X, p: 0x%08X", standby, active, project);
    emit triggerLedColor(standby, active, project);
    mLedStandby = standby;
    mLedActive = active;
    mLedProject = project;
}

// Only the low byte is kept, matching what the link sends: 300 becomes 44 and -1 becomes 255.
void BoardService::setLedBrightness(int level)
{
    emit triggerLedBrightness(level);
    mLedBrightness = static_cast<quint8>(level & 0xFF);
}

void BoardService::setLedIdleBrightness(int level)
{
    emit triggerLedIdleBrightness(level);
    mLedIdleBrightness = static_cast<quint8>(level & 0xFF);
}

// Demo values are not cached, so the getters still return the real settings while a demo runs.
void BoardService::demoLedColor(uint32_t rgb)
{
    emit triggerDemoLedColor(rgb);
}

void BoardService::demoLedBright(int level)
{
    emit triggerDemoLedBright(level);
}

void BoardService::endLedDemo()
{
    emit triggerCmd(code(BoardCmd::LedDemoEnd));
}

void BoardService::prepareUpdate()
{
    emit triggerCmd(code(BoardCmd::PrepareUpdate));
}

void BoardService::setDownloadMode(int state)
{
    emit signalDownloadMode(state);
}

// Returns the address in host byte order, or 0 when there is none or it is not plain IPv4. The
// address stays available after releaseBoard, since the link does not clear it.
uint BoardService::getBoardIPv4() const
{
    if (!mImpl)
        return 0;
    const QHostAddress address = mImpl->boardAddress();
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
        return 0;
    return address.toIPv4Address();
}

void BoardService::setDeviceAddress(uint ipv4)
{
    emit triggerDeviceAddress(ipv4);
}

void BoardService::enableAdb(bool enable)
{
    emit triggerEnableAdb(enable);
}

void BoardService::recvReconnect()
{
    emit reconnect();
}

// initService goes out before the status, so its direct receivers have run when the status
// changes. The name is empty if the box has not sent one yet.
void BoardService::recvInitService()
{
    emit initService(false);
    emit updateStatus(CONNECT_STATE_START, mBoardName);
}

// Carries either MAC the link reads, the P2P or the Wi-Fi one, despite the parameter's name.
void BoardService::recvWifiMac(QString p2pMac)
{
    emit sendWifiMAC(p2pMac, mBoardName);
}

void BoardService::recvLedColor(uint32_t ledStandby, uint32_t ledActive, uint32_t ledProject)
{
    mLedStandby = ledStandby;
    mLedActive = ledActive;
    mLedProject = ledProject;
}

void BoardService::recvLedBright(int brightness)
{
    mLedBrightness = static_cast<quint8>(brightness & 0xFF);
}

void BoardService::recvLedIdleBright(int brightness)
{
    mLedIdleBrightness = static_cast<quint8>(brightness & 0xFF);
}

void BoardService::recvSN(QString serialNum)
{
    emit sendSN(serialNum);
}

void BoardService::recvVexordunVersion(QString version)
{
    mBoardVersion = version;
}

void BoardService::recvBoardName(QString name)
{
    mBoardName = name;
}
