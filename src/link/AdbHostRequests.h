#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

class QThread;

// Runs one-shot host requests (a forward, a removed forward) against the adb server on a thread
// of their own: each gets a connection of its own, and the waits for connection and reply
// happen there, never in the GUI thread. Requests run one after another in the order they were
// sent; each result comes back to the GUI thread as a call of its `done`.
class AdbHostRequests : public QObject
{
    Q_OBJECT
public:
    explicit AdbHostRequests(QObject* parent = nullptr);
    // Lets the requests already sent reach the server (each is bounded by its waits), then ends
    // the thread: a removed forward sent while the program closes still goes out.
    ~AdbHostRequests() override;

    // `done` gets whether the server accepted the request ("OKAY" not followed by "FAIL").
    void send(const QString& request, std::function<void(bool accepted)> done = {});

    // Each wait of a request: for the connection, for the write, for the reply.
    static constexpr int kWaitMs = 1000;
    // A reply is read up to this size.
    static constexpr int kMaxReply = 1024 * 1024;
    // How long the end of the service waits for requests still queued.
    static constexpr int kFinishWaitMs = 10000;

signals:
    void run(int id, const QString& request);

private:
    void finished(int id, bool accepted);

    QThread* mThread = nullptr;
    QObject* mWorker = nullptr;
    int mNextId = 0;
    QHash<int, std::function<void(bool)>> mPending;
};
