#pragma once

#include <QByteArray>
#include <QString>

// The user's files (scripts, snippet pictures) are written whole or not at all.
namespace WholeFile {

// Writes `bytes` as the file at `path`. The new file is written beside the old one and renamed
// over it once whole. Where nothing can be made beside it (a folder the user may write files in
// but not add files to, a disk out of room for one more file), a file the user may write is
// written in place: its old bytes are read first and put back when the write fails part way.
// False, with the reason in `error`, when the new bytes are not all there: the file is then as
// it was (the reason says so after a write in place, or says that it could not be put back).
bool write(const QString& path, const QByteArray& bytes, QString* error);

} // namespace WholeFile
