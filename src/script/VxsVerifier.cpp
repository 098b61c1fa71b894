/*
 * Supplies two tables of host functions that let a script be parsed without sending any touch.
 * verify keeps the script's folder in a global for the length of one parse, because the plain
 * functions of the table have no object to ask. Its verdict comes from the language, which gets -1
 * for each snippet lookup that fails.
 */
#include "script/VxsVerifier.h"

#include "script/ImageUtils.h"
#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"

#include <QFileInfo>

namespace {

// The folder of the script under verification; one parse at a time in the process.
QString gScriptFolder;

// A folder at the path does not count as a snippet, and a path that does not resolve is treated as
// missing and logged as the script wrote it.
int snippetExists(const char* path, const char* entry)
{
    const QString text = QString::fromUtf8(path);
    const QString full = ImageUtils::resolveSnippetPath(gScriptFolder, text);
    if (!full.isEmpty() && QFileInfo(full).isFile())
        return 1;
    qInfo("Not_Exists: %s with path %s", entry, qUtf8Printable(full.isEmpty() ? text : full));
    return -1;
}

int verifyFindImage(const char* path, double*, double*)
{
    return snippetExists(path, "searchImage");
}

int verifyGetClickPos(const char* path, double*, double*)
{
    return snippetExists(path, "getClickPos");
}

bool alwaysInterrupt()
{
    return true;
}

void noClick(int, double, double, int) { }
void noRawEvent(int, double, double) { }
void noKey(int) { }
void noText(const char*) { }
void noSleep(int) { }
void noLineStatus(int, int) { }
void noWheel(int, double, double) { }

int fakeFind(const char*, double*, double*)
{
    return 1;
}

// Filled by position; noText stands in for both typing and printing.
const ScriptHostCallbacks kVerifierTable = {"VxsVerifier", noClick, noRawEvent, noKey, noText,
    verifyFindImage, verifyGetClickPos, noSleep, noText, alwaysInterrupt, noLineStatus, noWheel};

const ScriptHostCallbacks kFakerTable = {"VxsFaker", noClick, noRawEvent, noKey, noText, fakeFind,
    fakeFind, noSleep, noText, alwaysInterrupt, noLineStatus, noWheel};

} // namespace

const ScriptHostCallbacks* VxsVerifier::callbacks()
{
    return &kVerifierTable;
}

bool VxsVerifier::verify(const QByteArray& path, const QString& scriptFolder)
{
    gScriptFolder = scriptFolder;
    const int result = verifyScriptFile(path.constData());
    gScriptFolder.clear();
    return result != 0;
}

const ScriptHostCallbacks* VxsFaker::callbacks()
{
    return &kFakerTable;
}
