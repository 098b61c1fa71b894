/*
 * Answers where a path really lies and makes, moves and removes the entries there. The path
 * questions compare resolved paths, so a link counts as the place it leads to, and entryBelow cuts
 * out a name only after isInside has agreed. moveFolder tries a rename first and falls back to
 * copyEntry; removeEntry then clears either a partial copy or, after a whole one, the old folder.
 * No state is kept between calls.
 */
#include "script/ScriptFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// The absolute, cleaned path with the links of its existing part resolved; the part that does
// not exist yet follows as written.
QString resolved(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    // Walks up to the nearest part that exists. For /a/b/new/x with only /a/b there, existing ends
    // as /a/b and rest as new, x.
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        // The root is its own parent; without this stop a missing root would loop forever.
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    QString full = QFileInfo(existing).canonicalFilePath();
    if (full.isEmpty())
        full = existing;
    for (const QString& part : qAsConst(rest))
        full += QLatin1Char('/') + part;
    // Joining below the root "/" gives "//x", which cleaning turns into "/x".
    return QDir::cleanPath(full);
}

// Copies the entry `from` (a file, a folder with everything in it, or a link as a link) to `to`,
// which does not exist yet. False, with the reason, at the first thing that does not arrive
// whole.
bool copyEntry(const QFileInfo& from, const QString& to, QString* error)
{
    // Tested before isDir, which follows links: a link to a folder would otherwise be copied as
    // that folder's contents, and one to a parent folder would recurse without end.
    if (from.isSymLink()) {
        if (QFile::link(from.symLinkTarget(), to))
            return true;
        *error = QStringLiteral("cannot make the link %1").arg(to);
        return false;
    }
    if (from.isDir()) {
        if (!QDir().mkdir(to)) {
            *error = QStringLiteral("cannot make the folder %1").arg(to);
            return false;
        }
        // Hidden and System bring in dot files and broken links. An entry left out here would be
        // lost, because moveFolder removes the source after a successful copy.
        const QFileInfoList entries = QDir(from.absoluteFilePath())
                                          .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                  | QDir::Hidden | QDir::System,
                                              QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (!copyEntry(entry, to + QLatin1Char('/') + entry.fileName(), error))
                return false;
        }
        return true;
    }
    // Pipes, sockets and devices end here, so the move fails instead of dropping them.
    if (!from.isFile()) {
        *error = QStringLiteral("%1 is no file that can be copied").arg(from.absoluteFilePath());
        return false;
    }
    QFile source(from.absoluteFilePath());
    if (!source.copy(to)) {
        *error = QStringLiteral("cannot copy %1: %2")
                     .arg(from.absoluteFilePath(), source.errorString());
        return false;
    }
    if (QFileInfo(to).size() != from.size()) {
        *error = QStringLiteral("%1 did not arrive whole").arg(to);
        return false;
    }
    return true;
}

} // namespace

namespace ScriptFolders {

bool isInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString base = resolved(folder);
    const QString full = resolved(path);
    // The closing separator keeps /tmp/ab from counting as inside /tmp/a; the root already ends
    // with one.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return full.size() > prefix.size() && full.startsWith(prefix);
}

QString entryBelow(const QString& path, const QString& folder)
{
    if (!isInside(path, folder))
        return QString();
    // For /s/a/b/c.txt below /s/a the relative path is b/c.txt, and its first section is b.
    const QString name
        = QDir(resolved(folder)).relativeFilePath(resolved(path)).section(QLatin1Char('/'), 0, 0);
    return QDir::cleanPath(folder) + QLatin1Char('/') + name;
}

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

bool makeSnippetFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (QFileInfo(parent).isDir() && QDir(parent).mkdir(info.fileName()))
        return true;
    qWarning("Snippet folder %s cannot be made", qUtf8Printable(folder));
    return false;
}

bool removeEntry(const QString& path)
{
    const QFileInfo entry(path);
    // isDir is also true for a link to a folder, so without the link test the folder behind it
    // would be emptied.
    if (entry.isDir() && !entry.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool moveFolder(const QString& from, const QString& to, QString* error)
{
    // Collected locally because `error` may be null while copyEntry writes through its pointer
    // unconditionally.
    QString why;
    const QFileInfo source(from);
    // exists() follows links and is false for a dangling one, which can still be moved as a link.
    if (!source.exists() && !source.isSymLink()) {
        why = QStringLiteral("%1 does not exist").arg(from);
    } else if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
        why = QStringLiteral("%1 exists already").arg(to);
    } else if (QDir().rename(from, to)) {
        return true;
    } else if (!copyEntry(source, to, &why)) {
        // Another file system (or a rename refused otherwise): what was made at the new place goes.
        if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
            removeEntry(to);
    } else {
        // Everything arrived: only now does the old one go.
        if (!removeEntry(from))
            qWarning("moveFolder: %s was copied to %s but not all of it could be removed",
                qUtf8Printable(from), qUtf8Printable(to));
        return true;
    }
    if (error)
        *error = why;
    return false;
}

} // namespace ScriptFolders
