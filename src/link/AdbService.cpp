/*
 * Runs a status machine that finds a phone through the adb server, checks its app, sets up three
 * port forwards and then polls them. One step is one connection: timeup() reconnects,
 * tcpConnected() advances mStatus and sends the step's request, readyRead() collects the reply,
 * and connectionErrorHandler() judges it when the server closes and arms the timer again. Steps
 * that depend on an answer from elsewhere go on from deviceChosen(), removeForwardsAnswered(),
 * notifyResult() or a forward's callback. A second chain, begun by preparePhoneApp(), launches the
 * app, with notifyResult() starting the next request.
 */
#include "link/AdbService.h"

#include "core/Settings.h"
#include "link/AdbHostRequests.h"
#include "link/BoardProtocol.h"
#include "link/TransportSocket.h"
#include "link/UploadSocket.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <utility>

namespace {

// Timer periods of the status machine.
constexpr int kStepMs = 100;
constexpr int kRetryMs = 1000;
constexpr int kHeartbeatMs = 1000;
constexpr int kInitWaitMs = 1500;
constexpr int kResetMs = 5000;
// Wait after a first empty version answer (the phone app may be installing).
constexpr int kEmptyVersionWaitMs = 1000;
// Longest model name shown; the name comes from the phone.
constexpr int kMaxModel = 128;

// Splits at runs of white space and drops empty parts, so a blank line gives an empty list and a
// trailing carriage return does not stick to the last field.
QStringList fieldsOf(const QString& line)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return line.split(blanks, Qt::SkipEmptyParts);
}

} // namespace

AdbService::AdbService()
    : mRequests(new AdbHostRequests(this))
{
    // The state a reset leaves, without its report: nothing listens yet.
    resetFields();
    mReceiveMsg.clear();
    // resetFields() leaves this counter alone on purpose: notifyResult() counts empty version
    // answers across resets.
    mEmptyVersionCount = 0;
    // Starting at INIT rather than IDLE makes the first connection go straight to the VERSION
    // step, without the kResetMs pause that follows a reset.
    mStatus = ADB_STATUS_INIT;
}

AdbService::~AdbService()
{
    // mRequests is not deleted here. It is a child object, so it goes with the QObject base, and
    // its destructor still lets queued forward removals reach the server.
    qInfo("Receive AdbService destructor");
    delete mSocket;
    mSocket = nullptr;
    delete mLaunchSocket;
    mLaunchSocket = nullptr;
    delete mTransportSocket;
    mTransportSocket = nullptr;
    delete mAbiSocket;
    mAbiSocket = nullptr;
    delete mUploadSocket;
    mUploadSocket = nullptr;
    if (mTimer)
        mTimer->stop();
    delete mTimer;
    mTimer = nullptr;
}

void AdbService::init()
{
    // mSocket doubles as the mark that the service runs; a second call would otherwise leak a
    // second set of sockets and connect the slots twice.
    if (mSocket) {
        qWarning("AdbService init: already running");
        return;
    }
    qInfo("AdbService init");
    mTimer = new QTimer(this);
    connect(mTimer, &QTimer::timeout, this, &AdbService::timeup);
    mSocket = new QTcpSocket(this);
    connect(mSocket, &QTcpSocket::readyRead, this, &AdbService::readyRead);
    connect(mSocket, &QTcpSocket::connected, this, &AdbService::tcpConnected);
    connect(mSocket, &QTcpSocket::disconnected, this, &AdbService::disconnected);
    // Queued: the handler may run a modal chooser or blocking requests, which must not happen
    // inside the socket's own signal emission.
    qRegisterMetaType<QAbstractSocket::SocketError>();
    connect(mSocket, &QAbstractSocket::errorOccurred, this, &AdbService::connectionErrorHandler,
        Qt::QueuedConnection);
    mSocket->connectToHost(QHostAddress(QHostAddress::LocalHost), Adb::kServerPort);
    // This socket is kept for the whole run and serves the version, path and input method
    // requests. The ABI and launch requests get a new socket each time.
    mTransportSocket = newTransportSocket(true);
    // The package push is ready but nothing starts it; its results arrive like the others'.
    mUploadSocket = new UploadSocket(this);
    mUploadSocket->init(true);
    connect(mUploadSocket, &UploadSocket::notifyResult, this, &AdbService::notifyResult);
}

// The ports change during a cycle: parseForwardList() moves them past ports in use and
// forwardPort() raises a refused one. A value read before the READY step may therefore still
// change. An unknown channel gives 0.
quint16 AdbService::getPort(int channel) const
{
    switch (channel) {
    case CHANNEL_CMD:
        return static_cast<quint16>(mCmdPort);
    case CHANNEL_VIDEO:
        return static_cast<quint16>(mVideoPort);
    case CHANNEL_TOUCH:
        return static_cast<quint16>(mTouchPort);
    default:
        qCritical("Port %d is not list in getPort", channel);
        return 0;
    }
}

QString AdbService::getAdbPath() const
{
    const QString dir = Settings::value(Settings::Key::AppDirPath, QString()).toString();
    if (!dir.isEmpty()) {
        const QFileInfo local(QDir(dir).filePath(QStringLiteral("adb")));
        if (local.isFile() && local.isExecutable())
            return local.absoluteFilePath();
    }
    // A bare name leaves the search to the system's program path.
    return QStringLiteral("adb");
}

// ---- Requests on the status connection ----

void AdbService::sendRequest(const QString& request)
{
    Adb::writeRequest(mSocket, request);
}

void AdbService::startTimer(int ms)
{
    // Results can arrive when init() has not run, and then there is no timer to arm.
    if (!mTimer)
        return; // not started: nothing to drive
    mTimer->stop();
    qInfo("timeout : %d", ms);
    mTimer->start(ms);
}

// Begins the next step by opening a fresh connection. mStatus is left as it is here;
// tcpConnected() advances it once the server has really answered, so a failed connection does not
// skip a step.
void AdbService::timeup()
{
    qInfo("timeup: current status %d", mStatus);
    // The timer repeats by default; stopping it makes each start a single shot.
    mTimer->stop();
    mSocket->abort();
    mSocket->close();
    // Leftovers of the dropped connection must go, or they would be read as the beginning of the
    // next step's reply.
    mReceiveMsg.clear();
    mReplyTooLong = false;
    mSocket->connectToHost(QHostAddress(QHostAddress::LocalHost), Adb::kServerPort);
}

void AdbService::tcpConnected()
{
    if (mStatus == ADB_STATUS_IDLE)
        emit updateStatus(CONNECT_STATE_DISCONNECTED, QStringLiteral("tcp_connected"));
    // The step numbers are consecutive, so adding one walks the enum in order: VERSION (2) leads
    // to LIST_FORWARD (3), and READY (10) to HEARTBEAT (11), which then repeats. Inserting or
    // renumbering a status changes the sequence.
    const int next = mStatus <= ADB_STATUS_READY ? mStatus + 1 : ADB_STATUS_HEARTBEAT;
    qInfo("+++ connected, current: %d, next: %d", mStatus, next);
    // Stored first: a step that fails resets the machine, and the reset must stand.
    mStatus = next;
    switch (next) {
    // Nothing is sent after a reset. The connection only shows that the server is there, and the
    // timer leads on to VERSION.
    case ADB_STATUS_INIT:
        startTimer(kResetMs);
        break;
    case ADB_STATUS_VERSION:
        sendRequest(Adb::kHostVersion);
        break;
    case ADB_STATUS_LIST_FORWARD:
        sendRequest(Adb::kHostRequest.arg(Adb::kListForward));
        break;
    case ADB_STATUS_DEVICES:
        sendRequest(Adb::kHostRequest2.arg(Adb::kDevices, Adb::kDevicesLong));
        break;
    case ADB_STATUS_CHECK_APP_VERSION:
        // The check's result arms the timer.
        checkAppVersion();
        break;
    case ADB_STATUS_WAIT_CHECK_APP_VERSION:
        // Without an accepted version this step arms no timer itself, so the forwards are not
        // started from here.
        if (mAppVersionOk) {
            qInfo("ADB_STATUS_WAIT_CHECK_APP_VERSION keep current version");
            startTimer(kStepMs);
        }
        break;
    case ADB_STATUS_FORWARD_CMD:
    case ADB_STATUS_FORWARD_TOUCH:
    case ADB_STATUS_FORWARD_VIDEO:
        // The forward's result arms the timer.
        forwardPort(next);
        break;
    case ADB_STATUS_READY:
        // Reported once per cycle, since later polls run as HEARTBEAT. The reply to this first
        // list request is not checked; the check begins with the next step.
        emit updateStatus(CONNECT_STATE_CONNECTED, mModel);
        sendRequest(Adb::kHostRequest.arg(Adb::kListForward));
        break;
    case ADB_STATUS_HEARTBEAT:
        sendRequest(Adb::kHostRequest.arg(Adb::kListForward));
        break;
    default:
        break;
    }
    qInfo("--- connected, next status: %d", mStatus);
}

// Nothing to do here: the end of a reply reaches connectionErrorHandler() as
// RemoteHostClosedError.
void AdbService::disconnected() { }

// A reply may come in several pieces, so they are only gathered here and parsed after the server
// has closed the connection.
void AdbService::readyRead()
{
    const QByteArray data = mSocket->readAll();
    // The rest of an oversized reply is still read from the socket, then thrown away.
    // connectionErrorHandler() sees the flag and resets the machine.
    if (mReplyTooLong)
        return;
    const QString text = Adb::replyText(data);
    if (mReceiveMsg.size() + text.size() > kMaxReply) {
        qWarning("adb server reply above %d characters: dropped", kMaxReply);
        mReceiveMsg.clear();
        mReplyTooLong = true;
        return;
    }
    mReceiveMsg += text;
}

// Ends a step in two stages. The error first picks the pause before the next connection; then the
// gathered reply, if there is one, is judged, and a bad one resets the machine and replaces that
// pause with kResetMs. A server closing the connection is the normal end of a reply, not a
// failure.
void AdbService::connectionErrorHandler(QAbstractSocket::SocketError error)
{
    qInfo("AdbService::connectionErrorHandler %d, status %d", int(error), mStatus);
    int period = kRetryMs;
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        qInfo("SOCKET ERROR: Address is already in use");
        break;
    case QAbstractSocket::ConnectionRefusedError:
        qInfo("SOCKET ERROR: Connection refused");
        // With a cycle under way, the server is started and mStatus kept, so the next successful
        // connection takes the following step. In IDLE the machine resets and waits longer instead
        // of starting the server.
        if (mStatus > ADB_STATUS_IDLE) {
            startAdbDaemon();
        } else {
            resetStatus();
            mReceiveMsg.clear();
            period = kResetMs;
        }
        break;
    case QAbstractSocket::HostNotFoundError:
        qInfo("SOCKET ERROR: Host not found");
        // The next connection then goes to VERSION, so the cycle begins again without clearing the
        // chosen device.
        mStatus = ADB_STATUS_INIT;
        break;
    case QAbstractSocket::RemoteHostClosedError:
        qDebug("SOCKET ERROR: Remote host closed, status %d", mStatus);
        switch (mStatus) {
        case ADB_STATUS_IDLE:
            period = kResetMs;
            break;
        case ADB_STATUS_INIT:
            period = kInitWaitMs;
            break;
        case ADB_STATUS_HEARTBEAT:
            period = kHeartbeatMs;
            break;
        default:
            period = kStepMs;
            break;
        }
        break;
    default:
        qInfo("SOCKET ERROR: %d", int(error));
        break;
    }
    qInfo(" timeout %d", period);

    if (mReplyTooLong) {
        qWarning("handle message error");
        resetStatus();
        period = kResetMs;
    } else if (!mReceiveMsg.isEmpty()) {
        if (mReceiveMsg.startsWith(QLatin1String(Adb::kOkay))) {
            // "OKAY00040029" splits into the status word, the length "0004" and the payload
            // "0029", which the VERSION step reads as hex, giving 41.
            qInfo("mReceiveMsg OKAY: size: %s", qPrintable(mReceiveMsg.mid(4, 4)));
            // The length digits are logged only: the rest of the text is the payload.
            const QString payload = mReceiveMsg.mid(8);
            qInfo("mReceiveMsg: %s", qPrintable(payload));
            const int handled = handleRecvMsg(payload);
            if (handled < 0) {
                qWarning("handle message error");
                resetStatus();
                period = kResetMs;
            } else if (handled > 0) {
                // A question is open: its answer goes on.
                mReceiveMsg.clear();
                mReplyTooLong = false;
                // No timer may run while the question is open, or timeup() would reconnect and
                // move to the next step without an answer. resume() arms it again.
                if (mTimer)
                    mTimer->stop();
                return;
            }
        } else {
            // A reply that does not begin with "OKAY" means the server refused the request, so the
            // whole cycle starts over.
            qInfo("mReceiveMsg: %s", qPrintable(mReceiveMsg));
            resetStatus();
            period = kResetMs;
        }
    }
    // Common way out for a finished step. An empty reply also ends here, with the status kept and
    // the pause chosen from the error.
    mReceiveMsg.clear();
    mReplyTooLong = false;
    qInfo("connectionErrorHandler timeout: %d", period);
    startTimer(period);
}

// The result steers connectionErrorHandler(): negative resets the machine, 0 goes on after the
// chosen pause, and 1 means a question is open and the timer must stay off.
int AdbService::handleRecvMsg(const QString& payload)
{
    qInfo("handleRecvMsg, status %d, %s", mStatus, qPrintable(payload));
    switch (mStatus) {
    case ADB_STATUS_IDLE:
        return -1;
    case ADB_STATUS_INIT:
        qCritical("AdbService: status is Init, should not be here");
        return 0;
    case ADB_STATUS_VERSION: {
        bool ok = false;
        const int version = payload.left(4).toInt(&ok, 16);
        qInfo("adb version is %d", ok ? version : 0);
        return 0;
    }
    case ADB_STATUS_LIST_FORWARD:
        parseForwardList(payload);
        // mWaiting is read after the signal was emitted: a slot that answered at once with "keep"
        // has already cleared it, and then the step goes on as usual. With "remove" it stays set
        // until the last removal is answered.
        return mWaiting ? 1 : 0;
    case ADB_STATUS_DEVICES: {
        if (payload.isEmpty())
            return -1;
        const QList<AdbDeviceEntry> list = parseDeviceList(payload);
        // Devices may be listed and still none be usable. The reset then leads to a new search
        // after kResetMs.
        if (list.isEmpty())
            return -1;
        if (checkPreviousDevice(list)) {
            emit updateStatus(CONNECT_STATE_START, QString());
            return 0;
        }
        // True means a choice was offered. A slot may have answered it during the signal, so
        // mWaiting decides whether the machine has to wait.
        if (updateDeviceList(list))
            return mWaiting ? 1 : 0;
        // Reached when the one device listed is not the one chosen before. Returning 0 keeps the
        // pause already chosen, so the new cycle begins without the kResetMs wait of a bad reply.
        resetStatus();
        emit updateStatus(CONNECT_STATE_START, QString());
        return 0;
    }
    case ADB_STATUS_HEARTBEAT:
        // A mismatch is reported but does not reset anything here: the status stays HEARTBEAT and
        // the next poll follows.
        if (!checkForwardList(payload)) {
            qWarning("Reconnect by heartbeat error");
            emit updateStatus(CONNECT_STATE_DISCONNECTED, QStringLiteral("heartbeat_error"));
        }
        return 0;
    default:
        return 0;
    }
}

// Puts the machine back to IDLE and forgets the device. mForwardSerials is not touched; the next
// forward list overwrites it. Clearing mWaiting also makes callbacks of forwards still under way
// return without effect.
void AdbService::resetFields()
{
    mStatus = ADB_STATUS_IDLE;
    mWaiting = false;
    mQuestion = Question::None;
    mOfferedDevices.clear();
    mAppVersionOk = false;
    mIs64Bit = false;
    mApkPath.clear();
    mSerial.clear();
    mModel.clear();
    mCmdPort = Adb::kLocalCmdPort;
    mTouchPort = Adb::kLocalTouchPort;
    mVideoPort = Adb::kLocalVideoPort;
}

// Clears the fields before the signal, so a slot already finds the machine in IDLE. No timer is
// armed here; the callers see to that, or the machine would stand still.
void AdbService::resetStatus()
{
    qWarning("resetStatus, reconnect ");
    resetFields();
    emit updateStatus(CONNECT_STATE_DISCONNECTED, QStringLiteral("resetStatus"));
}

// Starts the server detached and does not wait for it. The retry timer armed by
// connectionErrorHandler() finds out whether it came up.
void AdbService::startAdbDaemon()
{
    qInfo("Start AdbDaemon");
    const QString program = getAdbPath();
    const QString start = QStringLiteral("start-server");
    qInfo("local appPath %s", qPrintable(QDir::toNativeSeparators(program) + ' ' + start));
    // Program and argument apart, so a program directory with blanks needs no quoting.
    if (!QProcess::startDetached(program, {start}))
        qWarning("cannot run %s", qPrintable(program));
}

// ---- Device list, choice and forwards ----

QHash<QString, int> AdbService::parseForwardList(const QString& text)
{
    // A line reads serial, local port, remote port, as in "ABC123 tcp:10240 tcp:13240". The method
    // collects the serials that hold forwards, whatever their target, and the first local port
    // above those in use. parseDeviceList() later leaves out the serials collected here.
    QHash<QString, int> serials;
    QHash<QString, ForwardPorts> ports;
    int base = Adb::kLocalCmdPort;
    const QString cmdRemote = Adb::kTcpPort.arg(Adb::kPhoneCmdPort);
    const QString touchRemote = Adb::kTcpPort.arg(Adb::kPhoneTouchPort);
    const QString videoRemote = Adb::kTcpPort.arg(Adb::kPhoneVideoPort);
    const QLatin1String tcp("tcp:");
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList fields = fieldsOf(line);
        if (fields.size() < 2)
            continue;
        const QString& serial = fields.at(0);
        serials.insert(serial, 1);
        int local = -1;
        if (fields.at(1).startsWith(tcp)) {
            bool ok = false;
            // toUShort refuses text and numbers above 65535. The resulting 0 stays below base and
            // is not removed later, like the -1 of a forward that is not tcp.
            local = fields.at(1).mid(tcp.size()).toUShort(&ok);
            if (!ok)
                local = 0;
            // With 10240 and 10243 in use, base goes from 10240 to 10241 and then to 10244, so the
            // three channels get 10244, 10245 and 10246. A port of 65535 pushes base out of range,
            // which forwardPort() checks.
            if (local >= base)
                base = local + 1;
        }
        if (fields.size() < 3)
            continue;
        const QString& remote = fields.at(2);
        if (remote != cmdRemote && remote != touchRemote && remote != videoRemote)
            continue;
        // An entry is made only for forwards to the phone app's ports. If a target is listed
        // twice, the later line wins.
        ForwardPorts& entry = ports[serial];
        if (remote == cmdRemote)
            entry.cmd = local;
        else if (remote == touchRemote)
            entry.touch = local;
        else
            entry.video = local;
    }

    // The question names a single device, so it is prepared for exactly one serial. With several,
    // nothing is asked and those devices are passed over.
    if (serials.size() == 1) {
        mForwardsSerial = serials.constBegin().key();
        mForwardsPorts = ports.value(mForwardsSerial);
    }
    mCmdPort = base;
    mTouchPort = base + 1;
    mVideoPort = base + 2;
    mForwardSerials = serials;
    if (serials.size() == 1) {
        // The machine waits for the answer (removeForwardsAnswered).
        mQuestion = Question::Forwards;
        mWaiting = true;
        // The question is recorded before the signal, because a slot that answers directly would
        // otherwise be turned away with no question open.
        emit confirmRemoveForwards();
    }
    return serials;
}

// Keeps the devices that can be used now. "ABC123 device product:p1 model:M_1" gives serial
// "ABC123" and model "M_1"; a device without a model field gets an empty model. Lines with fewer
// than two fields, such as the blank one at the end, are skipped.
QList<AdbDeviceEntry> AdbService::parseDeviceList(const QString& text)
{
    QList<AdbDeviceEntry> entries;
    const QStringList lines = text.split(QLatin1Char('\n'));
    qInfo("get device list number %d", int(lines.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = fieldsOf(lines.at(i));
        qInfo("[%d] msgList size is %d", i, int(fields.size()));
        if (fields.size() <= 1)
            continue;
        bool unauthorized = false;
        QString model;
        for (int j = 0; j < fields.size(); ++j) {
            const QString& field = fields.at(j);
            qInfo("%d: %s", j, qPrintable(field));
            if (j == 0)
                continue;
            if (field.startsWith(QLatin1String("unauthorized"))) {
                unauthorized = true;
                break;
            }
            if (field.startsWith(QLatin1String("model:")))
                model = field.mid(field.indexOf(QLatin1Char(':')) + 1).left(kMaxModel);
        }
        const QString& serial = fields.at(0);
        // A device that already holds forwards is left out, unless the user agreed to remove them,
        // which empties mForwardSerials. This comes before the unauthorized test, so such a device
        // is not reported either.
        if (mForwardSerials.contains(serial))
            continue;
        if (serial.contains(Adb::kProductTag)) {
            qInfo("Avoid connect to %s", qPrintable(serial));
            continue;
        }
        if (unauthorized) {
            // The report does not end the search: another device in the same list can still be
            // taken.
            emit updateStatus(CONNECT_STATE_UNAUTHORIZED, QString());
            continue;
        }
        // Only a device in the "device" state serves requests; an offline, authorizing or
        // connecting one would fail them and be taken for a phone without the app.
        if (fields.at(1) != QLatin1String("device")) {
            qInfo("Device %s is %s, not ready", qPrintable(serial), qPrintable(fields.at(1)));
            continue;
        }
        entries.append({serial, model});
    }
    return entries;
}

// True means mSerial names a listed device and the cycle can go on without asking. A single device
// is adopted when none was chosen before. Among several, just the earlier choice is accepted;
// otherwise the user has to choose.
bool AdbService::checkPreviousDevice(const QList<AdbDeviceEntry>& list)
{
    if (list.isEmpty()) {
        qInfo("device list size is 0");
        return false;
    }
    if (list.size() == 1) {
        const AdbDeviceEntry& only = list.first();
        if (mSerial.isEmpty()) {
            mSerial = only.serial;
            mModel = only.model;
            return true;
        }
        if (only.serial == mSerial)
            return true;
        qWarning("deivce is not found, previous %s, now %s", qPrintable(mSerial),
            qPrintable(only.serial));
        // Another phone has taken the place of the chosen one, so what was learned about the old
        // one, such as its app version, must not be applied to it.
        resetStatus();
        return false;
    }
    if (mSerial.isEmpty())
        return false;
    for (int i = 0; i < list.size(); ++i) {
        qInfo("previous select %s, check %d:%s", qPrintable(mSerial), i,
            qPrintable(list.at(i).serial));
        if (list.at(i).serial == mSerial)
            return true;
    }
    return false;
}

// Offers a choice and returns true, or returns false for a single device, where there is nothing
// to choose. Expects a list that is not empty; handleRecvMsg() has tested that.
bool AdbService::updateDeviceList(const QList<AdbDeviceEntry>& list)
{
    const void* thread = QThread::currentThreadId();
    qInfo("%p: updateDeviceList, %d", thread, int(list.size()));
    QStringList serials;
    for (int i = 0; i < list.size(); ++i) {
        qInfo("%d: %s, %s", i, qPrintable(list.at(i).serial), qPrintable(list.at(i).model));
        serials.append(list.at(i).serial);
    }
    if (list.size() == 1)
        return false;
    qInfo("%p: mAdbConnectDialog, %d", thread, int(list.size()));
    // The machine waits for the answer (deviceChosen).
    mOfferedDevices = list;
    mQuestion = Question::Device;
    mWaiting = true;
    emit chooseDevice(serials);
    return true;
}

// Answers chooseDevice(). An empty serial means the user declined, and a serial that was not
// offered is treated the same way: the machine resets.
void AdbService::deviceChosen(const QString& serial)
{
    if (mQuestion != Question::Device) {
        qWarning("deviceChosen: no device choice is open");
        return;
    }
    mQuestion = Question::None;
    // The offer is taken out of the member before the signals below, so it cannot be used for a
    // second answer.
    const QList<AdbDeviceEntry> offered = std::exchange(mOfferedDevices, {});
    bool found = false;
    if (serial.isEmpty()) {
        qInfo("updateDeviceList, reject");
    } else {
        for (const AdbDeviceEntry& entry : offered) {
            if (entry.serial == serial) {
                mSerial = entry.serial;
                mModel = entry.model;
                qInfo("updateDeviceList, select: %s", qPrintable(mSerial));
                found = true;
                break;
            }
        }
    }
    if (!found)
        resetStatus();
    emit updateStatus(CONNECT_STATE_START, QString());
    // After a valid choice the status is still DEVICES, so the next connection checks the app
    // version. After a reset it leads to INIT.
    resume(kStepMs);
}

void AdbService::removeForwardsAnswered(bool remove)
{
    if (mQuestion != Question::Forwards) {
        qWarning("removeForwardsAnswered: no question about forwards is open");
        return;
    }
    mQuestion = Question::None;
    // mForwardSerials stays filled, so the device holding the forwards is left out of the coming
    // device list.
    if (!remove) {
        resume(kStepMs);
        return;
    }
    // Without this the device would still be skipped after its forwards are gone.
    mForwardSerials.clear();
    const ForwardPorts old = mForwardsPorts;
    qInfo("cmd: %d, touch: %d, video: %d", old.cmd, old.touch, old.video);
    QList<int> ports;
    // Ports that were not found or not readable are not positive and are left out, so no removal
    // is sent for them.
    for (const int port : {old.cmd, old.touch, old.video}) {
        if (port > 0)
            ports.append(port);
    }
    // With nothing to send there would be no callback to resume the machine, so it goes on
    // directly.
    if (ports.isEmpty()) {
        resume(kStepMs);
        return;
    }
    // The machine goes on once the last of them has been answered.
    for (int i = 0; i < ports.size(); ++i) {
        // Builds, for example, "host-serial:ABC123:killforward:tcp:10240".
        const QString request = Adb::kKillForwardRequest.arg(Adb::kHostSerial.arg(mForwardsSerial),
            Adb::kKillForward, Adb::kTcpPort.arg(ports.at(i)));
        // Requests run in the order sent, so the answer to the last one shows that the earlier
        // ones are done too. Whether the removal was accepted makes no difference to going on.
        if (i + 1 < ports.size())
            mRequests->send(request);
        else
            mRequests->send(request, [this](bool) {
                // A reset in the meantime has cleared mWaiting and the machine runs by its own
                // timer; resuming would disturb it.
                if (mWaiting)
                    resume(kStepMs);
            });
    }
}

void AdbService::resume(int period)
{
    mWaiting = false;
    startTimer(period);
}

// Asks for one forward, with the step choosing the channel. The local port is changed in the
// member itself, so getPort() and release() see the port finally used. A refusal calls this method
// again from the callback with the next attempt.
void AdbService::forwardPort(int step, int attempt)
{
    int* local = &mCmdPort;
    int remote = Adb::kPhoneCmdPort;
    if (step == ADB_STATUS_FORWARD_TOUCH) {
        local = &mTouchPort;
        remote = Adb::kPhoneTouchPort;
    } else if (step == ADB_STATUS_FORWARD_VIDEO) {
        local = &mVideoPort;
        remote = Adb::kPhoneVideoPort;
    }
    // Five tries from 10240 use 10240, 10243, 10246, 10249 and 10252. Moving by three keeps a
    // channel off the ports of its two neighbours, which start one and two above.
    if (attempt < Adb::kForwardTries && *local <= 0xffff) {
        const QString request = Adb::kForwardRequest.arg(Adb::kHostSerial.arg(mSerial),
            Adb::kForward, Adb::kTcpPort.arg(*local), Adb::kTcpPort.arg(remote));
        mWaiting = true;
        mRequests->send(request, [this, step, attempt, local](bool accepted) {
            // Both tests are needed: a reset clears mWaiting, and a changed status means this
            // answer belongs to an earlier step.
            if (!mWaiting || mStatus != step)
                return; // the machine moved on meanwhile
            mWaiting = false;
            if (accepted) {
                startTimer(kStepMs);
                return;
            }
            *local += Adb::kPortStep;
            forwardPort(step, attempt + 1);
        });
        return;
    }
    if (*local > 0xffff)
        qWarning("no local port left below 65536 for tcp:%d", remote);
    qWarning("forward to tcp:%d failed, start over", remote);
    resetStatus();
    // A forward refused on every try has reset the machine: start over after a pause.
    startTimer(kResetMs);
}

// Uses the current serial, so it has to run before resetFields() clears it.
void AdbService::killForward(int port)
{
    mRequests->send(Adb::kKillForwardRequest.arg(
        Adb::kHostSerial.arg(mSerial), Adb::kKillForward, Adb::kTcpPort.arg(port)));
}

// Counts the forwards of the chosen device, whatever their ports. Two or four fail as well as
// none, and without a chosen device the count stays 0.
bool AdbService::checkForwardList(const QString& text) const
{
    int count = 0;
    if (!mSerial.isEmpty()) {
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const QStringList fields = fieldsOf(line);
            if (fields.size() >= 2 && fields.at(0) == mSerial)
                ++count;
        }
    }
    if (count == Adb::kForwardCount)
        return true;
    qWarning("forward size not match, %d - %d", count, Adb::kForwardCount);
    return false;
}

// Removes the forwards requested so far, judged by the step reached: at FORWARD_TOUCH the command
// and touch ports, from FORWARD_VIDEO on all three. A forward still unanswered is covered too,
// because its removal is queued behind it. The status is left alone.
void AdbService::release()
{
    qInfo("Receive AdbService release");
    if (mStatus > ADB_STATUS_WAIT_CHECK_APP_VERSION)
        killForward(mCmdPort);
    if (mStatus > ADB_STATUS_FORWARD_CMD)
        killForward(mTouchPort);
    if (mStatus > ADB_STATUS_FORWARD_TOUCH)
        killForward(mVideoPort);
    dropSocket(mLaunchSocket);
    mLaunchSocket = nullptr;
}

// ---- Phone app check and launch ----

TransportSocket* AdbService::newTransportSocket(bool readToClose)
{
    auto* socket = new TransportSocket(this);
    socket->init(readToClose);
    // The sockets share one slot; the request type that comes with the result tells them apart.
    connect(socket, &TransportSocket::notifyResult, this, &AdbService::notifyResult);
    return socket;
}

void AdbService::dropSocket(TransportSocket* socket)
{
    if (!socket)
        return;
    // Disconnected first, so that abort() cannot deliver a last result to notifyResult() and
    // restart the cycle. The caller must replace or clear its own pointer afterwards.
    socket->disconnect();
    socket->abort();
    // Later: the socket may be the one whose result is being handled right now.
    socket->deleteLater();
}

void AdbService::checkAppVersion()
{
    qDebug("checkAppVersion+++");
    mTransportSocket->connectToServer(ADB_LAUNCH_CHECK_VERSION, mSerial, Adb::kShellVersion);
    qDebug("checkAppVersion---");
}

// Begins the launch chain: package path, then ABI, then the start command, each sent when
// notifyResult() has the answer before it. The projecting state is reported as soon as the first
// request is sent, not when the app runs.
void AdbService::preparePhoneApp()
{
    qDebug("preparePhoneApp+++");
    if (!mTransportSocket) {
        qWarning("preparePhoneApp: the adb client is not running");
        return;
    }
    mTransportSocket->connectToServer(ADB_LAUNCH_READ_PATH, mSerial, Adb::kShellPath);
    qDebug("preparePhoneApp---");
    emit updateStatus(CONNECT_STATE_PROJECTING, QString());
}

// The result needs no next step: an empty answer is accepted, but a failure that carries text
// restarts the cycle.
void AdbService::enableVexorinBoard()
{
    if (mTransportSocket)
        mTransportSocket->connectToServer(ADB_LAUNCH_ENABLE_IME, mSerial, Adb::kShellEnableIme);
}

// Called while the path result of mTransportSocket is being handled, so it uses a socket of its
// own.
void AdbService::checkAbiVersion()
{
    qDebug("checkAbiVersion+++");
    dropSocket(mAbiSocket);
    mAbiSocket = newTransportSocket(true);
    mAbiSocket->connectToServer(ADB_LAUNCH_READ_ABI, mSerial, Adb::kShellAbi);
    qDebug("checkAbiVersion---");
}

// Expects a path that passed isPlainPath(), since it is pasted into a quoted shell command, and
// mIs64Bit set from the ABI answer. The socket is made with readToClose false because the first
// output of the started server is what counts, not its end.
void AdbService::launchPhoneApp(const QString& apkPath)
{
    qDebug("launchPhoneApp+++, apkPath: %s", qPrintable(apkPath));
    dropSocket(mLaunchSocket);
    mLaunchSocket = newTransportSocket(false);
    const QString& form = mIs64Bit ? Adb::kShellLaunch64 : Adb::kShellLaunch32;
    mLaunchSocket->connectToServer(ADB_LAUNCH_START_APP, mSerial, form.arg(apkPath));
    qDebug("launchPhoneApp---");
}

void AdbService::notifyAppOutdated()
{
    emit updateStatus(CONNECT_STATE_APP_TOO_OLD, QString());
    mAppVersionOk = false;
    // The timer leads on to WAIT_CHECK_APP_VERSION, where the cleared flag holds back the
    // forwards.
    startTimer(kStepMs);
}

// The order matters: release() needs the serial, the ports and the step reached, which
// resetStatus() clears.
void AdbService::restartLaunch()
{
    release();
    resetStatus();
    startTimer(kStepMs);
}

// Receives the results of the phone-side requests. Empty answers are sorted out first, as their
// meaning depends on the type; then failures with text restart the cycle; what remains is a real
// answer and starts the next step of its chain.
void AdbService::notifyResult(int type, bool result, QString msg)
{
    qInfo("AdbService::notifyResult (%d, %d, %s)", type, result ? 1 : 0,
        msg.isEmpty() ? "Empty" : qPrintable(msg));
    if (msg.isEmpty()) {
        if (type == ADB_LAUNCH_CHECK_VERSION) {
            if (!result) {
                // The device did not serve the request (gone, offline, refused): that says
                // nothing about the phone app, so look for the device again.
                qWarning(
                    "ADB_LAUNCH_CHECK_VERSION, no answer from %s, reconnect", qPrintable(mSerial));
                restartLaunch();
                return;
            }
            qWarning("ADB_LAUNCH_CHECK_VERSION, msg is null, reinstall");
            // The first empty answer sees 0 and tries a whole new cycle; a second one in a row
            // sees 1 and reports the app as outdated. An answer with text in between sets the
            // count back to 0.
            if (mEmptyVersionCount++ > 0) {
                qWarning("CHECK_VERSION fail for %d times, update App", 1);
                notifyAppOutdated();
            } else {
                // Give an installation under way a moment, without stopping the GUI thread.
                release();
                resetStatus();
                // 1000 + 100 gives a pause of 1100 ms before the new cycle connects.
                startTimer(kEmptyVersionWaitMs + kStepMs);
            }
            return;
        }
        // The input method request is not in this list, so its silence does not stop a working
        // connection.
        if (type == ADB_LAUNCH_READ_PATH || type == ADB_LAUNCH_READ_ABI
            || type == ADB_LAUNCH_START_APP) {
            // A step of the launch chain that yields nothing starts the cycle over.
            qWarning("launch step %d got no answer, restart", type);
            restartLaunch();
        }
        return;
    }
    mEmptyVersionCount = 0;
    qInfo("AdbService type %d get result %d, %s", type, result ? 1 : 0, qPrintable(msg));
    if (!result) {
        qWarning("transResult receive false result with type %d", type);
        restartLaunch();
        return;
    }
    switch (type) {
    case ADB_LAUNCH_CHECK_VERSION: {
        QString version;
        for (const QString& line : msg.split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (trimmed.startsWith(QLatin1String("versionName="))) {
                version = trimmed.mid(12);
                qInfo("App_Version: %s", qPrintable(version));
                break;
            }
        }
        const QStringList fields = version.split(QLatin1Char('.'));
        // When no line matched, the empty version splits into one empty field and is reported as
        // outdated here too.
        if (fields.size() != Adb::kAppVersionFields) {
            qWarning("Version category is not match %s", qPrintable(version));
            notifyAppOutdated();
            return;
        }
        // 64 bits: the fields come from the phone and may be any size.
        const qint64 value = fields.at(0).toLongLong() * 1000 + fields.at(1).toLongLong();
        qInfo("ADB_LAUNCH_CHECK_VERSION %lld, %d", value, Adb::kAppVersion);
        if (value == Adb::kAppVersion) {
            mAppVersionOk = true;
            startTimer(kStepMs);
        } else if (value > Adb::kAppVersion) {
            mAppVersionOk = false;
            // For a newer app the decision is left to the receiver of this signal; no timer is
            // armed here.
            emit updateVersionCheck(version);
        } else {
            mAppVersionOk = false;
            notifyAppOutdated();
        }
        break;
    }
    case ADB_LAUNCH_READ_PATH: {
        qCritical("ADB_LAUNCH_READ_PATH() msg: %s", qPrintable(msg));
        const QStringList parts = msg.split(QLatin1Char(':'));
        // "package:/data/app/x/base.apk" yields the part after the colon, with the line end
        // trimmed. An answer without a colon gives an empty path and restarts the cycle.
        mApkPath = parts.size() > 1 ? parts.at(1).trimmed() : QString();
        qInfo("apk path: %s", qPrintable(mApkPath));
        if (mApkPath.isEmpty()) {
            qInfo("restart prepare App");
            restartLaunch();
            return;
        }
        // The path goes into a shell command line on the phone.
        if (!Adb::isPlainPath(mApkPath)) {
            qWarning("package path refused, not a plain path: %s", qPrintable(mApkPath));
            mApkPath.clear();
            restartLaunch();
            return;
        }
        checkAbiVersion();
        break;
    }
    case ADB_LAUNCH_READ_ABI:
        qCritical("ADB_LAUNCH_READ_ABI() msg: %s", qPrintable(msg));
        // "arm64-v8a" selects the 64-bit start command, "armeabi-v7a" the 32-bit one. This has to
        // be set before launchPhoneApp(), which reads it.
        mIs64Bit = msg.startsWith(QLatin1String("arm64"));
        launchPhoneApp(mApkPath);
        break;
    case ADB_LAUNCH_START_APP:
        qCritical("lunchReadReady() msg: %s", qPrintable(msg));
        // Only the beginning is compared, so more output in the same piece does no harm. Other
        // text, such as a shell error, counts as a failed launch.
        if (msg.startsWith(Adb::kStartedReply)) {
            emit initService(true);
        } else {
            qInfo("launch app fail, restart App");
            restartLaunch();
        }
        break;
    default:
        break;
    }
}
