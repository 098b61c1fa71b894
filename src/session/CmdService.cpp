/*
 * Runs the PC's end of the command channel: it cuts the TCP stream into frames, decodes the type
 * and body of each, and answers the phone or emits signals. Input goes from readReady() through
 * dispatch(), which queues frames while waitingForUser() holds, to handleCmdMsg() and the handler
 * of the type. Replies leave through sendPayload(). The phone's answers move the session on:
 * version on connect, device info after a match, settings and encoder parameters after the phone's
 * info, and the encode start from a timer after touch info. init() comes first, since without a
 * socket nothing is read or sent.
 */
#include "session/CmdService.h"

#include "core/Global.h"
#include "core/Settings.h"
#include "proto/VXProto.pb.h"
#include "session/CmdSocket.h"
#include "session/TouchService.h"
#include "session/VideoService.h"

#include <QGuiApplication>
#include <QIcon>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <exception>
#include <limits>

namespace {

// Stream and touch sizes the phone may announce; anything else is not a picture we can show.
constexpr int kMaxVideoSide = 16384;
// Rotations are quarter turns.
constexpr int kMaxRotation = 3;
// Counts of pending notifications from this one up share one icon.
constexpr int kNotifyIconMax = 10;
// Frames held while a question is open, in bytes; beyond that TCP holds the phone back.
constexpr qint64 kMaxHeldBytes = 2 * qint64(FrameFormat::kMaxCommandPayload);
// What the TCP socket buffers meanwhile.
constexpr qint64 kReadBufferWhileHeld = FrameFormat::kHeaderSize;

quint16 typeCode(CmdType type)
{
    return static_cast<quint16>(type);
}

QByteArray typeBytes(CmdType type)
{
    // Both bytes are overwritten by the next line, so they need no initial value. The high byte
    // comes first: PC_ENCODE_INIT becomes 0x80 0x03.
    QByteArray bytes(CmdProtocol::kTypeSize, Qt::Uninitialized);
    qToBigEndian<quint16>(typeCode(type), bytes.data());
    return bytes;
}

// The operating system this program is built for, as the phone knows it.
bean::PC_OS buildPcOs()
{
#if defined(Q_OS_LINUX)
    return bean::PC_OS_UBUNTU;
#elif defined(Q_OS_MACOS)
    return bean::PC_OS_MAC;
#elif defined(Q_OS_WIN)
    return bean::PC_OS_WIN;
#else
    return bean::PC_OS_UNKOWN;
#endif
}

// Parses a phone's body; the phone is a peer like any other, so a body that does not parse (broken
// encoding, missing required field) is reported and the message dropped.
bool parseBody(google::protobuf::MessageLite& message, const QByteArray& body, CmdType type)
{
    bool ok = false;
    // A false return and a std::exception end in the same warning and dropped message. The
    // handlers run inside slots, and an exception must not travel out of a slot into Qt's event
    // loop.
    try {
        ok = message.ParseFromArray(body.constData(), body.size());
    } catch (const std::exception& e) {
        qWarning("handleCmdMsg: protobuf: %s", e.what());
        ok = false;
    }
    if (!ok) {
        qWarning("handleCmdMsg: body of msg type 0x%x (%d bytes) does not parse, "
                 "dropped",
            typeCode(type), body.size());
    }
    return ok;
}

// Each side must lie in 1 to 16384: 16384x1 passes, 0x1080 and 16385x1080 do not.
bool validSize(int width, int height)
{
    return width > 0 && height > 0 && width <= kMaxVideoSide && height <= kMaxVideoSide;
}

// Counts 1 to 9 select the icons 01 to 09. The pattern has a fixed 0 in front of the number, so it
// fits one digit only; 0 and counts from 10 up have to be answered before it.
QString notifyIconPath(int count)
{
    if (count <= 0)
        return QStringLiteral(":/images/ic_notification_empty.png");
    if (count >= kNotifyIconMax)
        return QStringLiteral(":/images/ic_notification_10.png");
    return QStringLiteral(":/images/ic_notification_0%1.png").arg(count);
}

} // namespace

CmdService::CmdService()
    : mReader(FrameFormat::kMaxCommandPayload)
    , mEncoderStartTimer(new QTimer(this))
{
    FrameReader::Logs logs;
    logs.length
        = [](int length) { qInfo("Update mReadSize: %d, mRemainSize: %d", length, length); };
    mReader.setLogs(std::move(logs));
    // Only the interval is set here: init() connects the timer and handleTouchInfo() starts it.
    mEncoderStartTimer->setInterval(CmdProtocol::kEncoderStartIntervalMs);
}

CmdService::~CmdService()
{
    qInfo("Receive CmdService destructor");
    delete mSocket;
    mSocket = nullptr;
}

// Either service may be null. The code that uses them tests the pointer first and does without:
// with no video service the phone is asked for H264 and rotation 0.
void CmdService::setSessionServices(VideoService* video, TouchService* touch)
{
    mVideo = video;
    mTouch = touch;
}

void CmdService::init(QHostAddress address, int port)
{
    // A second socket would replace the first without deleting it, and the timer and reader would
    // then serve a different connection than the one they were set up for.
    if (mSocket) {
        qWarning("CmdService init called twice, ignored");
        return;
    }
    mAddress = address;
    mPort = port;
    mSocket = new CmdSocket(this);
    mReader.setPort(static_cast<quint16>(port));
    QTcpSocket* tcp = mSocket->getSocket();
    // The slots are connected before the socket is given its peer, so no early connected or
    // readyRead signal can be missed.
    connect(tcp, &QTcpSocket::readyRead, this, &CmdService::readReady);
    connect(tcp, &QTcpSocket::connected, this, &CmdService::connected);
    mSocket->init("CmdService", address, static_cast<quint16>(port));
    connect(mEncoderStartTimer, &QTimer::timeout, this, &CmdService::encoderStartTimeout,
        Qt::UniqueConnection);
}

// The size is only stored. The phone learns it with the next sendEncodeInit(), that is after its
// device info or in resetCodec(), so it has to be set before those.
void CmdService::setEncodeSize(int width, int height)
{
    mEncodeWidth = width;
    mEncodeHeight = height;
}

void CmdService::connected()
{
    qInfo("socket connected");
    sendProtocolVersion();
    mConnected = true;
}

void CmdService::readReady()
{
    // One readyRead may stand for several frames or for part of one, so the loop goes on until the
    // socket is empty or a frame is incomplete. The socket is tested on each pass because handlers
    // run inside the loop.
    while (mSocket && mSocket->getSocket()->bytesAvailable() > 0) {
        if (mHeldBytes > kMaxHeldBytes)
            break; // the rest waits until the held frames have been handled
        QTcpSocket* tcp = mSocket->getSocket();
        const bool inFrame = mReader.inFrame();
        qInfo("Command socket readReady: mReadSize: %d, mRemainSize: %d",
            inFrame ? mReader.length() : 0, inFrame ? mReader.missing() : 0);
        qInfo("bytesAvailable is %lld", static_cast<long long>(tcp->bytesAvailable()));
        // Less than a header stays in the socket, and the next readyRead finds it together with
        // the new bytes. Inside a frame this test does not apply: there the reader takes whatever
        // has come and keeps count of what is missing.
        if (!inFrame && tcp->bytesAvailable() < FrameFormat::kHeaderSize) {
            qInfo("Wait for enough buffer, current: %lld",
                static_cast<long long>(tcp->bytesAvailable()));
            break;
        }
        // Status Empty has no branch below: such a frame is passed over and the loop goes on with
        // the next one.
        const FrameReader::Status status = mReader.read(tcp);
        if (status == FrameReader::Status::Frame) {
            // The reader is between frames before the handler runs: whatever reads the socket
            // while the handler runs starts with the next frame.
            dispatch(QSharedPointer<QByteArray>::create(mReader.takePayload()));
        } else if (status == FrameReader::Status::Broken) {
            // A broken header that has been drained: nothing to read.
            qInfo("Update mReadSize: %d, mRemainSize: %d", 0, 0);
        } else if (status == FrameReader::Status::Failed) {
            qCritical("socket read error");
            // The rest of the frame cannot be told from the next header: start again with
            // fresh input.
            mSocket->discardInput();
            break;
        } else if (status == FrameReader::Status::NeedMore) {
            break;
        }
    }
}

// Takes each complete frame from readReady() and either handles it at once or appends it to the
// queue. Queued frames make later ones queue too, even when no question is open any more, so
// frames are handled in the order they came.
void CmdService::dispatch(const QSharedPointer<QByteArray>& payload)
{
    // While a question is open (or earlier frames still wait) a frame waits its turn: the
    // answer may decide what a later frame finds.
    if (waitingForUser() || !mHeldFrames.isEmpty()) {
        mHeldFrames.enqueue(payload);
        mHeldBytes += payload->size();
        // The limit is tested after the frame is queued, so the total may pass it by up to one
        // frame; readReady() then stops reading. With the small read buffer Qt stops emptying the
        // system's buffer as well, the TCP window closes and the phone has to wait.
        if (mHeldBytes > kMaxHeldBytes && mSocket)
            mSocket->getSocket()->setReadBufferSize(kReadBufferWhileHeld);
        return;
    }
    handleCmdMsg(payload);
}

void CmdService::releaseHeldFrames()
{
    // Answers may come from inside a handler below: the outer pass goes on with the queue.
    if (mReleasing)
        return;
    mReleasing = true;
    // The question is tested again after each frame, because a handler may open a new one; the
    // remaining frames then stay queued until the next call.
    while (!waitingForUser() && !mHeldFrames.isEmpty()) {
        const QSharedPointer<QByteArray> payload = mHeldFrames.dequeue();
        // Frame and byte count are taken off before the handler runs, so code called from the
        // handler sees only what still waits.
        mHeldBytes -= payload->size();
        handleCmdMsg(payload);
    }
    mReleasing = false;
    // In Qt a read buffer size of 0 means no limit, so any other value shows that dispatch() has
    // throttled the socket. The limit stays while a question is open.
    if (!waitingForUser() && mSocket && mSocket->getSocket()->readBufferSize() != 0) {
        mSocket->getSocket()->setReadBufferSize(0);
        // What the socket held back is read now; no readyRead would come for it.
        QTimer::singleShot(0, this, &CmdService::readReady);
    }
}

void CmdService::handleCmdMsg(QSharedPointer<QByteArray> payload)
{
    // The size is tested before the two type bytes are read. A payload of exactly two bytes is
    // valid and gives an empty body, which is enough for PH_REQUEST_RESTART.
    if (!payload || payload->size() < CmdProtocol::kTypeSize) {
        qWarning("handleCmdMsg: payload of %d bytes carries no type, ignored",
            payload ? payload->size() : 0);
        return;
    }
    // The bytes 0x03 0x00 give 0x0300, PH_NOTIFY_HINTS.
    const quint16 code = qFromBigEndian<quint16>(payload->constData());
    qInfo("%s: get msg type 0x%x", "handleCmdMsg", code);
    // The body shares the payload's bytes; `payload` outlives every handler.
    const QByteArray body = QByteArray::fromRawData(
        payload->constData() + CmdProtocol::kTypeSize, payload->size() - CmdProtocol::kTypeSize);
    // CmdType has a fixed underlying type, so casting a code it does not list is well defined and
    // ends in the default branch.
    switch (static_cast<CmdType>(code)) {
    case CmdType::PH_VERSION_MATCH_STATUS:
        handleVersionMatchStatus(body);
        break;
    case CmdType::PH_DEVICE_INFO:
        handlePhoneDeviceInfo(body);
        break;
    case CmdType::VIDEO_ENCODER_INFO:
        handleVideoEncoderInfo(body);
        break;
    case CmdType::PH_TOUCH_INFO:
        handleTouchInfo(body);
        break;
    case CmdType::VIDEO_ROTATE:
        handleVideoRotate(body);
        break;
    case CmdType::PH_REQUEST_RESTART:
        qInfo("receive PH_REQUEST_RESTART");
        emit reconnect();
        break;
    case CmdType::PH_GAMEPAD_FILE:
        handleGamepadFile(body);
        break;
    case CmdType::PH_SEND_FILE_REJECT:
        qInfo("receive PH_SEND_FILE_REJECT");
        emit rejectSend();
        break;
    case CmdType::PH_NOTIFY_HINTS:
        handleNotifyHints(body);
        break;
    case CmdType::PH_SEND_FILE_DATA:
        handleSendFileData(body);
        break;
    case CmdType::PH_SEND_FILE_TOTAL:
        handleSendFileTotal(body);
        break;
    case CmdType::PH_SEND_FILE_END:
        handleSendFileEnd();
        break;
    case CmdType::PH_TRANSFER_PROGRESS:
        handleTransferProgress(body);
        break;
    default:
        // Includes every PC code echoed back: the phone never sends those.
        qWarning("handleCmdMsg: unknown msg type 0x%x, ignored", code);
        break;
    }
}

void CmdService::handleVersionMatchStatus(const QByteArray& body)
{
    bean::VersionMatchStatus status;
    if (!parseBody(status, body, CmdType::PH_VERSION_MATCH_STATUS))
        return;
    qInfo("matchstatus %d", status.matchstatus());
    // Only a value above 0 is a match. On 0 or less the return keeps PC_DEVICE_INFO from being
    // sent, and the phone's version goes out with the signal instead.
    if (status.matchstatus() <= 0) {
        // The phone judges the versions; on a mismatch the session goes no further.
        qCritical("matchstatus %d, PC %d.%d.%d.%d, Phone %d.%d.%d.%d", status.matchstatus(),
            CmdProtocol::kVersionMajor, CmdProtocol::kVersionMinor, CmdProtocol::kVersionPatch,
            CmdProtocol::kVersionBuild, status.phonemajor(), status.phoneminor(),
            status.phonepatch(), status.phonebuild());
        emit emitUpdateVersion(
            status.phonemajor(), status.phoneminor(), status.phonepatch(), status.phonebuild());
        return;
    }
    sendPcDeviceInfo();
}

void CmdService::handlePhoneDeviceInfo(const QByteArray& body)
{
    bean::PhoneDeviceInfo info;
    if (!parseBody(info, body, CmdType::PH_DEVICE_INFO))
        return;
    qInfo("Phone OS %d, version %d, width %d, height %d, encode %d\n", info.phone_os(),
        info.version(), info.width(), info.height(), info.encode());
    // The video service hears of the phone's H265 support before useHevc() is asked at the end, so
    // the answer can take it into account.
    VideoService* video = mVideo.data();
    if (video)
        video->setPhoneSupportHevc(info.encode() == bean::PHONE_ENCODE_H265);
    // The limit itself is excluded: API level 28 gives false, 29 is the first to give true. For a
    // phone that is not Android no signal is emitted, neither on nor off.
    if (info.phone_os() == bean::PHONE_OS_ANDROID) {
        // Only the board road carries the phone's own audio, and only newer Android captures it.
        emit emitSetEnableAudio(
            !gIsEmulator && info.version() > CmdProtocol::kAudioCaptureMinApiExclusive);
    }
    sendFeatureSettings();
    requestGamepadFile();
    sendEncodeInit(video ? video->useHevc() : false);
}

void CmdService::handleVideoEncoderInfo(const QByteArray& body)
{
    bean::VideoEncoderInfo info;
    if (!parseBody(info, body, CmdType::VIDEO_ENCODER_INFO))
        return;
    qInfo("receive VIDEO_ENCODER_INFO H: %d, W: %d, FR: %d, BR: %d", info.height(), info.width(),
        info.framerate(), info.bitrate());
    if (!validSize(info.width(), info.height())) {
        qWarning(
            "VIDEO_ENCODER_INFO size %dx%d out of range, dropped", info.width(), info.height());
        return;
    }
    VideoService* video = mVideo.data();
    if (!video)
        return;
    // The order matters: the touch side gets the size the video service reports after it has taken
    // the new source size, not the announced numbers themselves.
    video->setSourceSize(info.width(), info.height());
    int width = 0;
    int height = 0;
    video->getVideoSize(&width, &height);
    if (TouchService* touch = mTouch.data())
        touch->setPhoneSize(width, height);
}

void CmdService::handleTouchInfo(const QByteArray& body)
{
    // The touch message has the same layout as the encoder info; only its width and height are
    // used here.
    bean::VideoEncoderInfo info;
    if (!parseBody(info, body, CmdType::PH_TOUCH_INFO))
        return;
    qInfo("receive PH_TOUCH_INFO H: %d, W: %d", info.height(), info.width());
    if (!validSize(info.width(), info.height())) {
        qWarning("PH_TOUCH_INFO size %dx%d out of range, dropped", info.width(), info.height());
        return;
    }
    if (TouchService* touch = mTouch.data())
        touch->setTouchSize(info.width(), info.height());
    emit updateVideoRes();
    // Starting a running timer restarts it, so several touch messages within 50 ms lead to one
    // start request. The timer repeats until encoderStartTimeout() stops it.
    mEncoderStartTimer->start(CmdProtocol::kEncoderStartIntervalMs);
}

void CmdService::handleVideoRotate(const QByteArray& body)
{
    bean::VideoRotationChange change;
    if (!parseBody(change, body, CmdType::VIDEO_ROTATE))
        return;
    qInfo("receive VIDEO_ROTATE: %d", change.rotation());
    // Values 0 to 3 pass; -1 or 4 is dropped before any receiver of rotateVideo sees it.
    if (change.rotation() < 0 || change.rotation() > kMaxRotation) {
        qWarning("VIDEO_ROTATE rotation %d out of range, dropped", change.rotation());
        return;
    }
    emit rotateVideo(change.rotation());
}

void CmdService::handleGamepadFile(const QByteArray& body)
{
    qInfo("gamepadSize: %u", static_cast<unsigned>(body.size()));
    // A deep copy: `body` only borrows the frame's bytes.
    auto data = QSharedPointer<QByteArray>::create(body.constData(), body.size());
    // An empty body is passed on as well, as an empty array.
    emit emitGamePadFile(data);
}

void CmdService::handleNotifyHints(const QByteArray& body)
{
    if (body.size() < 2) {
        qWarning("PH_NOTIFY_HINTS body of %d bytes too short, dropped", body.size());
        return;
    }
    // The bytes 0x00 0x0C give 12, which shows the icon shared by counts from 10 up. The number is
    // unsigned, so it cannot turn negative.
    const int count = qFromBigEndian<quint16>(body.constData());
    qInfo("Notify Update Msg Hints: %d", count);
    QGuiApplication::setWindowIcon(QIcon(notifyIconPath(count)));
}

void CmdService::handleTransferProgress(const QByteArray& body)
{
    if (body.isEmpty()) {
        qWarning("PH_TRANSFER_PROGRESS without a body, dropped");
        return;
    }
    // Read as unsigned, since a signed char would turn 200 into -56. Exactly 100 means done; every
    // other value is reported as progress, those above 100 included.
    const int percent = static_cast<quint8>(body.at(0));
    if (percent == 100)
        emit emitTransferState(CmdProtocol::TRANSFER_STATE_DONE, 100, QString());
    else
        emit emitTransferState(CmdProtocol::TRANSFER_STATE_TRANSFERING, percent, QString());
}

int CmdService::sendPayload(const QByteArray& payload)
{
    // sendGamepadFile() takes any negative result as a closed channel, so -1 fits that case.
    // sendMessage(), sendType() and sendRotation() ignore the result.
    if (!mSocket) {
        qInfo("CmdService: no command channel, %d bytes not sent", payload.size());
        return -1;
    }
    return mSocket->send(payload);
}

void CmdService::sendMessage(CmdType type, const google::protobuf::MessageLite& message)
{
    const size_t size = message.ByteSizeLong();
    // Compared as size_t, before the casts to int below, so a huge size cannot wrap into a small
    // or negative one.
    if (size > size_t(FrameFormat::kMaxCommandPayload)) {
        qWarning("msg type 0x%x too large to send (%zu bytes)", typeCode(type), size);
        return;
    }
    QByteArray payload = typeBytes(type);
    // resize() keeps the two type bytes, and the message is encoded straight behind them. A
    // message of 10 bytes makes a payload of 12.
    payload.resize(CmdProtocol::kTypeSize + int(size));
    bool ok = false;
    try {
        // Every required field is set by the senders; the partial form never aborts on one.
        ok = message.SerializePartialToArray(payload.data() + CmdProtocol::kTypeSize, int(size));
    } catch (const std::exception& e) {
        qWarning("msg type 0x%x: protobuf: %s", typeCode(type), e.what());
        ok = false;
    }
    if (!ok) {
        qWarning("msg type 0x%x could not be encoded, not sent", typeCode(type));
        return;
    }
    sendPayload(payload);
}

void CmdService::sendType(CmdType type)
{
    sendPayload(typeBytes(type));
}

void CmdService::sendProtocolVersion()
{
    qInfo("PC->Phone: send ProtocolVersion");
    bean::Version version;
    version.set_major(CmdProtocol::kVersionMajor);
    version.set_minor(CmdProtocol::kVersionMinor);
    version.set_patch(CmdProtocol::kVersionPatch);
    version.set_build(CmdProtocol::kVersionBuild);
    sendMessage(CmdType::PC_PROTOCOL_VERSION, version);
}

void CmdService::sendPcDeviceInfo()
{
    qInfo("PC->Phone: send PC DeviceInfo");
    bean::PcDeviceInfo info;
    info.set_pc_os(buildPcOs());
    info.set_version(CmdProtocol::kPcInfoVersion);
    sendMessage(CmdType::PC_DEVICE_INFO, info);
}

void CmdService::sendEncodeInit(bool useHevc)
{
    // Read on each call, so a changed bitrate reaches the phone with the next encode init, for
    // example through resetCodec().
    const int bitrate = Settings::value(Settings::Key::Bitrate, Settings::Default::Bitrate).toInt();
    bean::VideoEncoderInfo info;
    info.set_width(mEncodeWidth);
    info.set_height(mEncodeHeight);
    info.set_framerate(CmdProtocol::kEncodeFrameRate);
    info.set_bitrate(bitrate);
    info.set_encode(useHevc ? bean::PHONE_ENCODE_H265 : bean::PHONE_ENCODE_H264);
    qInfo("sendEncodeInit bitrate %d, fps %d, H265 %d", bitrate, CmdProtocol::kEncodeFrameRate,
        useHevc ? 1 : 0);
    sendMessage(CmdType::PC_ENCODE_INIT, info);
}

void CmdService::sendEncodeStart()
{
    sendType(CmdType::PC_ENCODE_START);
}

void CmdService::sendEncodeStop()
{
    qInfo("sendEncodeStop");
    sendType(CmdType::PC_ENCODE_STOP);
}

void CmdService::sendRotation(int rotation)
{
    QByteArray payload = typeBytes(CmdType::PC_VIDEO_ROTATE);
    // The rotation is a single raw byte, not a protobuf message: rotation 1 goes out as 0x80 0x06
    // 0x01. A value that does not fit a byte would lose its upper bits.
    payload.append(static_cast<char>(rotation));
    sendPayload(payload);
}

bool CmdService::sendFeature(const QString& key, int value)
{
    qInfo("sendFeature [%s:%d]", qPrintable(key), value);
    bean::FeatureConfig config;
    config.set_key(key.toStdString());
    config.set_value(value);
    sendMessage(CmdType::PC_FEATURE_CONFIG, config);
    return true;
}

// Sends one PC_FEATURE_CONFIG message per setting. Both resetCodec() and the answer to the phone's
// device info call this ahead of sendEncodeInit(), so the settings leave before the encoder
// parameters.
void CmdService::sendFeatureSettings()
{
    const bool dim
        = Settings::value(Settings::Key::DimDisplay, Settings::Default::DimDisplay).toBool();
    sendFeature(QString::fromLatin1(CmdProtocol::kFeatureDimDisplay), dim ? 1 : 0);
    sendFeature(QString::fromLatin1(CmdProtocol::kFeatureImageQuality),
        Settings::value(Settings::Key::Quality, Settings::Default::Quality).toInt());
    VideoService* video = mVideo.data();
    const int rotation = video ? video->getVideoRotation() : 0;
    qInfo("rotation: %d", rotation);
    sendFeature(QString::fromLatin1(CmdProtocol::kFeatureVideoRotation), rotation);
}

void CmdService::restorePhone()
{
    qInfo("restorePhone +++");
    // This sends -1, not the 0 that sendFeatureSettings() sends when dimming is switched off.
    sendFeature(
        QString::fromLatin1(CmdProtocol::kFeatureDimDisplay), CmdProtocol::kDimDisplayRestore);
    if (mSocket) {
        // The window closes before the event loop would write it.
        mSocket->flush();
        mSocket->discardInput();
    }
    qInfo("restorePhone ---");
}

// Stops the phone's encoder, then the decoder here, and sends settings and encoder parameters
// again. It sends no encode start itself: that comes from encoderStartTimeout(), whose timer runs
// after the next PH_TOUCH_INFO.
void CmdService::resetCodec()
{
    qInfo("resetCodec");
    sendEncodeStop();
    VideoService* video = mVideo.data();
    if (video)
        video->stopDecoder();
    sendFeatureSettings();
    sendEncodeInit(video ? video->useHevc() : false);
}

void CmdService::requestGamepadFile()
{
    qInfo("requestGamepadFile");
    sendType(CmdType::PC_REQUEST_GAMEPAD_FILE);
}

// Each way out emits emitGamepadFileSent once, so the sender of the file hears of failure as well
// as success. A null pointer sends the type with an empty body.
void CmdService::sendGamepadFile(QSharedPointer<QByteArray> pData)
{
    qInfo("sendGamepadFile");
    QByteArray payload = typeBytes(CmdType::PC_GAMEPAD_FILE);
    if (pData)
        payload.append(*pData);
    // The two type bytes count towards the limit, so the largest file is two bytes smaller than
    // kMaxCommandPayload.
    if (payload.size() > FrameFormat::kMaxCommandPayload) {
        qWarning("sendGamepadFile: %d bytes too large, not sent", payload.size());
        emit emitGamepadFileSent(CmdProtocol::GAMEPAD_FILE_TOO_LARGE);
        return;
    }
    if (sendPayload(payload) < 0) {
        qInfo("sendGamepadFile: the command channel is not open, not sent");
        emit emitGamepadFileSent(CmdProtocol::GAMEPAD_FILE_NOT_CONNECTED);
        return;
    }
    emit emitGamepadFileSent(CmdProtocol::GAMEPAD_FILE_SENT);
}

void CmdService::sendRawData(QSharedPointer<QByteArray> pData)
{
    // A null pointer is logged as size 0 and passed on as it is.
    const int size = pData ? pData->size() : 0;
    qDebug("%s: size: %d", "sendRawData", size);
    // The file sender paces itself on emitTransferDone: it follows once the packet has left,
    // whatever became of the write, so packets never pile up in the socket.
    writeFilePacket(pData);
}

void CmdService::encoderStartTimeout()
{
    qInfo("encoderStartTimeout");
    VideoService* video = mVideo.data();
    // Returning without stopping the timer is the retry: the next timeout comes 50 ms later and
    // asks again, until the reset is over.
    if (video && video->isResetting()) {
        qInfo("encoderStartTimeout videoService->isStopping()");
        return;
    }
    // The decoder is reset before the start request leaves, so it is done before the phone can
    // answer with a new stream.
    if (video)
        video->resetDecoder();
    sendEncodeStart();
    // Without this the repeating timer would reset the decoder and ask for a new start every 50
    // ms.
    mEncoderStartTimer->stop();
}
