#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Drives the script language through a recording host table and turns one pass into a
// transcript: every host call, every diagnostic and every line the language prints on the
// standard output, in the order they happened, ending with the driver's result.
//
//   host calls   "click 0 0.2 0.3 100" (type, x, y, hold), "raw 4 0.2 0.2", "key 4",
//                "input hé", "find <path>", "clickpos <path>", "msleep 250", "print <text>",
//                "wheel 1 0.5 0.5"
//   diagnostics  "ERR <line> <message>" (as handed to the error reporter)
//   stdout       "out <line>"
//   result       "V <n>" after verifyScriptFile, "R <n>" after runScriptFile
//
// The stop polls are counted, not recorded; line states are kept apart as "line:status"
// words. Snippet paths that begin with "missing" answer -1, with "absent" 0, any other 1 with
// the point (0.25, 0.75).
namespace ScriptTranscript {

// Installs the table, the error reporter and a message handler that keeps the log lines.
void install();

// Writes the script to a file and runs one pass over it.
QStringList verify(const QByteArray& script);
QStringList run(const QByteArray& script);
// One pass over a path as given (may be null).
QStringList verifyPath(const char* path);
QStringList runPath(const char* path);

// From the n-th stop poll of the next passes on, the host asks to stop (0: never).
void setInterruptAt(int poll);
int interruptPolls();

// Of the last pass: the line states, what reached the standard error, and the log lines
// ("<level> <text>", level one of debug, info, warning, critical).
QString lineStatus();
QByteArray standardError();
QStringList logLines();
void clearLogLines();

// What the standard error must hold for the diagnostics of a transcript.
QByteArray expectedStandardError(const QStringList& transcript);

} // namespace ScriptTranscript
