/*
 * Records a file's size and SHA-1 hash, and later tells whether the file on disk still has both.
 * The hash comes from bytes the caller holds or from reading the file; a stamp that could not be
 * taken matches nothing.
 */
#include "script/FileStamp.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

// The hash of the file's bytes, read in pieces; empty when it cannot be read whole.
QByteArray hashOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return hash.addData(&file) ? hash.result() : QByteArray();
}

} // namespace

FileStamp FileStamp::of(const QString& path, const QByteArray& bytes)
{
    FileStamp stamp;
    if (!QFileInfo(path).isFile())
        return stamp;
    stamp.mValid = true;
    stamp.mSize = bytes.size();
    stamp.mHash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    return stamp;
}

FileStamp FileStamp::read(const QString& path)
{
    FileStamp stamp;
    const QFileInfo info(path);
    if (!info.isFile())
        return stamp;
    stamp.mHash = hashOfFile(path);
    // Even an empty file has a 20-byte hash, so an empty result means that reading failed.
    if (stamp.mHash.isEmpty())
        return stamp;
    stamp.mValid = true;
    stamp.mSize = info.size();
    return stamp;
}

bool FileStamp::matches(const QString& path) const
{
    if (!mValid)
        return false;
    const QFileInfo info(path);
    // Comparing sizes first spares reading a file of another length.
    if (!info.isFile() || info.size() != mSize)
        return false;
    const QByteArray hash = hashOfFile(path);
    return !hash.isEmpty() && hash == mHash;
}
