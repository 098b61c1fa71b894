#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// Wire constants of the adb file-sync service (all numbers 32-bit little-endian).
namespace AdbSync {

// The service request that turns a transport connection into a file-sync one.
inline const QString kService = QStringLiteral("sync:");
inline const QByteArray kStat = QByteArrayLiteral("STAT");
inline const QByteArray kSend = QByteArrayLiteral("SEND");
inline const QByteArray kData = QByteArrayLiteral("DATA");
inline const QByteArray kDone = QByteArrayLiteral("DONE");
inline const QByteArray kOkay = QByteArrayLiteral("OKAY");
inline const QByteArray kFail = QByteArrayLiteral("FAIL");
// A request's path text is refused above this many bytes.
constexpr int kMaxPathLength = 1024;
// File bytes per DATA block.
constexpr int kMaxDataBlock = 65536;
// A STAT reply: id, mode, size, modification time.
constexpr int kStatReplySize = 16;
// A reply to the transfer: id and length (the length of the FAIL reason).
constexpr int kReplyHeaderSize = 8;
// Longest FAIL reason kept from the server.
constexpr int kMaxFailReason = 4096;

// The phone app's package: name in the program's folder, path and mode on the phone.
inline const QString kPackageName = QStringLiteral("vexorin.apk");
inline const QString kRemotePath = QStringLiteral("/data/local/tmp/vexorin.apk");
constexpr int kRemoteMode = 33204; // 0100664: a regular file, rw-rw-r--

} // namespace AdbSync

enum UploadStatus : int {
    UPLOAD_STATUS_IDLE = 0,
    UPLOAD_STATUS_TRANSPORT = 1,
    UPLOAD_STATUS_SEND_CMD = 2,
    UPLOAD_STATUS_STAT = 3,
    UPLOAD_STATUS_SEND_ID_SEND = 4,
    UPLOAD_STATUS_DONE = 5,
    UPLOAD_STATUS_FAILED = 6,
};

// Pushes the phone app's package ("vexorin.apk" in the folder of setting app_dir_path) to the phone
// through the adb server's file-sync service: transport, service request, STAT, then SEND with DATA
// blocks and DONE. The result leaves through notifyResult exactly once per push. The file goes out
// block by block as the socket drains, so the GUI thread never blocks on it.
class UploadSocket : public QObject
{
    Q_OBJECT
public:
    explicit UploadSocket(QObject* parent = nullptr);
    ~UploadSocket() override;

    void init(bool readToClose);
    // Starts a push; false while one is under way. `command` is the service request sent once the
    // transport is granted (AdbSync::kService).
    bool send(int type, QString serial, QString command);
    int status() const { return mStatus; }

    // A push that makes no progress for this long is reported as failed.
    static constexpr int kStallTimeoutMs = 30000;
    // The socket's send buffer is refilled below this many bytes.
    static constexpr qint64 kWriteLowWater = 256 * 1024;

signals:
    void notifyResult(int type, bool result, QString msg);

public slots:
    void readyRead();
    void connected();
    void disconnected();
    void connectionErrorHandler(QAbstractSocket::SocketError error);

private:
    // One sync request: id, length of the text, the text. False when the text is too long.
    bool sendSyncRequest(const QByteArray& id, const QString& path);
    void startFileTransfer();
    void writeFileBlocks();
    void handleTransferReply();
    void report(bool result, const QString& msg);
    void stalled();
    void progress();

    int mStatus = UPLOAD_STATUS_IDLE;
    QTcpSocket* mSocket = nullptr;
    QString mSerial;
    QString mCommand;
    QString mOutput;
    bool mReadToClose = false;
    int mType = 0;
    bool mResult = false;
    // The current push has been answered through notifyResult.
    bool mReported = true;
    QFile mFile;
    qint64 mFileSize = 0;
    qint64 mFileSent = 0;
    quint32 mFileTime = 0;
    // DONE has been written; the server's reply is awaited.
    bool mFileDone = false;
    QTimer* mStallTimer = nullptr;
};
