#pragma once

#include <QString>

// Where scripts and their snippets may go, decided on whole folder paths as they are on disk
// (never on how a path's text begins: a folder named like the temporary folder is not inside it,
// and one reached through a link lies where the link leads).
namespace ScriptFolders {

// Whether `path` lies strictly below `folder`, both taken as absolute, cleaned paths with the
// links of their existing parts resolved; an empty folder holds nothing.
bool isInside(const QString& path, const QString& folder);

// The entry right below `folder` (a folder or a file) that holds `path`: `folder` as written, a
// separator and the entry's name. Empty when `path` does not lie below `folder` (isInside).
QString entryBelow(const QString& path, const QString& folder);

// Whether `name`, typed for a new script folder, names exactly one entry inside the folder it is
// joined to: not empty, no separator of either kind, not "." or "..".
bool isPlainName(const QString& name);

// Makes the snippet folder `folder` itself, inside a script folder that is there: a script
// folder that was removed is not made again. True when the folder is there afterwards.
bool makeSnippetFolder(const QString& folder);

// Removes the entry at `path` itself: a folder with everything in it, a file, or a link (never
// what a link leads to). True when it is gone.
bool removeEntry(const QString& path);

// Moves the folder `from` to `to`, which must not exist yet, on whatever file system `to` lies:
// renamed where that works, otherwise copied, and the old one removed only once every file has
// arrived whole. On failure nothing is left at `to`, `from` stays as it was, and `error` says
// why.
bool moveFolder(const QString& from, const QString& to, QString* error);

} // namespace ScriptFolders
