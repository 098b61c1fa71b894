#pragma once

#include <QObject>
#include <QSharedPointer>

// Sends a dropped file to the phone packet by packet, in a thread of its own.
class FileTranferManager : public QObject
{
    Q_OBJECT
public:
    FileTranferManager() = default;
    ~FileTranferManager() override;

public slots:
    void receiveFileInfo(QString filepath);
    void receiveTransferdone();

signals:
    void emitSendData(QSharedPointer<QByteArray> data);
    void emitTransferState(int state, int progress, QString filename);
};
