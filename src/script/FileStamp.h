#pragma once

#include <QByteArray>
#include <QString>

// What a file was when the program last read or wrote it, so that a later look can tell whether
// the file on disk is still that one: the same size and the same bytes. The bytes are always
// compared: a disk that keeps times to a second or two (FAT sticks, some network shares) shows a
// file replaced meanwhile by one of the same length with the same time.
class FileStamp
{
public:
    FileStamp() = default;

    // The file at `path` as it stands now, whose contents are `bytes` (just read or written).
    static FileStamp of(const QString& path, const QByteArray& bytes);
    // The file at `path` as it stands now, read to learn its bytes; null when it cannot be read.
    static FileStamp read(const QString& path);

    bool isNull() const { return !mValid; }
    // Whether the file at `path` is still the one stamped; never for a null stamp.
    bool matches(const QString& path) const;

private:
    bool mValid = false;
    qint64 mSize = 0;
    QByteArray mHash;
};
