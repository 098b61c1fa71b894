#include "session/TextService.h"

#include "core/FrameFormat.h"
#include "session/RecorderHook.h"
#include "session/TextSocket.h"
#include "session/TouchProtocol.h"

#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

TextService::TextService() = default;

TextService::~TextService()
{
    qInfo("Receive TextService destructor");
    mFrame.reset();
    delete mSocket;
}

void TextService::init(QHostAddress address, int port)
{
    if (mSocket) {
        // A new session replaces the channel of the last one.
        mSocket->getSocket()->disconnect(this);
        mSocket->release();
        delete mSocket;
        mSocket = nullptr;
    }
    resetFrame();
    mSocket = new TextSocket(this);
    connect(mSocket->getSocket(), &QTcpSocket::readyRead, this, &TextService::readReady);
    const quint16 peerPort = port > 0 && port <= 0xffff ? static_cast<quint16>(port) : 0;
    mSocket->init("TextService", address, peerPort);
}

void TextService::setRecorderHook(RecorderHook* hook)
{
    mRecorderHook = hook;
}

void TextService::sendText(QString text)
{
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

void TextService::resetFrame()
{
    mReadSize = 0;
    mRemainSize = 0;
    mFrame.reset();
}

bool TextService::readHeader()
{
    QTcpSocket* tcp = mSocket->getSocket();
    // A header split across reads waits for its remaining bytes.
    if (tcp->bytesAvailable() < FrameFormat::kHeaderSize)
        return false;
    uchar header[FrameFormat::kHeaderSize];
    const qint64 got = tcp->read(reinterpret_cast<char*>(header), sizeof header);
    if (got < FrameFormat::kHeaderSize) {
        qCritical("read_size error %lld", static_cast<long long>(got));
        FrameFormat::drain(tcp);
        return false;
    }
    for (int i = 0; i < FrameFormat::kHeaderSize; ++i)
        qDebug("tmpBuf[%d]: 0x%x", i, header[i]);
    const qint32 first = qFromBigEndian<qint32>(header);
    const qint32 second = qFromBigEndian<qint32>(header + 4);
    if (first != second) {
        qWarning("getReceiveSize wrong, length: %d, %d", first, second);
        FrameFormat::drain(tcp);
        return false;
    }
    if (first < 0 || first > mSocket->maxPayload()) {
        qWarning("TextService: frame length %d out of range, input dropped", first);
        FrameFormat::drain(tcp);
        return false;
    }
    mReadSize = first;
    mRemainSize = first;
    qDebug("Assign mReadSize to %d", mReadSize);
    return true;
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
        qDebug("mReadSize: %d, mRemainSize: %d", mReadSize, mRemainSize);
        if (mReadSize == 0) {
            if (!readHeader())
                return;
            if (mReadSize == 0)
                continue; // an empty frame carries no type
        }
        if (tcp->bytesAvailable() == 0)
            return; // the frame continues on the next notification
        if (mRemainSize == mReadSize) {
            mFrame.reset(new QByteArray(mReadSize, Qt::Uninitialized));
            qDebug("sogetMsgSizecket readReady: create Array for %d", mReadSize);
            qDebug("[1] pData at %p, pData->size(): %d", static_cast<void*>(mFrame.data()),
                int(mFrame->size()));
        } else {
            qDebug("[2] pData at %p, pData->size(): %d", static_cast<void*>(mFrame.data()),
                int(mFrame->size()));
        }
        const qint64 got = tcp->read(mFrame->data() + (mReadSize - mRemainSize), mRemainSize);
        if (got < 0) {
            qCritical("socket read error");
            resetFrame(); // the frame is lost; never refill it from a moved position
            FrameFormat::drain(tcp);
            return;
        }
        qDebug("socket readReady: reading for %lld", static_cast<long long>(got));
        mRemainSize -= int(got);
        if (mRemainSize == 0) {
            const QSharedPointer<QByteArray> frame = mFrame;
            const int size = mReadSize;
            resetFrame();
            handleMsg(*frame, size);
        }
    }
}

void TextService::handleMsg(const QByteArray& payload, int size)
{
    // Shorter than the type: nothing to read.
    if (size < 2 || payload.size() < 2)
        return;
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
