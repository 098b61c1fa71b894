#pragma once

#include <QString>

// Where scripts and their snippets may go, decided on whole folder paths (never on how a path's
// text begins: a folder named like the temporary folder is not inside it).
namespace ScriptFolders {

// Whether `path` lies strictly below `folder`, both taken as absolute, cleaned paths; an empty
// folder holds nothing.
bool isInside(const QString& path, const QString& folder);

// Whether `name`, typed for a new script folder, names exactly one entry inside the folder it is
// joined to: not empty, no separator of either kind, not "." or "..".
bool isPlainName(const QString& name);

// Makes the snippet folder `folder` itself, inside a script folder that is there: a script
// folder that was removed is not made again. True when the folder is there afterwards.
bool makeSnippetFolder(const QString& folder);

} // namespace ScriptFolders
