/*
 * Connects to a module server on the loopback address without blocking, sends it framed messages
 * and logs the ones it gets back. One single-shot timer serves two phases in turn, the wait for a
 * try and the pause before the next, told apart by pausing; tries says whether connecting is under
 * way. Success and failure both end in finishConnecting, which sends the name and reports the
 * result. init has to come before connectToServer.
 */
#include "robot/ModuleService.h"

#include "robot/ExportProtocol.h"
#include "robot/ModuleSocket.h"

#include <QBuffer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// A peer's text in a log line: the first bytes only, control characters shown as dots.
QByteArray printable(const QByteArray& text)
{
    QByteArray shown = text.left(256);
    for (char& c : shown) {
        // The cast keeps bytes from 0x80 up, which are negative where char is signed, from
        // counting as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '.';
    }
    return shown;
}
} // namespace

ModuleService::ModuleService()
    : tryTimer(new QTimer(this))
{
    tryTimer->setSingleShot(true);
    connect(tryTimer, &QTimer::timeout, this, &ModuleService::tryTimeout);
}

ModuleService::~ModuleService()
{
    // The parent given to it went to its TCP socket, so the ModuleSocket itself is deleted here.
    delete moduleSocket;
    qInfo("Receive ModuleService destructor");
}

void ModuleService::init(quint16 port)
{
    qInfo("Module Service init");
    serverPort = port;
    // A second call changes only the port, used from the next attempt on; connecting the signals
    // again would run each slot twice.
    if (!moduleSocket) {
        moduleSocket = new ModuleSocket(this);
        connect(moduleSocket->socket(), &QTcpSocket::readyRead, this, &ModuleService::readReady);
        connect(moduleSocket->socket(), &QTcpSocket::connected, this, &ModuleService::connected);
    }
    qInfo("Module Service init ---");
}

void ModuleService::connectToServer(QString text)
{
    qInfo("Module connectToServer +++");
    if (!moduleSocket) {
        qWarning("Module connectToServer: the module service has no port yet");
        return;
    }
    if (isConnecting()) {
        qInfo("Module connectToServer: already connecting");
        return;
    }
    pendingName = text;
    tries = 0;
    if (!socketStarted) {
        socketStarted = true;
        moduleSocket->init("ModuleService", QHostAddress(QHostAddress::LocalHost), serverPort);
    } else {
        QTcpSocket* socket = moduleSocket->socket();
        socket->abort();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), serverPort);
    }
    startTry();
}

void ModuleService::startTry()
{
    if (moduleSocket->socket()->state() == QAbstractSocket::ConnectedState) {
        finishConnecting(true);
        return;
    }
    qInfo("ModuleService wait for connection %d...", tries);
    pausing = false;
    tryTimer->start(kTryWaitMs);
}

void ModuleService::tryTimeout()
{
    QTcpSocket* socket = moduleSocket->socket();
    if (pausing) {
        // Each try is a new attempt: a refused one does not come back by itself.
        socket->abort();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), serverPort);
        startTry();
        return;
    }
    qInfo("error is %d", static_cast<int>(socket->error()));
    qInfo("The TCP state is: %d", static_cast<int>(socket->state()));
    // With 20 tries of 1000 ms and 1000 ms between them, a server that never answers gives 20
    // waits and 19 pauses: connectDone(false) comes after about 39 seconds.
    if (++tries >= kConnectTries) {
        finishConnecting(false);
        return;
    }
    pausing = true;
    tryTimer->start(kTryPauseMs);
}

void ModuleService::connected()
{
    qInfo("Module socket connected");
    // A connection that comes up during a pause counts too, since tries is not negative then.
    if (!isConnecting())
        return;
    tryTimer->stop();
    qInfo("The TCP state is: %d", static_cast<int>(moduleSocket->socket()->state()));
    finishConnecting(true);
}

void ModuleService::finishConnecting(bool isConnected)
{
    // Reset before the signal goes out, so a receiver of connectDone can start connecting again at
    // once.
    tries = -1;
    tryTimer->stop();
    sendConnectMessage(pendingName);
    qInfo("Module connectToServer ---");
    emit connectDone(isConnected);
}

void ModuleService::sendConnectMessage(QString text)
{
    qInfo("VX->Module: sendConnectMessage");
    if (!moduleSocket)
        return;
    const QByteArray message = ExportProtocol::kConnectPrefix + text.toUtf8();
    moduleSocket->send(message);
    qInfo("The ByteArray length: %d", message.size());
}

void ModuleService::sendImage(const QImage& image)
{
    qInfo("VX->Module: sendImage");
    if (!moduleSocket)
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    moduleSocket->send(png);
    qInfo("The ByteArray length: %d", png.size());
}

void ModuleService::readReady()
{
    QTcpSocket* socket = moduleSocket->socket();
    while (socket->bytesAvailable() > 0) {
        if (mReadSize == 0) {
            const qint64 before = socket->bytesAvailable();
            const int size = moduleSocket->getReceiveSize();
            if (size <= 0) {
                // An empty frame was consumed: read on. Otherwise the header is incomplete (or
                // broken and dropped) and the next notification goes on.
                if (socket->bytesAvailable() < before && socket->bytesAvailable() > 0)
                    continue;
                return;
            }
            mReadSize = mRemainSize = size;
            pData = QByteArray(size, Qt::Uninitialized);
        }
        // Writes after the bytes already held. For a frame of 1000 bytes that arrives as 600 and
        // 400, the first read leaves mRemainSize at 400 and the second starts at offset 1000 - 400
        // = 600.
        const int got
            = moduleSocket->readFully(pData.data() + (mReadSize - mRemainSize), mRemainSize);
        if (got < 0) {
            qCritical("socket read error");
            return;
        }
        // Nothing more to read yet: the sizes and the buffer stay, and the next notification goes
        // on from there.
        if (got == 0)
            return;
        mRemainSize -= got;
        if (mRemainSize == 0) {
            qInfo("received msg: %s", printable(pData).constData());
            // Zero makes the next bytes count as a new header, so several frames can be read in
            // one call.
            mReadSize = 0;
            pData = QByteArray();
        }
    }
}
