#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSharedPointer>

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
    // Sends the text, UTF-8 encoded, as one frame. The text itself is never logged.
    void sendText(QString text);
    TextSocket* textSocket() const { return mSocket; }

public slots:
    void readReady();

signals:
    void remoteConnect(bool isImeConnect);

private:
    void handleMsg(const QByteArray& payload, int size);
    // Reads the next frame header. False when no whole header is buffered yet or it was
    // broken (input drained).
    bool readHeader();
    void resetFrame();

    TextSocket* mSocket = nullptr;
    int mReadSize = 0;
    int mRemainSize = 0;
    QSharedPointer<QByteArray> mFrame;
};
