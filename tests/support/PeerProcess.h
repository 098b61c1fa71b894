#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

// Runs a simulated peer from tests/peers/ (a python3 script that speaks JSON lines: commands on
// its stdin, events on its stdout) and keeps every event it reports, in order.
//
// waitFor() reads from a cursor: it returns the first matching event at or after the cursor and
// moves the cursor past it, so consecutive waits follow the peer's order of events. Use
// setCursor(events().size()) to look only at what comes next.
//
// The peer's stderr is kept and shown (prefixed "[peer] ") only when something fails: start()
// gives up, the peer does not end cleanly, or the current test has failed when stop() runs
// (so a test that waits in vain for an event, and fails, gets the log). VX_PEER_VERBOSE=1
// shows it live.
class PeerProcess : public QObject
{
    Q_OBJECT

public:
    // script: a path, or a file name inside tests/peers/. With netns, the peer runs in that
    // network namespace ("ip netns exec <netns> python3 <script> args").
    PeerProcess(const QString& script, const QStringList& args, const QString& netns = QString(),
        QObject* parent = nullptr);
    ~PeerProcess() override;

    // Starts the peer and waits for its "ready" event.
    bool start(int timeoutMs = 15000);
    QJsonObject ready() const { return mReady; }
    bool isRunning() const;

    void send(const QJsonObject& cmd);

    // The first event named `event` (and accepted by `match`, if given) at or after the cursor;
    // an empty object after timeoutMs. Runs the event loop while waiting.
    QJsonObject waitFor(
        const QString& event, int timeoutMs, std::function<bool(const QJsonObject&)> match = {});

    QList<QJsonObject> events() const { return mEvents; }
    QList<QJsonObject> eventsNamed(const QString& event) const;
    int cursor() const { return mCursor; }
    void setCursor(int index);

    // Sends "quit", waits, and kills the peer if it does not end; also done by the destructor.
    void stop();

signals:
    void eventReceived(const QJsonObject& event);

private:
    void readStdout();
    void readStderr();
    void keepStderrLine(const QByteArray& line);
    void dumpStderr(const char* why);

    QProcess mProcess;
    QString mScript;
    QByteArray mOutBuffer;
    QByteArray mErrBuffer;
    QList<QJsonObject> mEvents;
    QJsonObject mReady;
    int mCursor = 0;
    // Kept stderr lines (bounded) and how many of them were already shown.
    QList<QByteArray> mStderrLines;
    int mStderrShown = 0;
    bool mVerbose = false;
    bool mStopping = false;
};
