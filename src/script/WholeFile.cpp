#include "script/WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <unistd.h>

namespace {

QString reasonOf(const QFileDevice& file, const char* fallback)
{
    return file.error() == QFileDevice::NoError ? QString::fromLatin1(fallback)
                                                : file.errorString();
}

// Writes `bytes` over the start of the open `file` and cuts it to their length; the bytes are
// on the disk when this returns true. The file is unbuffered: a write that fails leaves nothing
// waiting to be written later.
bool overwrite(QFile* file, const QByteArray& bytes)
{
    if (!file->seek(0))
        return false;
    // A short write is tried on from where it stopped: the next one tells why it stopped.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file->write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return file->resize(bytes.size()) && ::fsync(file->handle()) == 0;
}

bool writeInPlace(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    // Read and written through one handle: the old bytes must be there to be put back.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    const qint64 oldSize = file.size();
    const QByteArray old = file.readAll();
    if (file.error() != QFileDevice::NoError || old.size() != oldSize) {
        *error = reasonOf(file, "The file could not be read whole before it was written");
        return false;
    }
    // Written over the old bytes rather than after truncating them: their room stays the file's,
    // so putting them back needs none that a full disk may lack.
    if (overwrite(&file, bytes))
        return true;
    *error = reasonOf(file, "Not all of the file could be written");
    file.unsetError();
    if (overwrite(&file, old)) {
        *error += QStringLiteral("\nThe file is as it was");
    } else {
        qCritical("%s was written in place and could not be put back as it was: %s",
            qUtf8Printable(path), qUtf8Printable(reasonOf(file, "unknown error")));
        *error += QStringLiteral("\nThe file could not be put back as it was");
    }
    return false;
}

} // namespace

namespace WholeFile {

bool write(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // A write that fails leaves the new file uncommitted, and QSaveFile removes it.
        if (file.write(bytes) == bytes.size() && file.commit())
            return true;
        *error = reasonOf(file, "Not all of the file could be written");
        return false;
    }
    // Nothing could be made beside it: only a file that is there, and that the user may write,
    // is written in place.
    const QFileInfo info(path);
    if (!info.isFile() || !info.isWritable()) {
        *error = file.errorString();
        return false;
    }
    qInfo("%s cannot be written beside it (%s): written in place", qUtf8Printable(path),
        qUtf8Printable(file.errorString()));
    return writeInPlace(path, bytes, error);
}

} // namespace WholeFile
