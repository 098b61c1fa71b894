#pragma once

#include "link/AdbProtocol.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// Runs one shell request on a device through the adb server: "host:transport:<serial>", then
// the request, on a connection of its own. The result leaves through notifyResult exactly once
// per request: the whole output when the server closes (collecting mode) or the first output
// (otherwise), or false with an empty text when the request cannot be served.
class TransportSocket : public QObject
{
    Q_OBJECT
public:
    explicit TransportSocket(QObject* parent = nullptr);
    ~TransportSocket() override;

    void init(bool readToClose);
    // Starts a request; false (nothing reported) while the previous one is still running.
    bool connectToServer(int type, QString serial, QString command);
    int status() const { return mStatus; }
    // Ends the current request's connection; nothing more is reported for it.
    void abort();

    // A request that has not been answered within this time is reported as failed.
    static constexpr int kRequestTimeoutMs = 10000;
    // Bound on the output kept from one request.
    static constexpr int kMaxOutput = 256 * 1024;

signals:
    void notifyResult(int type, bool result, QString msg);

public slots:
    void readyRead();
    void connected();
    void disconnected();
    void connectionErrorHandler(QAbstractSocket::SocketError error);

private:
    void report(bool result, const QString& msg);
    void fail(const char* why);
    void appendOutput(const QString& text);
    void requestTimedOut();

    int mStatus = ADB_DEVICE_STATUS_IDLE;
    QTcpSocket* mSocket = nullptr;
    QString mSerial;
    QString mCommand;
    QString mOutput;
    bool mReadToClose = false;
    int mType = 0;
    bool mResult = false;
    // Bytes of a reply status ("OKAY"/"FAIL") not complete yet.
    QByteArray mPending;
    // The current request has been answered through notifyResult.
    bool mReported = true;
    // The server refused the shell request itself ("FAIL" after the transport).
    bool mCmdFailed = false;
    QTimer* mTimeout = nullptr;
};
