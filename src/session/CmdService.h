#pragma once

#include "core/FrameReader.h"
#include "session/CmdProtocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class CmdSocket;
class QTimer;
class TouchService;
class VideoService;

namespace google::protobuf {
class MessageLite;
}

// The command channel to the phone: the handshake, feature settings, the phone's encoder set-up,
// start and stop, rotation, the game-pad file, notification hints and the file-transfer packets.
// Lives in the GUI thread; one connection attempt per session, never a reconnect.
class CmdService : public QObject
{
    Q_OBJECT
public:
    CmdService();
    ~CmdService() override;

    // The video service whose decoder and sizes the phone's answers set up, and the touch
    // service that learns the phone's sizes; handed in by whoever builds the services. Either
    // may be null (that part of an answer is skipped).
    void setSessionServices(VideoService* video, TouchService* touch);

    // Creates the channel's socket and makes the one connection attempt of this session.
    void init(QHostAddress address, int port);
    // The size asked of the phone's encoder (the PC's available screen size).
    void setEncodeSize(int width, int height);
    // Undoes the display dimming before the program closes.
    void restorePhone();
    // Restarts the phone's encoder; the phone answers with new stream and touch sizes.
    void resetCodec();

    void sendProtocolVersion();
    void sendPcDeviceInfo();
    void sendEncodeInit(bool useHevc);
    void sendEncodeStart();
    void sendEncodeStop();
    void sendRotation(int rotation);
    bool sendFeature(const QString& key, int value);
    void sendFeatureSettings();

    // Dispatches one payload from the phone (type and body); bad bodies are logged and dropped.
    void handleCmdMsg(QSharedPointer<QByteArray> payload);

    // True once the socket has connected in this session.
    bool isConnected() const { return mConnected; }
    QHostAddress peerAddress() const { return mAddress; }
    int peerPort() const { return mPort; }
    int encodeWidth() const { return mEncodeWidth; }
    int encodeHeight() const { return mEncodeHeight; }

public slots:
    void connected();
    void readReady();
    void requestGamepadFile();
    // Answers every call with emitGamepadFileSent before it returns.
    void sendGamepadFile(QSharedPointer<QByteArray> pData);
    // A packet of an outgoing file, written without holding up the GUI thread: the socket buffers
    // it and emitTransferDone follows once all of it has gone out (CmdServiceTransfer.cpp). The
    // two differ only in their log line.
    void sendRawData(QSharedPointer<QByteArray> pData);
    void sendFilePacket(QSharedPointer<QByteArray> pData);
    void encoderStartTimeout();
    // Answers to the questions of an incoming transfer. An empty folder declines the transfer.
    void receiveFolderChosen(const QString& folder);
    void overwriteAnswered(bool overwrite);
    // The notice of showWarning has been closed.
    void warningClosed();

signals:
    void updateVideoRes();
    void rotateVideo(int rotation);
    void reconnect();
    void rejectSend();
    void emitTransferState(int state, int progress, QString filename);
    void emitTransferDone();
    void emitUpdateVersion(int major, int minor, int patch, int build);
    void emitGamePadFile(QSharedPointer<QByteArray> rawData);
    // Whether the game-pad file of the last sendGamepadFile left: a CmdProtocol::GamepadFileResult.
    void emitGamepadFileSent(int result);
    void emitSetEnableAudio(bool enable);
    // Questions for the user about an incoming transfer. Frames that arrive while one is open
    // wait, in order, until it has been answered (receiveFolderChosen, overwriteAnswered).
    void chooseReceiveFolder(const QString& suggested);
    void confirmOverwrite(const QString& fileName);
    // A notice; frames wait as for a question until it has been closed (warningClosed).
    void showWarning(const QString& title, const QString& text);

private:
    // One parser per phone message; `body` is the payload after the type.
    void handleVersionMatchStatus(const QByteArray& body);
    void handlePhoneDeviceInfo(const QByteArray& body);
    void handleVideoEncoderInfo(const QByteArray& body);
    void handleTouchInfo(const QByteArray& body);
    void handleVideoRotate(const QByteArray& body);
    void handleGamepadFile(const QByteArray& body);
    void handleNotifyHints(const QByteArray& body);
    void handleTransferProgress(const QByteArray& body);
    // Incoming files (CmdServiceTransfer.cpp).
    void handleSendFileTotal(const QByteArray& body);
    void handleSendFileData(const QByteArray& body);
    void handleSendFileEnd();
    // Moves the transfer's files to the chosen folder, up to the next overwrite question.
    void saveReceivedFiles();
    void finishSave();
    // False (and a notice is open) when the file could not be moved.
    bool moveReceivedFile(const QString& source, const QString& target);
    void warn(const QString& title, const QString& text);
    bool waitingForUser() const { return mSave || mWarningOpen; }
    // Handles the frames held while a question was open, oldest first.
    void releaseHeldFrames();
    void showNoSpace(qint64 freeBytes);
    // The private folder of the incoming transfer, made on its first use.
    QTemporaryDir* receiveDir();
    // Ends the incoming transfer's state; what it left in its folder goes with the folder.
    void dropIncomingTransfer();
    // Queues an outgoing file packet; done (emitTransferDone) once the socket has written it all.
    void writeFilePacket(const QSharedPointer<QByteArray>& pData);
    void finishFilePacket();

    // Queues one frame (it leaves from the event loop); -1 when the channel is not open.
    int sendPayload(const QByteArray& payload);
    // Writes one frame holding the type and the encoded message.
    void sendMessage(CmdType type, const google::protobuf::MessageLite& message);
    void sendType(CmdType type);
    // Hands a complete frame to the dispatcher, or holds it while a question is open.
    void dispatch(const QSharedPointer<QByteArray>& payload);

    CmdSocket* mSocket = nullptr;
    FrameReader mReader;
    QTimer* mEncoderStartTimer = nullptr;
    QStringList mReceivedFileList;
    // Incoming files are assembled in a folder of their own per transfer, never where the
    // program runs; names whose first packet was refused for lack of space get no more chunks.
    std::unique_ptr<QTemporaryDir> mReceiveDir;
    QSet<QString> mRefusedFiles;
    // The outgoing file packet in the socket's buffer, and how long it may take to leave.
    QTimer* mFilePacketTimer = nullptr;
    bool mFilePacketPending = false;
    int mEncodeWidth = 960;
    int mEncodeHeight = 540;
    bool mConnected = false;
    // The incoming transfer being saved while its questions are open.
    struct PendingSave
    {
        QStringList files;
        std::unique_ptr<QTemporaryDir> dir;
        QString folder;
        int next = 0;
    };
    std::unique_ptr<PendingSave> mSave;
    // Frames that came while a question was open, and their bytes. Above kMaxHeldBytes the
    // socket stops taking more from the phone until they have been handled.
    QQueue<QSharedPointer<QByteArray>> mHeldFrames;
    qint64 mHeldBytes = 0;
    bool mReleasing = false;
    bool mWarningOpen = false;
    // The save was stopped by a notice and goes on once it is closed.
    bool mSaveHeld = false;
    QHostAddress mAddress;
    int mPort = 0;
    QPointer<VideoService> mVideo;
    QPointer<TouchService> mTouch;
};
