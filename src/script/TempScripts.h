#pragma once

#include <QString>

// Which temporary scripts a running copy of the program holds. Several copies (one per phone)
// may work on one workspace: each holds the temporary script it works on with a lock file
// beside it ("<entry>.lock" in the temporary folder), and New in any copy removes only the
// temporary scripts that no running copy holds. A hold lasts across the session's restarts (the
// workspace window is rebuilt then, the process goes on) and ends with the process; a lock left
// by a copy that ended counts for nothing.
//
// Entries are the folders (or files) right below the temporary folder, as ScriptFolders::
// entryBelow names them. GUI thread only.
namespace TempScripts {

enum class Hold {
    Mine, // this copy holds it (now, or already)
    Elsewhere, // another running copy holds it
    NoLock, // no lock can be made beside it (a read-only disk): nobody can hold it
};

// Holds `entry` for this copy, in addition to what it holds already.
Hold hold(const QString& entry);
// Removes `entry`, which this copy made and holds, and lets go of it.
void discard(const QString& entry);
// Lets go of every entry this copy holds but `keep` (empty: of every one).
void releaseAllBut(const QString& keep);
// Removes every entry of `tempFolder` that no running copy holds, and the locks of copies that
// ended.
void removeUnheld(const QString& tempFolder);

} // namespace TempScripts
