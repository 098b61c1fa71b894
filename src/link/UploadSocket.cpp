/*
 * Drives one file push at a time over a single socket to the local adb server, as a state machine
 * stepped by socket signals. send() connects, connected() asks for the device, and readyRead()
 * checks each reply, writes the next request and advances mStatus. Once the STAT reply is in,
 * control passes to a loop that refills the socket's buffer from the file whenever bytes drain,
 * while readyRead() waits for the server's verdict. Server replies, socket errors and the stall
 * timer can each end the push, and they meet in report(), where mReported lets the first one
 * through.
 */
#include "link/UploadSocket.h"

#include "core/Settings.h"
#include "link/AdbProtocol.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {

// Fixes the byte order whatever the host's: 27 becomes 1B 00 00 00, and 65536 becomes 00 00 01 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

QString localPackagePath()
{
    const QString dir = Settings::value(Settings::Key::AppDirPath, QString()).toString();
    return dir + QDir::separator() + AdbSync::kPackageName;
}

} // namespace

UploadSocket::UploadSocket(QObject* parent)
    : QObject(parent)
    , mStallTimer(new QTimer(this))
{
    mStallTimer->setSingleShot(true);
    mStallTimer->setInterval(kStallTimeoutMs);
    connect(mStallTimer, &QTimer::timeout, this, &UploadSocket::stalled);
}

// The socket and the timer are children of this object, so QObject's destructor deletes them.
// mSocket is still null if init() was never called.
UploadSocket::~UploadSocket()
{
    if (mSocket) {
        mSocket->abort();
        mSocket->close();
    }
}

// Must run before send(), which refuses to work without a socket. Calling it again keeps the
// existing socket, so the signals are not connected twice and no slot runs twice per event.
void UploadSocket::init(bool readToClose)
{
    mReadToClose = readToClose;
    if (!mSocket) {
        mSocket = new QTcpSocket(this);
        connect(mSocket, &QTcpSocket::readyRead, this, &UploadSocket::readyRead);
        connect(mSocket, &QTcpSocket::connected, this, &UploadSocket::connected);
        connect(mSocket, &QTcpSocket::disconnected, this, &UploadSocket::disconnected);
        connect(mSocket, &QTcpSocket::errorOccurred, this, &UploadSocket::connectionErrorHandler,
            Qt::DirectConnection);
        connect(mSocket, &QTcpSocket::bytesWritten, this, &UploadSocket::writeFileBlocks);
    }
    mSerial.clear();
    mCommand.clear();
    mStatus = UPLOAD_STATUS_IDLE;
}

bool UploadSocket::send(int type, QString serial, QString command)
{
    qDebug("send %d, %s", type, qPrintable(command));
    if (!mSocket) {
        qWarning("UploadSocket used before init");
        return false;
    }
    // A new push may start from the three resting statuses; the four from TRANSPORT to
    // SEND_ID_SEND mean that one is still running.
    if (mStatus != UPLOAD_STATUS_IDLE && mStatus != UPLOAD_STATUS_DONE
        && mStatus != UPLOAD_STATUS_FAILED) {
        // The push under way keeps its own type and serial.
        qWarning("UploadSocket is not in the incorrect status %d", mStatus);
        return false;
    }
    // The previous connection goes before the new push's state is set up.
    mSocket->abort();
    mSocket->close();
    mType = type;
    mSerial = serial;
    mCommand = command;
    mOutput.clear();
    mResult = false;
    // Opens this push for its one report. While the flag is true, report(), stalled() and
    // writeFileBlocks() do nothing.
    mReported = false;
    mFile.close();
    mFileSize = 0;
    mFileSent = 0;
    mFileDone = false;
    // Set before connecting, because connected() sends the transport request in this status alone.
    mStatus = UPLOAD_STATUS_TRANSPORT;
    mSocket->connectToHost(QHostAddress(QHostAddress::LocalHost), Adb::kServerPort);
    mStallTimer->start();
    return true;
}

void UploadSocket::connected()
{
    qDebug("UploadSocket::connected mStatus: 0x%x", mStatus);
    switch (mStatus) {
    case UPLOAD_STATUS_TRANSPORT:
        Adb::writeRequest(mSocket, Adb::kTransport.arg(mSerial));
        break;
    case UPLOAD_STATUS_IDLE:
    case UPLOAD_STATUS_SEND_CMD:
    case UPLOAD_STATUS_DONE:
    case UPLOAD_STATUS_FAILED:
        break;
    default:
        qCritical("Status %d is not handle in the connected", mStatus);
        break;
    }
}

// Nothing to do here: a close by the server arrives in connectionErrorHandler() as
// RemoteHostClosedError, and the code paths that abort the socket report the result themselves.
void UploadSocket::disconnected() { }

// Handles one protocol step per call. A case that breaks has sent the next request and moves on to
// the following status; a case that returns is waiting for more bytes, has ended the push or stays
// where it is. Bytes not yet read remain in the socket's buffer for the next call.
void UploadSocket::readyRead()
{
    qDebug("UploadSocket::readyRead mStatus: 0x%x", mStatus);
    progress();
    switch (mStatus) {
    case UPLOAD_STATUS_TRANSPORT: {
        // The four letters of the status decide; wait for all of them.
        if (mSocket->bytesAvailable() < Adb::kOkay.size())
            return;
        const QByteArray reply = mSocket->read(Adb::kMaxRequestLength);
        qDebug("UPLOAD_STATUS_TRANSPORT read %s", qPrintable(Adb::replyText(reply)));
        if (!reply.startsWith(Adb::kOkay)) {
            qCritical("cannot connect to %s", qPrintable(mSerial));
            mStatus = UPLOAD_STATUS_FAILED;
            report(false, QString());
            return;
        }
        Adb::writeRequest(mSocket, mCommand);
        break;
    }
    case UPLOAD_STATUS_SEND_CMD: {
        if (mSocket->bytesAvailable() < Adb::kOkay.size())
            return;
        const QByteArray reply = mSocket->read(Adb::kMaxRequestLength);
        QString text = Adb::replyText(reply);
        qDebug("UPLOAD_STATUS_SEND_CMD read: %s", qPrintable(text));
        if (reply.startsWith(Adb::kFail)) {
            // The server closes the connection after its reason; that ends the push.
            qCritical("FAIL, type %d, UPLOAD_STATUS_SEND_CMD %s", mType, qPrintable(mSerial));
            // The status is left alone and nothing is reported yet. When the close arrives,
            // connectionErrorHandler() reports false, since mResult is false.
            mResult = false;
            return;
        }
        if (reply.startsWith(Adb::kOkay)) {
            mResult = true;
            if (text.size() > Adb::kOkay.size())
                text = text.mid(Adb::kOkay.size());
            else
                text.clear();
        }
        mOutput += text;
        // The path is 27 bytes long, so this request is 4 + 4 + 27 = 35 bytes.
        if (!sendSyncRequest(AdbSync::kStat, AdbSync::kRemotePath)) {
            mStatus = UPLOAD_STATUS_FAILED;
            report(false, QString());
            return;
        }
        break;
    }
    case UPLOAD_STATUS_STAT: {
        if (mSocket->bytesAvailable() < AdbSync::kStatReplySize)
            return;
        const QByteArray reply = mSocket->read(AdbSync::kStatReplySize);
        // The id alone is checked. Mode, size and time are ignored, so the push goes on whatever
        // STAT says about the remote file.
        if (!reply.startsWith(AdbSync::kStat)) {
            qInfo("Error!");
            // Nothing more can follow on this connection.
            mStatus = UPLOAD_STATUS_FAILED;
            mSocket->abort();
            report(false, QString());
            return;
        }
        startFileTransfer();
        // startFileTransfer() returns nothing, so a failure shows through mReported. Returning
        // here keeps the increment below from turning FAILED (6) into 7, which send() would take
        // for a push under way.
        if (mReported)
            return;
        break;
    }
    case UPLOAD_STATUS_SEND_ID_SEND:
        // The status does not advance here, as the reply may need several calls to arrive;
        // handleTransferReply() sets the final one.
        handleTransferReply();
        return;
    default:
        // Nothing is expected: drop what came.
        mSocket->read(mSocket->bytesAvailable());
        return;
    }
    // Relies on the values of UploadStatus being consecutive and in protocol order: TRANSPORT 1,
    // SEND_CMD 2, STAT 3, SEND_ID_SEND 4. A new step must be inserted in sequence.
    ++mStatus;
}

bool UploadSocket::sendSyncRequest(const QByteArray& id, const QString& path)
{
    const QByteArray text = path.toUtf8();
    if (text.size() > AdbSync::kMaxPathLength) {
        qInfo("SendRequest failed: path too long: %zu", size_t(text.size()));
        return false;
    }
    const QByteArray request = id + le32(quint32(text.size())) + text;
    qDebug("write for length %d buf: %s", int(request.size()), qPrintable(path));
    if (mSocket->write(request) != request.size()) {
        qInfo("writeUploadExactly failed");
        return false;
    }
    return true;
}

void UploadSocket::startFileTransfer()
{
    const QString local = localPackagePath();
    qInfo("install path: %s", qPrintable(local));
    mFile.setFileName(local);
    // Without the file nothing is sent: an empty SEND would leave an empty package behind.
    if (!mFile.open(QIODevice::ReadOnly)) {
        qWarning("reading local file failed");
        mStatus = UPLOAD_STATUS_FAILED;
        mSocket->abort();
        report(false, QString());
        return;
    }
    // The size is fixed at the start, so bytes appended to the file during the push are not sent.
    mFileSize = mFile.size();
    mFileSent = 0;
    mFileTime = quint32(QFileInfo(mFile).lastModified().toSecsSinceEpoch());
    mFileDone = false;
    qDebug("fileTotalSize: %lld", static_cast<long long>(mFileSize));
    if (!sendSyncRequest(AdbSync::kSend,
            AdbSync::kRemotePath + QLatin1Char(',') + QString::number(AdbSync::kRemoteMode))) {
        mStatus = UPLOAD_STATUS_FAILED;
        mSocket->abort();
        report(false, QString());
        return;
    }
    writeFileBlocks();
}

// Runs once from startFileTransfer() and then on each bytesWritten signal. A file of 150000 bytes
// goes out as blocks of 65536, 65536 and 18928 bytes, followed by DONE.
void UploadSocket::writeFileBlocks()
{
    // Bytes leaving the socket count as progress too; otherwise a file that takes longer than the
    // stall limit to send would be reported as failed.
    progress();
    // bytesWritten also fires for the requests sent before the file is open and for what drains
    // after DONE.
    if (!mFile.isOpen() || mFileDone || mReported)
        return;
    // Keep the socket's buffer short: the rest of the file waits for it to drain.
    while (mSocket->bytesToWrite() < kWriteLowWater) {
        if (mFileSent >= mFileSize) {
            // DONE carries the modification time in the place where DATA has its length.
            const QByteArray done = AdbSync::kDone + le32(mFileTime);
            qDebug("mtime: %u", mFileTime);
            mSocket->write(done);
            mFileDone = true;
            mFile.close();
            return;
        }
        const QByteArray block
            = mFile.read(qMin<qint64>(AdbSync::kMaxDataBlock, mFileSize - mFileSent));
        // Tested before the empty check, because a failed read also returns an empty block and
        // would otherwise pass for the end of the file.
        if (mFile.error() != QFileDevice::NoError) {
            // No DONE: the server drops the partial file with the connection.
            qWarning("reading local file failed");
            mStatus = UPLOAD_STATUS_FAILED;
            mSocket->abort();
            report(false, QString());
            return;
        }
        if (block.isEmpty()) {
            // The file became shorter while it was sent.
            qDebug("Read done");
            // Makes the next pass take the DONE branch, with the bytes sent so far as the whole
            // file.
            mFileSize = mFileSent;
            continue;
        }
        qDebug("byteRead: %d", int(block.size()));
        mSocket->write(AdbSync::kData + le32(quint32(block.size())) + block);
        mFileSent += block.size();
    }
}

void UploadSocket::handleTransferReply()
{
    if (mSocket->bytesAvailable() < AdbSync::kReplyHeaderSize)
        return;
    // Only peeked: if the reason is still incomplete, the header must stay in the buffer so that
    // the next call can start over. A length of 20 means waiting for 28 bytes.
    const QByteArray header = mSocket->peek(AdbSync::kReplyHeaderSize);
    const QByteArray id = header.left(4);
    if (id == AdbSync::kFail) {
        const quint32 length = qFromLittleEndian<quint32>(header.constData() + 4);
        // The length comes from the server, so it is capped before it decides how much to wait
        // for. Anything beyond the cap is dropped with the connection.
        const qint64 wanted = qMin<qint64>(length, AdbSync::kMaxFailReason);
        if (mSocket->bytesAvailable() < AdbSync::kReplyHeaderSize + wanted)
            return;
        mSocket->read(AdbSync::kReplyHeaderSize);
        const QString reason = QString::fromUtf8(mSocket->read(wanted));
        qWarning("failed to copy '%s' to '%s': %s", qPrintable(localPackagePath()),
            qPrintable(AdbSync::kRemotePath), qPrintable(reason));
        qInfo("Transfer file failed!");
        mStatus = UPLOAD_STATUS_DONE;
        mSocket->abort();
        report(false, reason);
        return;
    }
    mSocket->read(AdbSync::kReplyHeaderSize);
    const QString text = Adb::replyText(header);
    qDebug("UPLOAD_STATUS_SEND_ID_SEND read: %s", qPrintable(text));
    // An OKAY that comes before DONE has been written does not count, since the file is not
    // complete by then.
    const bool success = id == AdbSync::kOkay && mFileDone;
    if (!success)
        qInfo("Transfer file failed!");
    mStatus = UPLOAD_STATUS_DONE;
    report(success, text);
    // Ends the sync session; the server then closes the connection.
    mSocket->write(QByteArrayLiteral("QUIT") + le32(0));
    mSocket->disconnectFromHost();
}

void UploadSocket::connectionErrorHandler(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        qInfo("UploadSocket %d connectionErrorHandler ConnectionRefusedError", mType);
        break;
    case QAbstractSocket::HostNotFoundError:
        qInfo("UploadSocket %d connectionErrorHandler HostNotFoundError", mType);
        break;
    case QAbstractSocket::AddressInUseError:
        qInfo("UploadSocket %d connectionErrorHandler AddressInUseError", mType);
        break;
    case QAbstractSocket::RemoteHostClosedError:
        qDebug("UploadSocket %d connectionErrorHandler RemoteHostClosedError", mType);
        break;
    default:
        qInfo("UploadSocket %d connectionErrorHandler ERROR: %d", mType, int(error));
        break;
    }
    // The close is also the normal end after a finished push; mReported is then already set and no
    // second result goes out.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // A refused transport stays failed, whichever of the refusal and the close came first.
        if (mStatus != UPLOAD_STATUS_FAILED)
            mStatus = UPLOAD_STATUS_DONE;
        if (mReported)
            return;
        if (mReadToClose)
            mOutput += Adb::replyText(mSocket->read(Adb::kMaxRequestLength));
        // A close before the transfer was confirmed is no success.
        report(mResult && mFileDone, mOutput);
        return;
    }
    if (mReported)
        return;
    // No server or a broken connection: the push ends here, so the next one can start.
    mStatus = UPLOAD_STATUS_FAILED;
    report(false, QString());
}

// Restarts the full interval, so the limit applies to each silence and not to the whole push.
// After the report it does nothing, so late signals cannot start the timer again.
void UploadSocket::progress()
{
    if (!mReported)
        mStallTimer->start();
}

void UploadSocket::stalled()
{
    if (mReported)
        return;
    qWarning(
        "UploadSocket %d: no progress for %d ms in status %d", mType, kStallTimeoutMs, mStatus);
    mStatus = UPLOAD_STATUS_FAILED;
    mSocket->abort();
    report(false, QString());
}

// The flag, the timer and the file are settled before the signal goes out, so a receiver that runs
// inside the emit finds the push closed, and a nested call returns at the check.
void UploadSocket::report(bool result, const QString& msg)
{
    if (mReported)
        return;
    mReported = true;
    mStallTimer->stop();
    mFile.close();
    emit notifyResult(mType, result, msg);
}
