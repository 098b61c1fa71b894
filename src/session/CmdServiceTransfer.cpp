// Files on the command channel. Outgoing: the packets of the file sender, written without
// blocking, one at a time. Incoming: the phone opens a transfer, sends each file in chunks and
// closes the transfer, when the user is asked for the folder the complete files are moved to.
#include "session/CmdService.h"

#include "core/Settings.h"
#include "session/CmdSocket.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

using namespace CmdProtocol;

namespace {

constexpr int kFileTotalSize = 4;
// How long a packet may take to leave before the sender goes on regardless.
constexpr int kFilePacketWaitMs = 30000;
// Offsets in the body, which starts after the type.
constexpr int kBodyHeaderSize = FileChunk::kHeaderSize - kTypeSize;

// One `PH_SEND_FILE_DATA`, its lengths checked against the payload.
struct IncomingChunk
{
    quint16 mimeSize = 0;
    quint16 nameSize = 0;
    quint64 fileSize = 0;
    quint32 chunkSize = 0;
    quint16 seq = 0;
    QByteArray mime;
    QString name;
    // Borrows the payload's bytes.
    const char* data = nullptr;
};

bool parseChunk(const QByteArray& body, IncomingChunk* chunk)
{
    if (body.size() < kBodyHeaderSize) {
        qWarning("PH_SEND_FILE_DATA body of %d bytes too short, dropped", body.size());
        return false;
    }
    // The header's offsets count the type, which the body no longer holds.
    const auto field = [&body](int offset) { return body.constData() + offset - kTypeSize; };
    chunk->mimeSize = qFromBigEndian<quint16>(field(FileChunk::kMimeSizeOffset));
    chunk->nameSize = qFromBigEndian<quint16>(field(FileChunk::kNameSizeOffset));
    chunk->fileSize = qFromBigEndian<quint64>(field(FileChunk::kFileSizeOffset));
    chunk->chunkSize = qFromBigEndian<quint32>(field(FileChunk::kChunkSizeOffset));
    chunk->seq = qFromBigEndian<quint16>(field(FileChunk::kSeqOffset));
    const qint64 needed
        = qint64(kBodyHeaderSize) + chunk->mimeSize + chunk->nameSize + chunk->chunkSize;
    if (needed > body.size()) {
        qWarning("PH_SEND_FILE_DATA: mime %u, name %u and chunk %u bytes need %lld bytes, the "
                 "body has %d, dropped",
            chunk->mimeSize, chunk->nameSize, chunk->chunkSize, static_cast<long long>(needed),
            body.size());
        return false;
    }
    const char* mime = body.constData() + kBodyHeaderSize;
    const char* name = mime + chunk->mimeSize;
    chunk->mime = QByteArray(mime, chunk->mimeSize);
    chunk->name = QString::fromUtf8(name, int(qstrnlen(name, chunk->nameSize)));
    chunk->data = name + chunk->nameSize;
    return true;
}

// The last path component of a name from the phone, or an empty string when nothing usable is
// left. Both separators count: the folder the user picks may be on either kind of system.
QString plainFileName(const QString& name)
{
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    return last;
}

// Only web links go to the desktop: any other scheme could start a local program.
void openLink(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning("PH_SEND_FILE_DATA: \"%s\" is not a web link, not opened", qPrintable(text));
        return;
    }
    qInfo("open link %s", qPrintable(url.toString()));
    QDesktopServices::openUrl(url);
}

} // namespace

void CmdService::showNoSpace(qint64 freeBytes)
{
    qInfo("not enough space for the incoming files: %lld bytes free",
        static_cast<long long>(freeBytes));
    warn(QObject::tr("Cannot save"),
        QObject::tr("The folder have no enough space %1 MB").arg(freeBytes / 1000000));
}

void CmdService::warn(const QString& title, const QString& text)
{
    mWarningOpen = true;
    emit showWarning(title, text);
}

void CmdService::warningClosed()
{
    if (!mWarningOpen) {
        qWarning("warningClosed: no notice is open");
        return;
    }
    mWarningOpen = false;
    if (mSaveHeld) {
        mSaveHeld = false;
        saveReceivedFiles();
        return;
    }
    releaseHeldFrames();
}

void CmdService::sendFilePacket(QSharedPointer<QByteArray> pData)
{
    const int size = pData ? pData->size() : 0;
    qDebug("%s: size: %d", "sendFilePacket", size);
    writeFilePacket(pData);
}

void CmdService::writeFilePacket(const QSharedPointer<QByteArray>& pData)
{
    const int size = pData ? pData->size() : 0;
    if (mFilePacketPending) {
        // The sender waits for each packet to be done; a second one is nobody's.
        qWarning("sendFilePacket: a packet is still being written, %d bytes dropped", size);
        return;
    }
    if (size <= 0 || size > FrameFormat::kMaxCommandPayload) {
        qWarning("sendFilePacket: packet of %d bytes not sent", size);
        emit emitTransferDone();
        return;
    }
    QTcpSocket* tcp = mSocket ? mSocket->getSocket() : nullptr;
    if (!tcp || tcp->state() != QAbstractSocket::ConnectedState) {
        qInfo("sendFilePacket: %d bytes not sent, the channel is not open", size);
        emit emitTransferDone();
        return;
    }
    if (!mFilePacketTimer) {
        mFilePacketTimer = new QTimer(this);
        mFilePacketTimer->setSingleShot(true);
        mFilePacketTimer->setInterval(kFilePacketWaitMs);
        connect(mFilePacketTimer, &QTimer::timeout, this, [this] {
            // The sender goes on as after a write that timed out.
            qWarning("sendFilePacket: not written within %d ms", kFilePacketWaitMs);
            finishFilePacket();
        });
        connect(mSocket, &AbsSocket::emitAllWritten, this, &CmdService::finishFilePacket);
        connect(tcp, &QTcpSocket::disconnected, this, &CmdService::finishFilePacket);
    }
    // A 1 MiB packet waits in the socket's buffer until the phone takes it; the picture goes on
    // meanwhile. The frame goes in whole, so other messages queue behind it, never inside it.
    if (mSocket->send(*pData) < 0) {
        emit emitTransferDone();
        return;
    }
    mFilePacketPending = true;
    mFilePacketTimer->start();
}

void CmdService::finishFilePacket()
{
    if (!mFilePacketPending)
        return;
    mFilePacketPending = false;
    mFilePacketTimer->stop();
    emit emitTransferDone();
}

QTemporaryDir* CmdService::receiveDir()
{
    if (!mReceiveDir) {
        auto dir = std::make_unique<QTemporaryDir>(
            QDir::tempPath() + QStringLiteral("/vexorin-receive-XXXXXX"));
        if (!dir->isValid()) {
            qWarning("No folder for incoming files: %s", qPrintable(dir->errorString()));
            return nullptr;
        }
        qInfo("incoming files are assembled in %s", qPrintable(dir->path()));
        mReceiveDir = std::move(dir);
    }
    return mReceiveDir.get();
}

void CmdService::dropIncomingTransfer()
{
    mReceivedFileList.clear();
    mRefusedFiles.clear();
    mReceiveDir.reset();
}

void CmdService::handleSendFileTotal(const QByteArray& body)
{
    if (body.size() < kFileTotalSize) {
        qWarning("PH_SEND_FILE_TOTAL body of %d bytes too short, dropped", body.size());
        return;
    }
    const quint32 total = qFromBigEndian<quint32>(body.constData());
    qInfo("Total fileSize: %u", total);
    const qint64 freeBytes = QStorageInfo(QDir::tempPath()).bytesAvailable();
    if (freeBytes < qint64(total)) {
        // The phone is not told: it sends anyway, and each file's first packet checks again.
        showNoSpace(freeBytes);
        return;
    }
    if (!mReceivedFileList.isEmpty()) {
        qWarning(
            "mReceivedFileList is not empty (%d), something wrong?", int(mReceivedFileList.size()));
    }
    // A transfer that never closed goes with its folder: nobody can reach those files any more.
    dropIncomingTransfer();
    emit emitTransferState(TRANSFER_STATE_START, 0, QString());
}

void CmdService::handleSendFileData(const QByteArray& body)
{
    IncomingChunk chunk;
    if (!parseChunk(body, &chunk))
        return;
    qInfo("mimeSize: %u", chunk.mimeSize);
    qInfo("filenameSize: %u", chunk.nameSize);
    qInfo("fileSize: %lu", static_cast<unsigned long>(chunk.fileSize & 0xFFFFFFFFu));
    qInfo("receivedSize: %u", chunk.chunkSize);
    qInfo("seq: %u", chunk.seq);
    qInfo("Filename: %s", qPrintable(chunk.name));

    if (chunk.seq == FileChunk::kFirstSeq && chunk.name.startsWith(QLatin1String("http"))) {
        // A shared link, not a file: nothing is written.
        openLink(chunk.name);
        return;
    }
    const QString name = plainFileName(chunk.name);
    if (name.isEmpty()) {
        qWarning("PH_SEND_FILE_DATA: file name \"%s\" not usable, chunk dropped",
            qPrintable(chunk.name));
        return;
    }
    QTemporaryDir* dir = receiveDir();
    if (!dir)
        return;
    const QString path = dir->filePath(name);

    if (chunk.seq == FileChunk::kFirstSeq) {
        qInfo("Mime: %s", chunk.mime.constData());
        // The file starts over: an earlier copy of it in this transfer is no longer complete.
        mReceivedFileList.removeAll(name);
        mRefusedFiles.remove(name);
        QFile::remove(path);
        const qint64 freeBytes = QStorageInfo(dir->path()).bytesAvailable();
        if (freeBytes < 0 || quint64(freeBytes) < chunk.fileSize) {
            mRefusedFiles.insert(name);
            showNoSpace(freeBytes);
            return;
        }
    } else if (mRefusedFiles.contains(name)) {
        qInfo("PH_SEND_FILE_DATA: %s was refused, chunk dropped", qPrintable(name));
        return;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        qWarning("PH_SEND_FILE_DATA: cannot open %s: %s", qPrintable(path),
            qPrintable(file.errorString()));
        return;
    }
    const qint64 before = file.size();
    // The phone announced the size: a file never grows beyond it, whatever the chunks say.
    if (quint64(before) + chunk.chunkSize > chunk.fileSize) {
        qWarning("PH_SEND_FILE_DATA: %u more bytes would take %s beyond its %llu bytes, dropped",
            chunk.chunkSize, qPrintable(name), static_cast<unsigned long long>(chunk.fileSize));
        return;
    }
    file.seek(before);
    qInfo("Tmp file size: %lld", static_cast<long long>(before));
    unsigned char head[4] = {0, 0, 0, 0};
    for (quint32 i = 0; i < sizeof head && i < chunk.chunkSize; ++i)
        head[i] = static_cast<unsigned char>(chunk.data[i]);
    qInfo("Debug data: 0x%x, 0x%x, 0x%x, 0x%x", head[0], head[1], head[2], head[3]);
    if (file.write(chunk.data, chunk.chunkSize) != qint64(chunk.chunkSize)) {
        qWarning("PH_SEND_FILE_DATA: cannot write %s: %s", qPrintable(path),
            qPrintable(file.errorString()));
    }
    file.flush();
    file.close();

    if (chunk.seq == FileChunk::kLastSeq) {
        if (!mReceivedFileList.contains(name))
            mReceivedFileList.append(name);
        qInfo("Transfer done: %s", qPrintable(name));
        qInfo("Received %d files", int(mReceivedFileList.size()));
    }
    // At most 98 until the phone closes the transfer; a file of no size shows 0.
    const int progress = chunk.fileSize > 0 ? int(quint64(before) * 98 / chunk.fileSize) : 0;
    emit emitTransferState(TRANSFER_STATE_TRANSFERING, progress, name);
}

void CmdService::handleSendFileEnd()
{
    const QString saved
        = Settings::value(Settings::Key::FileTransferFolder, Settings::Default::FileTransferFolder)
              .toString();
    qInfo("saveFolder: %s", qPrintable(saved));
    // Whatever the phone sends while the questions are open belongs to a new transfer: this
    // one's state is taken out first, and those frames wait until the last answer.
    auto save = std::make_unique<PendingSave>();
    save->files.swap(mReceivedFileList);
    save->dir = std::move(mReceiveDir);
    mRefusedFiles.clear();
    if (save->files.isEmpty() || !save->dir) {
        qInfo("PH_SEND_FILE_END: no complete file to save");
        emit emitTransferState(TRANSFER_STATE_DONE, 100, QString());
        return;
    }
    mSave = std::move(save);
    emit emitTransferState(TRANSFER_STATE_SELECT_FOLDER, 99, QString());
    emit chooseReceiveFolder(saved);
}

void CmdService::receiveFolderChosen(const QString& folder)
{
    if (!mSave || !mSave->folder.isEmpty()) {
        qWarning("receiveFolderChosen: no folder question is open");
        return;
    }
    qInfo("Select saveFolder: %s", qPrintable(folder));
    if (folder.isEmpty()) {
        // Cancelled: the private folder and all this transfer wrote into it go.
        finishSave();
        return;
    }
    Settings::setValue(Settings::Key::FileTransferFolder, folder);
    mSave->folder = folder;
    saveReceivedFiles();
}

void CmdService::overwriteAnswered(bool overwrite)
{
    if (!mSave || mSave->folder.isEmpty() || mSave->next >= mSave->files.size()) {
        qWarning("overwriteAnswered: no overwrite question is open");
        return;
    }
    const QString name = mSave->files.at(mSave->next++);
    const QString source = mSave->dir->filePath(name);
    if (overwrite) {
        const QString target = QDir::toNativeSeparators(mSave->folder + QDir::separator() + name);
        QFile::remove(target);
        if (!moveReceivedFile(source, target))
            return;
    } else {
        QFile::remove(source);
    }
    saveReceivedFiles();
}

bool CmdService::moveReceivedFile(const QString& source, const QString& target)
{
    if (!QFile::rename(source, target)) {
        // The save goes on once the notice has been closed (warningClosed).
        mSaveHeld = true;
        warn(tr("Failed to save"), tr("Cannot save file to %1").arg(target));
        return false;
    }
    qInfo("File save to %s", qPrintable(target));
    return true;
}

void CmdService::saveReceivedFiles()
{
    while (mSave && mSave->next < mSave->files.size()) {
        const QString& name = mSave->files.at(mSave->next);
        const QString source = mSave->dir->filePath(name);
        const QString target = QDir::toNativeSeparators(mSave->folder + QDir::separator() + name);
        qInfo("savePath: %s", qPrintable(target));
        const QFileInfo existing(target);
        if (existing.exists() || existing.isSymLink()) {
            // The answer goes on with this file (overwriteAnswered).
            emit confirmOverwrite(existing.fileName());
            return;
        }
        ++mSave->next;
        if (!moveReceivedFile(source, target))
            return;
    }
    finishSave();
}

void CmdService::finishSave()
{
    if (!mSave)
        return;
    mSave.reset();
    mSaveHeld = false;
    emit emitTransferState(TRANSFER_STATE_DONE, 100, QString());
    releaseHeldFrames();
}
