#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QObject>
#include <QSharedPointer>
#include <QString>

// Sends a dropped file to the phone packet by packet, in a thread of its own. One packet is in
// flight at a time: the next is read only when the command channel reports the previous one
// written (receiveTransferdone), so the pace is that of the channel and memory stays at one
// packet whatever the file's size. Files above 4 GiB are refused: the sequence numbers the phone
// relies on cannot count their packets.
class FileTranferManager : public QObject
{
    Q_OBJECT
public:
    enum State {
        STATE_STANDBY = 0,
        STATE_SENDING = 1,
    };

    FileTranferManager() = default;
    ~FileTranferManager() override;

public slots:
    void receiveFileInfo(QString filepath);
    void receiveTransferdone();

signals:
    void emitSendData(QSharedPointer<QByteArray> data);
    void emitTransferState(int state, int progress, QString filename);

private:
    // Opens the file and writes the announcing packet into the buffer; false when the path is
    // not a readable file the phone can be sent.
    bool prepareFile();
    void finish();
    void sendBuffer();

    int mState = STATE_STANDBY;
    QString mFilePath;
    QFile mFile;
    QDataStream mStream;
    // Header plus the full data area, reused for every packet of the file.
    QByteArray mBuffer;
    qint64 mFilesize = 0;
    qint64 mRemainSize = 0;
    int mHeaderSize = 0;
    quint16 mSeq = 0;
};
