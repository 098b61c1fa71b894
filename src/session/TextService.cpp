/*
 * Sends texts as UTF-8 over a TextSocket and turns incoming frames into remoteConnect signals.
 * init() builds the socket and wires its readyRead to readReady(), which feeds mReader and hands
 * each complete frame to handleMsg(). Before init() has run, sendText() still reaches the recorder
 * but sends nothing.
 */
#include "session/TextService.h"

#include "core/FrameFormat.h"
#include "session/RecorderHook.h"
#include "session/TextSocket.h"
#include "session/TouchProtocol.h"

#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

TextService::TextService()
    : mReader(FrameFormat::kMaxTextPayload)
{
    FrameReader::Logs logs;
    logs.header = [](const uchar* header) {
        for (int i = 0; i < FrameFormat::kHeaderSize; ++i)
            qDebug("tmpBuf[%d]: 0x%x", i, header[i]);
    };
    logs.mismatch = [](qint32 first, qint32 second) {
        qWarning("getReceiveSize wrong, length: %d, %d", first, second);
    };
    logs.outOfRange = [](qint32 length) {
        qWarning("TextService: frame length %d out of range, input dropped", length);
    };
    logs.length = [](int length) { qDebug("Assign mReadSize to %d", length); };
    mReader.setLogs(std::move(logs));
}

TextService::~TextService()
{
    qInfo("Receive TextService destructor");
    // Deleted by hand: the TextSocket is given no parent, only its inner QTcpSocket gets this
    // service as one.
    delete mSocket;
}

void TextService::init(QHostAddress address, int port)
{
    if (mSocket) {
        // A new session replaces the channel of the last one.
        mSocket->getSocket()->disconnect(this);
        // Disconnected first, so nothing the old socket signals while closing reaches readReady().
        mSocket->release();
        delete mSocket;
        mSocket = nullptr;
    }
    // A frame cut off with the old connection must not be continued with the new one's bytes.
    mReader.reset();
    mSocket = new TextSocket(this);
    connect(mSocket->getSocket(), &QTcpSocket::readyRead, this, &TextService::readReady);
    // A port outside 1 to 65535 becomes 0; the bare cast would wrap 70000 to 4464.
    const quint16 peerPort = port > 0 && port <= 0xffff ? static_cast<quint16>(port) : 0;
    mSocket->init("TextService", address, peerPort);
}

void TextService::setRecorderHook(RecorderHook* hook)
{
    mRecorderHook = hook;
}

void TextService::sendText(QString text)
{
    // Loaded once, so the null check and the calls use the same hook even if setRecorderHook()
    // swaps it meanwhile.
    RecorderHook* recorder = mRecorderHook.load();
    if (recorder && recorder->isRecording())
        recorder->recordEvent(TOUCH_ACTION_TEXT, -1, -1, TouchCode::Text, text);
    const QByteArray utf8 = text.toUtf8();
    if (!mSocket) {
        qInfo("TextService: no channel, text of %d bytes dropped", int(utf8.size()));
        return;
    }
    qDebug("TextService: sending text of %d bytes", int(utf8.size()));
    mSocket->send(utf8);
}

void TextService::readReady()
{
    qDebug("[%s:%d]", "readReady", 33);
    if (!mSocket)
        return;
    // A receiver of remoteConnect may start a new channel and so delete this socket.
    const QPointer<QTcpSocket> tcp = mSocket->getSocket();
    while (tcp && tcp->bytesAvailable() > 0) {
        qDebug("byte available: %lld", static_cast<long long>(tcp->bytesAvailable()));
        qDebug("mReadSize: %d, mRemainSize: %d", mReader.length(), mReader.missing());
        switch (mReader.read(tcp)) {
        case FrameReader::Status::Frame: {
            // Taken out before it is handled, because a remoteConnect receiver may call init(),
            // which resets mReader.
            const QByteArray frame = mReader.takePayload();
            handleMsg(frame, frame.size());
            break;
        }
        // This leaves only the switch, so the loop goes on with the bytes still waiting.
        case FrameReader::Status::Empty:
        case FrameReader::Status::Dropped:
            break; // an empty frame carries no type
        case FrameReader::Status::Failed:
            qCritical("socket read error");
            FrameFormat::drain(tcp);
            return;
        case FrameReader::Status::NeedMore:
        case FrameReader::Status::Broken:
            return; // the frame continues on the next notification
        }
    }
}

void TextService::handleMsg(const QByteArray& payload, int size)
{
    // Shorter than the type: nothing to read.
    if (size < 2 || payload.size() < 2)
        return;
    // High byte first: the bytes 10 01 read as 0x1001, ImeConnected.
    const quint16 type = qFromBigEndian<quint16>(payload.constData());
    qDebug("handleMsg with type: 0x%x with size %d", type, size);
    switch (static_cast<TextMsgType>(type)) {
    case TextMsgType::ImeDisconnected:
        emit remoteConnect(false);
        break;
    case TextMsgType::ImeConnected:
        emit remoteConnect(true);
        break;
    default:
        break;
    }
}
