#pragma once

#include "core/FrameReader.h"

#include <QHostAddress>
#include <QObject>
#include <QSharedPointer>
#include <atomic>

class RecorderHook;

class TextSocket;

// The text channel to the phone's input method (board road only): the input line's text goes
// out as plain UTF-8 frames, and the phone reports whether its input method is connected.
// GUI thread only.
class TextService : public QObject
{
    Q_OBJECT
public:
    TextService();
    ~TextService() override;

    void init(QHostAddress address, int port);
    // Sends the text, UTF-8 encoded, as one frame, after handing it to the recorder hook while a
    // script is recorded. The text itself is never logged.
    void sendText(QString text);
    // Who hears every text first while a script is recorded; null for nobody.
    void setRecorderHook(RecorderHook* hook);
    TextSocket* textSocket() const { return mSocket; }

public slots:
    void readReady();

signals:
    void remoteConnect(bool isImeConnect);

private:
    void handleMsg(const QByteArray& payload, int size);

    TextSocket* mSocket = nullptr;
    std::atomic<RecorderHook*> mRecorderHook {nullptr};
    FrameReader mReader;
};
