/*
 * Keeps the TCP link to the accessory box and translates between its frames and Qt signals.
 * initSlot builds the socket and timers; the retry timer drives tryConnect until socketConnected
 * stops it and the heartbeat timer takes over. Outgoing commands end in writeCommand, while
 * incoming bytes go from readClient through mReader to handleMsg, which splits typed records from
 * text lines. The slots belong to the link thread; phone and boardAddress are also called from the
 * GUI thread, so mPhone and mBoardAddress are shared under mShareMutex. releaseSlot must run in
 * the link thread before the object is deleted.
 */
#include "link/BoardServiceImpl.h"

#include "link/BoardProtocol.h"

#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {

// The code goes out high byte first: HeartBeat, 0x8003, becomes the bytes 80 03.
QByteArray commandPayload(ushort cmd)
{
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian<quint16>(cmd, payload.data());
    return payload;
}

void appendLittleEndian32(QByteArray& payload, quint32 value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    payload.append(bytes, 4);
}

quint16 cmdCode(BoardCmd cmd)
{
    return static_cast<quint16>(cmd);
}

// Latin-1 text up to the first zero byte.
QString textUntilZero(const char* data, int size)
{
    // The scan is bounded by size, so text without a terminator does not read past the payload; a
    // record with no text gives an empty string.
    const int length = static_cast<int>(qstrnlen(data, static_cast<uint>(qMax(size, 0))));
    return QString::fromLatin1(data, length);
}

} // namespace

BoardServiceImpl::BoardServiceImpl()
    : mReader(BoardLink::kMaxPayload, 0, FrameReader::BrokenHeader::SkipHeader)
{
    FrameReader::Logs logs;
    logs.mismatch = [](qint32 first, qint32 second) {
        qWarning("getReceiveSize wrong, length: %d, %d", first, second);
    };
    logs.outOfRange = [](qint32 length) {
        qWarning(
            "box frame length %d outside 0..%d, input dropped", length, BoardLink::kMaxPayload);
    };
    logs.length = [](int length) { qDebug("Assign mReadSize to %d", length); };
    mReader.setLogs(std::move(logs));
}

BoardServiceImpl::~BoardServiceImpl() = default;

// Returns a copy made under the lock, so a caller in another thread never sees half of a port line
// applied.
PhoneEndpoint BoardServiceImpl::phone() const
{
    QMutexLocker lock(&mShareMutex);
    return mPhone;
}

QHostAddress BoardServiceImpl::boardAddress() const
{
    QMutexLocker lock(&mShareMutex);
    return mBoardAddress;
}

void BoardServiceImpl::initSlot(QHostAddress address, int port)
{
    qInfo("init: %s:%d", qPrintable(address.toString()), port);
    if (mSocket || mRetryTimer || mHeartBeatTimer)
        releaseSlot(); // a second start replaces the first instead of leaking it
    {
        QMutexLocker lock(&mShareMutex);
        mBoardAddress = address;
    }
    mBoardPort = port;
    mReader.reset();

    // The socket and timers are created here rather than in the constructor so that they belong to
    // the link thread, where they are used.
    mSocket = new QTcpSocket(this);
    connect(mSocket, &QTcpSocket::connected, this, &BoardServiceImpl::socketConnected);
    connect(mSocket, &QTcpSocket::readyRead, this, &BoardServiceImpl::readClient);

    mHeartBeatTimer = new QTimer(this);
    connect(mHeartBeatTimer, &QTimer::timeout, this, &BoardServiceImpl::sendHeartBeat);
    mRetryTimer = new QTimer(this);
    connect(mRetryTimer, &QTimer::timeout, this, &BoardServiceImpl::tryConnect);
    mRetryTimer->start(BoardLink::kRetryMs);
}

// Leaves the three pointers null, which is how later calls recognise a released link, so a second
// call finds nothing to delete. The box address and the phone's ports keep their last values.
void BoardServiceImpl::releaseSlot()
{
    qInfo("BoardServiceImpl releaseSlot");
    if (mHeartBeatTimer) {
        mHeartBeatTimer->stop();
        delete mHeartBeatTimer;
        mHeartBeatTimer = nullptr;
    }
    if (mSocket) {
        qInfo("BoardServiceImpl disconnect mSocket");
        mSocket->abort();
        mSocket->close();
        delete mSocket;
        mSocket = nullptr;
    }
    if (mRetryTimer) {
        mRetryTimer->stop();
        delete mRetryTimer;
        mRetryTimer = nullptr;
    }
    mReader.reset();
}

void BoardServiceImpl::tryConnect()
{
    qInfo("tryConnect: %s : %d", qPrintable(mBoardAddress.toString()), mBoardPort);
    if (!mSocket)
        return;
    // Each attempt gets a full second; the repeating timer then aborts it and tries again until
    // socketConnected stops the timer.
    mRetryTimer->start(BoardLink::kRetryMs);
    mSocket->abort();
    mSocket->close();
    // A frame cut off by the old connection would otherwise be joined to the first bytes of the
    // new one.
    mReader.reset();
    mSocket->connectToHost(mBoardAddress, static_cast<quint16>(mBoardPort), QIODevice::ReadWrite);
}

// Once the retry timer stops, a lost connection is not redialled here; the heartbeat detects the
// loss and sendReconnect reports it. The box is told the P2P mode on each connection, before
// sendLinkUp goes out.
void BoardServiceImpl::socketConnected()
{
    qInfo("BoardService Connected!");
    if (mRetryTimer)
        mRetryTimer->stop();
    mHeartBeatMiss = 0;
    if (mHeartBeatTimer)
        mHeartBeatTimer->start(BoardLink::kHeartBeatMs);
    sendCmd(cmdCode(BoardCmd::WifiMode), gP2pMode.load() ? 1 : 0);
    emit sendLinkUp();
}

// The count starts at the first beat that finds the socket down. Beats one to three only count,
// and the fourth reaches kHeartBeatMissLimit, stops the timer and emits sendReconnect once, so a
// loss is reported about three to four seconds after it happens.
void BoardServiceImpl::sendHeartBeat()
{
    if (!mSocket || !mHeartBeatTimer)
        return;
    if (mSocket->state() == QAbstractSocket::ConnectedState) {
        mHeartBeatMiss = 0;
        sendCmd(cmdCode(BoardCmd::HeartBeat));
        mHeartBeatTimer->start(BoardLink::kHeartBeatMs);
        return;
    }
    qWarning("@@## Socket state: %d ... %d", static_cast<int>(mSocket->state()), mHeartBeatMiss);
    ++mHeartBeatMiss;
    if (mHeartBeatMiss < BoardLink::kHeartBeatMissLimit) {
        sendCmd(cmdCode(BoardCmd::HeartBeat)); // fails quietly on the closed socket
        mHeartBeatTimer->start(BoardLink::kHeartBeatMs);
        return;
    }
    mHeartBeatTimer->stop();
    emit sendReconnect();
}

void BoardServiceImpl::writeCommand(const char* operation, const QByteArray& payload)
{
    if (!mSocket) {
        qInfo("[%s] not init yet, skip it", operation);
        return;
    }
    QMutexLocker lock(&mWriteMutex);
    // Commands are fire-and-forget: while connecting or after a loss they are dropped.
    if (mSocket->state() != QAbstractSocket::ConnectedState)
        return;
    // The eight-byte header holds the payload length twice, high byte first. A heartbeat is 00 00
    // 00 02 00 00 00 02 80 03, ten bytes in all.
    QByteArray frame(BoardLink::kHeaderSize, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data() + 4);
    frame.append(payload);
    mSocket->write(frame);
    // Hands the command to the network now, without waiting: a release right behind it (the
    // disconnect command) would otherwise drop it, and a wait inside the socket would run the
    // box's read handler in the middle of this write.
    mSocket->flush();
}

void BoardServiceImpl::sendCmd(ushort cmd)
{
    writeCommand("sendCmd", commandPayload(cmd));
}

void BoardServiceImpl::sendCmd(ushort cmd, uchar value)
{
    QByteArray payload = commandPayload(cmd);
    payload.append(static_cast<char>(value));
    writeCommand("sendCmd", payload);
}

void BoardServiceImpl::sendCmd32(ushort cmd, uint value)
{
    qInfo("sendCmd32 [0x%x]: value 0x%08X", cmd, value);
    QByteArray payload = commandPayload(cmd);
    appendLittleEndian32(payload, value);
    writeCommand("sendCmd32", payload);
}

void BoardServiceImpl::sendP2pListen(bool enable)
{
    sendCmd(cmdCode(BoardCmd::P2pListen), enable ? 1 : 0);
}

// The payload is 14 bytes, the code and three 32-bit values, the same layout handleMsg reads back
// at offsets 2, 6 and 10.
void BoardServiceImpl::updateLedColor(uint32_t standby, uint32_t active, uint32_t project)
{
    qInfo("updateLedColor s: 0x%08X, a: 0x%08X, p: 0x%08X", standby, active, project);
    QByteArray payload = commandPayload(cmdCode(BoardCmd::LedColor));
    appendLittleEndian32(payload, standby);
    appendLittleEndian32(payload, active);
    appendLittleEndian32(payload, project);
    writeCommand("updateLedColor", payload);
}

void BoardServiceImpl::updateLedBrightness(int level)
{
    sendCmd(cmdCode(BoardCmd::LedBright), static_cast<uchar>(level & 0xFF));
}

void BoardServiceImpl::updateLedIdleBrightness(int level)
{
    sendCmd(cmdCode(BoardCmd::LedIdleBright), static_cast<uchar>(level & 0xFF));
}

void BoardServiceImpl::demoLedColor(uint32_t rgb)
{
    sendCmd32(cmdCode(BoardCmd::DemoLedColor), rgb);
}

void BoardServiceImpl::demoLedBright(int level)
{
    sendCmd(cmdCode(BoardCmd::DemoLedBright), static_cast<uchar>(level & 0xFF));
}

// Other states need no action from the link. The heartbeat stops before the command, so a
// connection the box drops while in download mode does not count up to a reconnect; beats resume
// only with a new connection.
void BoardServiceImpl::handleDownloadMode(int state)
{
    qInfo("[%s] %d", "handleDownloadMode", state);
    if (state != UPDATE_STATE_DOWNLOAD_MODE)
        return;
    if (mHeartBeatTimer)
        mHeartBeatTimer->stop();
    sendCmd(cmdCode(BoardCmd::DownloadMode));
}

void BoardServiceImpl::enableAdb(bool enable)
{
    qInfo("enableAdb %d", enable ? 1 : 0);
    sendCmd(cmdCode(BoardCmd::EnableAdb), enable ? 1 : 0);
}

void BoardServiceImpl::setDeviceAddress(uint ipv4)
{
    sendCmd32(cmdCode(BoardCmd::SetAddress), ipv4);
}

void BoardServiceImpl::enableAdbSlot(bool enable)
{
    enableAdb(enable);
}

void BoardServiceImpl::setDeviceAddressSlot(uint ipv4)
{
    setDeviceAddress(ipv4);
}

void BoardServiceImpl::readClient()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        socket = mSocket;
    if (!socket)
        return;
    // One segment may hold several frames, and readyRead need not fire again for bytes already
    // buffered, so the loop runs until nothing is left or a frame is incomplete. Slots reached
    // directly from handleMsg must not call releaseSlot, which would delete the socket in use
    // here.
    while (socket->bytesAvailable() > 0) {
        qDebug("byte available: %lld", static_cast<long long>(socket->bytesAvailable()));
        switch (mReader.read(socket)) {
        case FrameReader::Status::Frame: {
            const auto frame = QSharedPointer<QByteArray>::create(mReader.takePayload());
            handleMsg(frame, frame->size());
            break;
        }
        case FrameReader::Status::Failed:
            qCritical("socket read error");
            return;
        case FrameReader::Status::NeedMore:
            return; // a header or payload split across segments waits for the rest
        case FrameReader::Status::Empty:
        case FrameReader::Status::Broken:
        case FrameReader::Status::Dropped:
            break;
        }
    }
}

// Reads the first two bytes as a type and falls back to text when no case matches. Key lines start
// with letters, for example VE is 0x5645, which lies outside the BoardMsg values.
void BoardServiceImpl::handleMsg(const QSharedPointer<QByteArray>& data, int size)
{
    if (!data || size <= 0 || size > data->size())
        return;
    const char* bytes = data->constData();
    const quint16 type = size >= 2 ? qFromBigEndian<quint16>(bytes) : 0;
    qDebug("handleMsg with type: 0x%x with size %d", type, size);

    switch (static_cast<BoardMsg>(type)) {
    case BoardMsg::LedColor: {
        // Two bytes of type and three colours of four bytes make 14; anything shorter would be
        // read past its end.
        if (size < 14) {
            qWarning("VXB_LED_COLOR too short (%d bytes), ignored", size);
            return;
        }
        const quint32 standby = qFromLittleEndian<quint32>(bytes + 2);
        const quint32 active = qFromLittleEndian<quint32>(bytes + 6);
        const quint32 project = qFromLittleEndian<quint32>(bytes + 10);
        qInfo("get VXB_LED_COLOR S:0x%x, A:0x%x, P:0x%x", standby, active, project);
        emit sendLedColor(standby, active, project);
        return;
    }
    case BoardMsg::LedBright:
    case BoardMsg::LedIdleBright: {
        const bool idle = static_cast<BoardMsg>(type) == BoardMsg::LedIdleBright;
        if (size < 3) {
            qWarning("%s too short (%d bytes), ignored",
                idle ? "VXB_LED_IDLE_BRIGHT" : "VXB_LED_BRIGHT", size);
            return;
        }
        const int value = static_cast<uchar>(bytes[2]);
        if (idle) {
            qInfo("get VXB_LED_IDLE_BRIGHT Bright:%d", value);
            emit sendLedIdleBright(value);
        } else {
            qInfo("get VXB_LED_BRIGHT Bright:%d", value);
            emit sendLedBright(value);
        }
        return;
    }
    case BoardMsg::VexordunVersion:
        emit sendVexordunVersion(textUntilZero(bytes + 2, size - 2));
        return;
    case BoardMsg::DeviceName: {
        const QString name = textUntilZero(bytes + 2, size - 2);
        qInfo("VXB_DEVICE_NAME: %s", qPrintable(name));
        emit sendBoardName(name);
        return;
    }
    }
    handleKeyLine(textUntilZero(bytes, size));
}

void BoardServiceImpl::handleKeyLine(const QString& line)
{
    qInfo("received msg: %s", qPrintable(line));
    // Takes the text between the first and second equals sign: VX_DEVICE_SN=A1 gives A1, and a
    // line without a sign gives an empty string.
    const auto valueOf = [&line]() -> QString { return line.split(QLatin1Char('=')).value(1); };

    if (line.startsWith(QLatin1String(BoardKey::PhonePort))) {
        handlePortLine(line);
    } else if (line.startsWith(QLatin1String(BoardKey::PhoneStop))) {
        emit sendReconnect();
    } else if (line.startsWith(QLatin1String(BoardKey::P2pMac))) {
        if (!gP2pMode.load())
            qWarning("Didn't enable p2p but received p2p addr, something wrong?");
        const QString mac = valueOf();
        qInfo("Get P2P MAC: %s", qPrintable(mac));
        emit sendMac(mac);
    } else if (line.startsWith(QLatin1String(BoardKey::WifiMac))) {
        if (gP2pMode.load())
            qWarning("Enable p2p but received non-p2p addr, something wrong?");
        const QString mac = valueOf();
        qInfo("Get WIFI MAC: %s", qPrintable(mac));
        emit sendMac(mac);
    } else if (line.startsWith(QLatin1String(BoardKey::DeviceSn))) {
        const QString serial = valueOf();
        qInfo("Get VX Device SN: %s", qPrintable(serial));
        emit sendSN(serial);
    }
}

// Updates the ports named in the line and leaves the others as they were. In
// VEXORIN_PHONE_PORT;CMD_PORT=5000;AUDIO_PORT=70000 the first item has no equals sign and is
// skipped, cmdPort becomes 5000, and audioPort becomes 0 because 70000 is out of range.
void BoardServiceImpl::handlePortLine(const QString& line)
{
    PhoneEndpoint phone;
    {
        QMutexLocker lock(&mShareMutex);
        // The phone's channels are reached at the box's address.
        if (mSocket)
            mPhone.address = mSocket->peerAddress();
        const QStringList items = line.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& item : items) {
            if (!item.contains(QLatin1Char('=')))
                continue;
            const QStringList fields = item.split(QLatin1Char('='));
            if (fields.size() != 2)
                continue;
            bool ok = false;
            int port = fields[1].toInt(&ok, 10);
            if (!ok)
                port = 0;
            if (port < 0 || port > 65535) {
                qWarning("port item %s out of range, stored as 0", qPrintable(item));
                port = 0;
            }
            const QString& key = fields[0];
            if (key == QLatin1String(BoardKey::CmdPort))
                mPhone.cmdPort = port;
            else if (key == QLatin1String(BoardKey::VideoPort))
                mPhone.videoPort = port;
            else if (key == QLatin1String(BoardKey::TextPort))
                mPhone.textPort = port;
            else if (key == QLatin1String(BoardKey::AppPort))
                mPhone.appPort = port;
            else if (key == QLatin1String(BoardKey::TouchPort))
                mPhone.touchPort = port;
            else if (key == QLatin1String(BoardKey::AudioPort))
                mPhone.audioPort = port;
        }
        // Working on a copy lets the lock end before the signal: a slot called directly that asked
        // for phone() would otherwise block on the same mutex.
        phone = mPhone;
    }
    qInfo("VEXORIN_PHONE: %s,[cmd:%d][video:%d][touch:%d]", qPrintable(phone.address.toString()),
        phone.cmdPort, phone.videoPort, phone.touchPort);
    // The service starts once the command, video and audio ports are all known; text, app and
    // touch may still be 0. Each later port line that leaves the three set emits the signal again.
    if (phone.cmdPort != 0 && phone.videoPort != 0 && phone.audioPort != 0)
        emit sendInitService();
}
