/*
 * Runs one request at a time against the local adb server and answers with notifyResult. init must
 * come first, as it creates the socket and the timer. The status then leads through the exchange:
 * TRANSPORT waits for the device to be granted, SEND_CMD for the command to be accepted, and DONE
 * takes its output. Output, a close, a socket error and the timeout all end in report, after which
 * mReported silences later events.
 */
#include "link/TransportSocket.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

TransportSocket::TransportSocket(QObject* parent)
    : QObject(parent)
{ }

TransportSocket::~TransportSocket()
{
    if (mSocket) {
        mSocket->abort();
        mSocket->close();
    }
}

// With readToClose the answer is everything received up to the close; without it the first output
// is the answer.
void TransportSocket::init(bool readToClose)
{
    mReadToClose = readToClose;
    mSocket = new QTcpSocket(this);
    connect(mSocket, &QTcpSocket::readyRead, this, &TransportSocket::readyRead);
    connect(mSocket, &QTcpSocket::connected, this, &TransportSocket::connected);
    connect(mSocket, &QTcpSocket::disconnected, this, &TransportSocket::disconnected);
    // A direct connection runs the handler inside the socket's own signal, so bytes that came
    // before a close are read in the same call.
    connect(mSocket, &QAbstractSocket::errorOccurred, this,
        &TransportSocket::connectionErrorHandler, Qt::DirectConnection);
    mTimeout = new QTimer(this);
    mTimeout->setSingleShot(true);
    connect(mTimeout, &QTimer::timeout, this, &TransportSocket::requestTimedOut);
    mSerial.clear();
    mCommand.clear();
    mStatus = ADB_DEVICE_STATUS_IDLE;
}

bool TransportSocket::connectToServer(int type, QString serial, QString command)
{
    mType = type;
    mSerial = serial;
    mCommand = command;
    mOutput.clear();
    if (!mSocket) {
        qWarning("TransportSocket used before init");
        return false;
    }
    // Only a request that has not begun or has passed its handshake may be replaced. A false
    // return means that no new request was started.
    if (mStatus != ADB_DEVICE_STATUS_IDLE && mStatus != ADB_DEVICE_STATUS_DONE
        && mStatus != ADB_DEVICE_STATUS_FAILED) {
        qWarning("TransportSocket is not in the incorrect status %d", mStatus);
        return false;
    }
    mStatus = ADB_DEVICE_STATUS_TRANSPORT;
    mResult = false;
    mPending.clear();
    mReported = false;
    mCmdFailed = false;
    // connectToHost needs an unconnected socket, so whatever connection the previous request left
    // is dropped first.
    mSocket->abort();
    mSocket->close();
    mSocket->connectToHost(QHostAddress(QHostAddress::LocalHost), Adb::kServerPort);
    // The timer covers the whole request and is not restarted by progress, so a collecting request
    // must see its close within this time.
    mTimeout->start(kRequestTimeoutMs);
    return true;
}

// Ends the request without notifyResult: mReported is set first, so anything still arriving stays
// silent. DONE lets connectToServer accept the next request.
void TransportSocket::abort()
{
    mReported = true;
    if (mTimeout)
        mTimeout->stop();
    if (mSocket)
        mSocket->abort();
    mStatus = ADB_DEVICE_STATUS_DONE;
}

void TransportSocket::connected()
{
    // The device has to be chosen before the command, on the same connection. The status stays at
    // TRANSPORT until the server has answered.
    if (mStatus == ADB_DEVICE_STATUS_TRANSPORT)
        Adb::writeRequest(mSocket, Adb::kTransport.arg(mSerial));
}

void TransportSocket::disconnected() { }

void TransportSocket::readyRead()
{
    switch (mStatus) {
    case ADB_DEVICE_STATUS_TRANSPORT: {
        mPending += mSocket->readAll();
        // The status word may arrive in pieces; judge it whole.
        if (mPending.size() < Adb::kOkay.size())
            return;
        // Anything but the okay word counts as a refusal. Bytes behind the word are dropped with
        // it, including the reason for a refusal.
        const bool granted = mPending.startsWith(Adb::kOkay);
        mPending.clear();
        if (granted) {
            Adb::writeRequest(mSocket, mCommand);
            mStatus = ADB_DEVICE_STATUS_SEND_CMD;
            return;
        }
        qCritical("cannot connect to %s", qPrintable(mSerial));
        mStatus = ADB_DEVICE_STATUS_FAILED;
        report(false, QString());
        return;
    }
    case ADB_DEVICE_STATUS_SEND_CMD: {
        mPending += mSocket->readAll();
        // One length check serves both words, as adb status words are four bytes long.
        if (mPending.size() < Adb::kOkay.size())
            return;
        QByteArray rest = mPending;
        mPending.clear();
        if (rest.startsWith(Adb::kFail)) {
            qCritical("FAIL, type %d, ADB_DEVICE_STATUS_SEND_CMD %s", mType, qPrintable(mSerial));
            mResult = false;
            // The reason that follows is not output; the close reports the failure.
            mCmdFailed = true;
            mStatus = ADB_DEVICE_STATUS_DONE;
            return;
        }
        // Output can arrive in the same read as the status word, so only the word is cut off. If
        // neither word leads, the bytes count as output and the result stays false.
        if (rest.startsWith(Adb::kOkay)) {
            mResult = true;
            rest.remove(0, Adb::kOkay.size());
        }
        // Set before appendOutput, which may report: a receiver that starts its next request from
        // notifyResult needs a status that connectToServer accepts. DONE therefore means the
        // command was answered, not that its output is complete.
        mStatus = ADB_DEVICE_STATUS_DONE;
        if (!rest.isEmpty())
            appendOutput(Adb::replyText(rest));
        return;
    }
    default: {
        const QByteArray data = mSocket->readAll();
        // Later output of a request already answered is read only to be dropped, so a chatty
        // phone-side server cannot fill memory.
        if (!mReported && !mCmdFailed && !data.isEmpty())
            appendOutput(Adb::replyText(data));
        return;
    }
    }
}

void TransportSocket::appendOutput(const QString& text)
{
    if (text.isEmpty())
        return;
    // With 10 characters of room and 25 arriving, 10 are kept and 15 dropped. Once the limit is
    // reached, later pieces add nothing.
    if (mOutput.size() + text.size() > kMaxOutput) {
        qWarning("TransportSocket %d output above %d characters: cut", mType, kMaxOutput);
        mOutput += text.left(kMaxOutput - mOutput.size());
    } else {
        mOutput += text;
    }
    if (mReadToClose)
        return;
    // Without collecting, the first output is the answer; a piece of the started line waits
    // for the rest of it.
    if (Adb::kStartedReply.startsWith(mOutput) && mOutput.size() < Adb::kStartedReply.size())
        return;
    // Passes mOutput and not text, because the started line may have been joined from several
    // pieces.
    report(mResult, mOutput);
}

void TransportSocket::connectionErrorHandler(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        qInfo("TransportSocket %d connectionErrorHandler AddressInUseError", mType);
        break;
    case QAbstractSocket::ConnectionRefusedError:
        qInfo("TransportSocket %d connectionErrorHandler ConnectionRefusedError", mType);
        break;
    case QAbstractSocket::HostNotFoundError:
        qInfo("TransportSocket %d connectionErrorHandler HostNotFoundError", mType);
        break;
    case QAbstractSocket::RemoteHostClosedError:
        qInfo("TransportSocket %d connectionErrorHandler RemoteHostClosedError", mType);
        break;
    default:
        qInfo("TransportSocket %d connectionErrorHandler ERROR: %d", mType, int(error));
        break;
    }
    if (mReported)
        return;
    // For a collecting request the server's close is the normal end. Unread bytes are handled
    // first, as they may hold the status word or the last output.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (mSocket->bytesAvailable() > 0)
            readyRead();
        if (mReported)
            return;
        // The whole output of a collecting request; for the others, what came before the
        // close (possibly nothing), so the caller is never left waiting.
        const bool result = mStatus == ADB_DEVICE_STATUS_DONE && mResult;
        // The result has to be worked out before this line, because a close during TRANSPORT or
        // SEND_CMD counts as a failure and the status is overwritten here.
        if (mStatus != ADB_DEVICE_STATUS_FAILED)
            mStatus = ADB_DEVICE_STATUS_DONE;
        report(result, mOutput);
        return;
    }
    // The adb server cannot be reached: answer now rather than never.
    mStatus = ADB_DEVICE_STATUS_FAILED;
    report(false, QString());
}

void TransportSocket::requestTimedOut()
{
    if (mReported)
        return;
    qWarning("TransportSocket %d no answer from %s within %d ms", mType, qPrintable(mSerial),
        kRequestTimeoutMs);
    // Output collected so far is not passed on: unlike a close, a timeout reports an empty
    // message.
    mStatus = ADB_DEVICE_STATUS_FAILED;
    mSocket->abort();
    report(false, QString());
}

void TransportSocket::report(bool result, const QString& msg)
{
    // The timer and the flag are settled before the signal. A directly connected receiver may
    // start a new request inside it, and doing this afterwards would stop that request's timer and
    // silence its answer.
    mTimeout->stop();
    mReported = true;
    emit notifyResult(mType, result, msg);
}
