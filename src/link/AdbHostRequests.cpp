/*
 * Sends single host requests to the local adb server from a worker thread, so a slow or absent
 * server does not stall the caller. send() numbers a request, keeps its callback under that number
 * and signals the worker, which connects, writes, reads the reply and signals the verdict back;
 * the number then finds the callback. The destructor relies on queue order: its quit comes after
 * the requests already posted.
 */
#include "link/AdbHostRequests.h"

#include "link/AdbProtocol.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

namespace {

// Lives in the requests' thread; its sockets wait there.
class RequestWorker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void finished(int id, bool accepted);

public slots:
    void run(int id, const QString& request)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), Adb::kServerPort);
        QByteArray reply;
        if (socket.waitForConnected(AdbHostRequests::kWaitMs)) {
            qDebug("%s", qPrintable(request));
            Adb::writeRequest(&socket, request);
            socket.waitForBytesWritten(AdbHostRequests::kWaitMs);
            // The server closes the connection after its reply; read until then, within the wait.
            QElapsedTimer clock;
            clock.start();
            // Buffered bytes are taken before the clock is looked at, so data that has arrived is
            // still read when the time is up. All reads share one kWaitMs budget.
            while (reply.size() < AdbHostRequests::kMaxReply) {
                const qint64 left = AdbHostRequests::kWaitMs - clock.elapsed();
                if (socket.bytesAvailable() == 0
                    && (left <= 0 || !socket.waitForReadyRead(int(left))))
                    break;
                reply += socket.read(AdbHostRequests::kMaxReply - reply.size());
            }
        }
        const QString text = Adb::replyText(reply);
        qInfo("_sendProtocol result: %s", qPrintable(text));
        socket.abort();
        // Emitted on failure too: without a connection the reply is empty, which counts as not
        // accepted, so the callback still runs.
        emit finished(id, Adb::replyAccepted(text));
    }
};

} // namespace

AdbHostRequests::AdbHostRequests(QObject* parent)
    : QObject(parent)
    , mThread(new QThread)
{
    mThread->setObjectName(QStringLiteral("AdbHostRequests"));
    auto* worker = new RequestWorker;
    worker->moveToThread(mThread);
    mWorker = worker;
    // The worker lives in mThread, so both connections are queued: requests cross to that thread,
    // results come back to this object's.
    connect(this, &AdbHostRequests::run, worker, &RequestWorker::run);
    connect(worker, &RequestWorker::finished, this, &AdbHostRequests::finished);
    connect(mThread, &QThread::finished, worker, &QObject::deleteLater);
    mThread->start();
}

AdbHostRequests::~AdbHostRequests()
{
    // Callbacks may hold a pointer to an owner that is going away, so they are dropped before the
    // wait.
    mPending.clear();
    // Queued behind the requests already sent, so those still go out first.
    QThread* thread = mThread;
    QMetaObject::invokeMethod(
        mWorker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    if (!mThread->wait(kFinishWaitMs)) {
        qWarning("adb host requests still running after %d ms", kFinishWaitMs);
        mThread->quit();
        mThread->wait();
    }
    delete mThread;
}

void AdbHostRequests::send(const QString& request, std::function<void(bool)> done)
{
    const int id = ++mNextId;
    if (done)
        mPending.insert(id, std::move(done));
    emit run(id, request);
}

void AdbHostRequests::finished(int id, bool accepted)
{
    const std::function<void(bool)> done = mPending.take(id);
    if (done)
        done(accepted);
}

#include "AdbHostRequests.moc"
