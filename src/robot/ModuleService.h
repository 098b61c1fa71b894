#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

class ModuleSocket;
class QTimer;

// The module client: connects to a module server on this PC, announces itself and can send
// it PNG frames, each in one channel frame. Opens nothing until init and connectToServer.
// Connecting never waits on the GUI thread: it tries again on a timer and goes on from the
// socket's signals.
class ModuleService : public QObject
{
    Q_OBJECT
public:
    // Connection attempts, each given this long, with this pause between them.
    static constexpr int kConnectTries = 20;
    static constexpr int kTryWaitMs = 1000;
    static constexpr int kTryPauseMs = 1000;

    ModuleService();
    ~ModuleService() override;

    void init(quint16 port);
    // Connects under `text`'s name and then sends the connect message (also when every try
    // failed, which the failed write logs).
    void connectToServer(QString text);
    void sendConnectMessage(QString text);
    void sendImage(const QImage& image);
    bool isConnecting() const { return tries >= 0; }

signals:
    // The connect message has been sent after the tries ended; `connected` says how they ended.
    void connectDone(bool connected);

public slots:
    void connected();
    void readReady();

private:
    void startTry();
    void tryTimeout();
    void finishConnecting(bool isConnected);

    ModuleSocket* moduleSocket = nullptr;
    quint16 serverPort = 0;
    QTimer* tryTimer = nullptr;
    // The try under way (from 0), or -1 while not connecting.
    int tries = -1;
    bool pausing = false;
    bool socketStarted = false;
    QString pendingName;
    // The frame being received.
    int mReadSize = 0;
    int mRemainSize = 0;
    QByteArray pData;
};
