#pragma once

#include "script/ScriptValue.h"

// How the script language reaches the outside world. It never touches the phone, the screen or
// a window itself: every action and query of a running script is a parser event, which
// handleParserEvent passes to one entry of the host table installed with setParserCallbacks.
// A host fills one static table and installs it before a parse; the tables live until the
// process ends.

struct ScriptHostCallbacks
{
    char name[32]; // the host's name for the event log line, zero-padded
    void (*dispatchClickEvent)(int type, double x, double y, int intervalMs); // 0 click, 1 double
    void (*dispatchRawEvent)(int type, double x, double y); // 4 press, 5 release, 6 move
    void (*dispatchKeyEvent)(int keycode); // a key press and release
    void (*dispatchInputString)(const char* text); // UTF-8 text for the phone's input field
    // Searches the snippet image of `path` on the screen: above 0 found (x, y set to the
    // point), 0 not found, below 0 error.
    int (*findImage)(const char* path, double* x, double* y);
    // The click position stored with the snippet of `path`: 1 or above success (x, y set),
    // below 1 failure.
    int (*getClickPos)(const char* path, double* x, double* y);
    void (*msleep)(int ms);
    void (*print)(const char* text); // one line of script output
    bool (*isInterrupt)(); // true asks the evaluator to stop
    void (*updateLineStatus)(int line, int status); // status: LineStatus
    void (*dispatchWheelEvent)(int direction, double x, double y);
};

enum ParserEventType : int {
    PARSER_EVENT_CLICK = 0,
    PARSER_EVENT_DCLICK = 1,
    PARSER_EVENT_MSLEEP = 3,
    PARSER_EVENT_PRESS = 4,
    PARSER_EVENT_RELEASE = 5,
    PARSER_EVENT_MOVE = 6,
    PARSER_EVENT_PRINT = 7,
    PARSER_EVENT_KEYCODE = 8,
    PARSER_EVENT_INPUT = 9,
    PARSER_EVENT_FIND_IMAGE = 10,
    PARSER_EVENT_GET_CLICK_POS = 11,
    PARSER_EVENT_IS_INTERRUPT = 12,
    PARSER_EVENT_LINE_STATUS = 13,
    PARSER_EVENT_WHEEL = 14,
};

// The evaluation state of a script line (lines are numbered from 1). Running and done travel
// with PARSER_EVENT_LINE_STATUS as line * 4 + status; the error state reaches the workspace
// only through the error reporter, with its message.
enum LineStatus {
    LINE_STATUS_RUNNING = 1,
    LINE_STATUS_DONE = 2,
    LINE_STATUS_ERROR = 3,
};

// Installs the host table (it must outlive every later parse). Waits while a host call runs.
void setParserCallbacks(const ScriptHostCallbacks* callbacks);

// Passes one event to the installed table, holding the language's (non-recursive) mutex for
// the whole host call: a host entry must not raise a parser event itself. Returns what the
// event answers, 0 when no table or no entry is installed. `value` may be null for events that
// read nothing from it.
int handleParserEvent(ParserEventType type, ScriptValue* value, int number);

// Reports a script diagnostic on the current line: formats it (cut at 1023 bytes), hands it to
// reportScriptError, writes "[Line: N]: error: <message>" to the standard error and marks the
// run failed (the verify pass: a verify error; the run pass: fatal). A parse reports 1000 at
// most: the last report says so, and the parse reads no further.
void yyerror(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs "[Line: N]: <message>" at critical level and passes line and message to the installed
// error reporter.
void reportScriptError(int line, const char* message);

// Who shows script errors to the user (the workspace: its log pane and the editor's red line).
// Called on the parsing thread with the line and the UTF-8 message; null removes it.
using ScriptErrorReporter = void (*)(int line, const char* message);
void setScriptErrorReporter(ScriptErrorReporter reporter);
