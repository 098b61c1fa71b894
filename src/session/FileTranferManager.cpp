#include "session/FileTranferManager.h"

#include "session/CmdProtocol.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QtEndian>
#include <cmath>

using namespace CmdProtocol;

FileTranferManager::~FileTranferManager()
{
    qInfo("~FileTranferManager()");
}

void FileTranferManager::receiveFileInfo(QString filepath)
{
    if (mState != STATE_STANDBY) {
        // One file at a time; the new one is not queued.
        qWarning("@@## %s: Not in standby state", "receiveFileInfo");
        return;
    }
    mFilePath = filepath;
    if (!prepareFile())
        return;
    emit emitTransferState(TRANSFER_STATE_START, 0, QString());
    sendBuffer();
}

bool FileTranferManager::prepareFile()
{
    // Drops hand over any URL's local path unchecked: empty for remote URLs, or a folder.
    const QFileInfo info(mFilePath);
    if (mFilePath.isEmpty() || !info.isFile()) {
        qWarning("prepareFile: \"%s\" is not a file, not sent", qPrintable(mFilePath));
        return false;
    }
    mFile.setFileName(mFilePath);
    if (!mFile.open(QIODevice::ReadOnly)) {
        qWarning("prepareFile: cannot open %s: %s", qPrintable(mFilePath),
            qPrintable(mFile.errorString()));
        return false;
    }
    mFilesize = mFile.size();
    if (mFilesize > FileChunk::kMaxSendFileSize) {
        qWarning("prepareFile: %s has %lld bytes, more than the %lld the phone can take",
            qPrintable(mFilePath), static_cast<long long>(mFilesize),
            static_cast<long long>(FileChunk::kMaxSendFileSize));
        mFile.close();
        return false;
    }

    const QByteArray mime = QMimeDatabase().mimeTypeForFile(info).name().toLocal8Bit();
    qInfo("Mime type: %s, %d", mime.constData(), int(mime.size()));
    const QByteArray name = info.fileName().toLocal8Bit();
    qInfo("Filename: %s, %d", name.constData(), int(name.size()));
    if (mime.size() > 0xFFFF || name.size() > 0xFFFF) {
        // Both lengths travel as 16-bit numbers.
        qWarning("prepareFile: mime type or name of %s too long, not sent", qPrintable(mFilePath));
        mFile.close();
        return false;
    }

    mHeaderSize = FileChunk::kHeaderSize + int(mime.size()) + int(name.size());
    mBuffer = QByteArray(mHeaderSize + FileChunk::kDataAreaSize, '\0');
    char* header = mBuffer.data();
    qToBigEndian<quint16>(static_cast<quint16>(CmdType::PC_SEND_FILE), header);
    qToBigEndian<quint16>(quint16(mime.size()), header + FileChunk::kMimeSizeOffset);
    qToBigEndian<quint16>(quint16(name.size()), header + FileChunk::kNameSizeOffset);
    qToBigEndian<quint64>(quint64(mFilesize), header + FileChunk::kFileSizeOffset);
    qInfo("FileSize: %s, %lld", name.constData(), static_cast<long long>(mFilesize));
    qToBigEndian<quint32>(0, header + FileChunk::kChunkSizeOffset);
    qToBigEndian<quint16>(FileChunk::kFirstSeq, header + FileChunk::kSeqOffset);
    std::copy(mime.cbegin(), mime.cend(), header + FileChunk::kHeaderSize);
    std::copy(name.cbegin(), name.cend(), header + FileChunk::kHeaderSize + mime.size());

    mStream.setDevice(&mFile);
    mSeq = FileChunk::kFirstSeq;
    mState = STATE_SENDING;
    mRemainSize = mFilesize;
    qInfo("%s: mRemainSize: %lld", "prepareFile", static_cast<long long>(mRemainSize));
    return true;
}

void FileTranferManager::receiveTransferdone()
{
    // The command channel reports every packet it writes; only ours while sending matter.
    if (mState != STATE_SENDING)
        return;
    qInfo("Send Seq: %d, RemainSize %lld", mSeq, static_cast<long long>(mRemainSize));
    if (mRemainSize <= 0 || mSeq == FileChunk::kLastSeq) {
        finish();
        return;
    }

    const int wanted = int(qMin<qint64>(mRemainSize, FileChunk::kDataAreaSize));
    const int count = mStream.readRawData(mBuffer.data() + mHeaderSize, wanted);
    // Nothing read while bytes were still due (a read error, or the file shrank) ends the file
    // with an empty last packet rather than sending empty packets for ever.
    const bool failed = count <= 0;
    if (!failed)
        mRemainSize -= count;
    if (failed || mRemainSize <= 0)
        mSeq = FileChunk::kLastSeq;
    else
        mSeq = quint16((mSeq + 1) & FileChunk::kSeqMask);

    const int chunkSize = failed ? 0 : count;
    qInfo("Send Seq: %d, size %d", mSeq, chunkSize);
    qInfo("@@## mFilesize: %lld, mRemainSize: %lld", static_cast<long long>(mFilesize),
        static_cast<long long>(mRemainSize));
    const int percent = mFilesize > 0
        ? int(std::lround(double(mFilesize - mRemainSize) * 98.0 / double(mFilesize)))
        : 0;
    qInfo("@@## transferPercent: %d", percent);

    char* header = mBuffer.data();
    qToBigEndian<quint32>(quint32(chunkSize), header + FileChunk::kChunkSizeOffset);
    qToBigEndian<quint16>(mSeq, header + FileChunk::kSeqOffset);
    sendBuffer();
}

void FileTranferManager::sendBuffer()
{
    // The channel writes its own reference; the buffer changes again only after it reported the
    // write done, and a copy that is still referenced then is detached, never overwritten.
    emit emitSendData(QSharedPointer<QByteArray>::create(mBuffer));
}

void FileTranferManager::finish()
{
    mStream.setDevice(nullptr);
    mFile.close();
    mBuffer = QByteArray();
    mState = STATE_STANDBY;
}
