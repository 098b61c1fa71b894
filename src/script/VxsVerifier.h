#pragma once

#include <QByteArray>
#include <QString>

struct ScriptHostCallbacks;

// The host of the verify pass: its table only tests that the snippet files a script names by
// literal exist inside the script's folder (answering 1, or -1 which fails the pass); every
// other entry does nothing and the stop poll answers true.
class VxsVerifier
{
public:
    static const ScriptHostCallbacks* callbacks();

    // The verify pass over the script at `path` (in the form the script language opens files
    // in), with snippet paths resolved inside `scriptFolder`. True when it failed. Installs no
    // table: the caller installs callbacks() first.
    bool verify(const QByteArray& path, const QString& scriptFolder);
};

// A dry-run host: find, the click position and the stop poll answer 1, every other entry does
// nothing. Nothing installs it.
class VxsFaker
{
public:
    static const ScriptHostCallbacks* callbacks();
};
