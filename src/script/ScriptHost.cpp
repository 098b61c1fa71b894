/*
 * Carries the script language's events to the installed host table, and its diagnostics to the log
 * and the installed reporter. handleParserEvent picks the entry for an event type and unpacks the
 * value and number into that entry's arguments, under the same mutex that setParserCallbacks takes
 * to swap the table. Errors go another way: yyerror formats through vyyerror, which counts the
 * reports, passes them on and marks the failure in gControlFlags. The count outlives a parse, so
 * reset_script_errors has to run before the next one for it to get the full allowance.
 */
#include "script/ScriptHost.h"

#include "script/ScriptAst.h"
#include "script/ScriptScanner.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Milliseconds asked of the host's msleep before each press, release or move; 100 moves in a row
// ask for 1600 ms in all.
constexpr int kRawEventSleepMs = 16;

// Guards the installed table and every call through it, so that a host is never swapped while
// one of its entries runs. Not recursive: a host entry must not raise a parser event.
std::mutex gMutex;
// Borrowed, not copied, so the table must stay alive while it is installed. Read and written under
// gMutex.
const ScriptHostCallbacks* gCb = nullptr;
// Atomic instead of guarded by gMutex, so an error can be reported while a host call holds that
// mutex.
std::atomic<ScriptErrorReporter> gReporter {nullptr};

const char* entryName(ParserEventType type)
{
    switch (type) {
    case PARSER_EVENT_CLICK:
    case PARSER_EVENT_DCLICK:
        return "dispatchClickEvent";
    case PARSER_EVENT_MSLEEP:
        return "msleep";
    case PARSER_EVENT_PRESS:
    case PARSER_EVENT_RELEASE:
    case PARSER_EVENT_MOVE:
        return "dispatchRawEvent";
    case PARSER_EVENT_PRINT:
        return "print";
    case PARSER_EVENT_KEYCODE:
        return "dispatchKeyEvent";
    case PARSER_EVENT_INPUT:
        return "dispatchInputString";
    case PARSER_EVENT_FIND_IMAGE:
        return "findImage";
    case PARSER_EVENT_GET_CLICK_POS:
        return "getClickPos";
    case PARSER_EVENT_IS_INTERRUPT:
        return "isInterrupt";
    case PARSER_EVENT_LINE_STATUS:
        return "updateLineStatus";
    case PARSER_EVENT_WHEEL:
        return "dispatchWheelEvent";
    }
    return "";
}

// A pass reports at most this many errors, then reads no further: a file that is no script at
// all (a picture opened by mistake) would otherwise report every byte of it, and the workspace
// would get a log line and a red line for each.
constexpr int kMaxReports = 1000;
// Reports in the current parse.
int gReports = 0;

void report(const char* message)
{
    const int line = yylineno;
    reportScriptError(line, message);
    fprintf(stderr, "[Line: %d]: error: %s\n", line, message);
}

// Returns 0 so that callers can return it directly as the event's answer. For an image search this
// reads the same as not found.
int missingEntry(ParserEventType type)
{
    qCritical("handleParserEvent callback %s is null!", entryName(type));
    return 0;
}

int rawEvent(const ScriptHostCallbacks* cb, ParserEventType type, const ScriptValue& v)
{
    // A host without msleep merely loses the pause; the touch itself is still sent.
    if (cb->msleep)
        cb->msleep(kRawEventSleepMs);
    if (!cb->dispatchRawEvent)
        return missingEntry(type);
    const int action = type == PARSER_EVENT_PRESS ? 4 : type == PARSER_EVENT_RELEASE ? 5 : 6;
    cb->dispatchRawEvent(action, v.x1, v.y1);
    return 1;
}

} // namespace

void setParserCallbacks(const ScriptHostCallbacks* callbacks)
{
    // Once the lock is held, no entry of the previous table is running. Calling this from inside a
    // host entry would deadlock.
    std::lock_guard<std::mutex> lock(gMutex);
    gCb = callbacks;
}

int handleParserEvent(ParserEventType type, ScriptValue* value, int number)
{
    // Stands in for a null value, so the cases below can read and write v without a test; a point
    // written here is dropped on return.
    ScriptValue scratch;
    ScriptValue& v = value ? *value : scratch;

    std::lock_guard<std::mutex> lock(gMutex);
    const ScriptHostCallbacks* cb = gCb;
    if (!cb) {
        qCritical("handleParserEvent callback function is null!");
        return 0;
    }
    // One line per event: formatting it costs more than the event itself, so only when wanted.
    if (QLoggingCategory::defaultCategory()->isDebugEnabled()) {
        // The name may fill all 32 bytes without a closing zero, so the copy has one byte more for
        // it.
        char name[sizeof cb->name + 1];
        memcpy(name, cb->name, sizeof cb->name);
        name[sizeof cb->name] = '\0';
        qDebug("handleParserEvent: type: %d, gCb: %s", static_cast<int>(type), name);
    }

    switch (type) {
    case PARSER_EVENT_CLICK:
    case PARSER_EVENT_DCLICK:
        if (!cb->dispatchClickEvent)
            return missingEntry(type);
        cb->dispatchClickEvent(type == PARSER_EVENT_DCLICK ? 1 : 0, v.x1, v.y1, number);
        return 1;
    case PARSER_EVENT_MSLEEP:
        if (!cb->msleep)
            return missingEntry(type);
        cb->msleep(trunc_to_int(v.number));
        return 1;
    case PARSER_EVENT_PRESS:
    case PARSER_EVENT_RELEASE:
    case PARSER_EVENT_MOVE:
        return rawEvent(cb, type, v);
    case PARSER_EVENT_PRINT:
        if (!cb->print)
            return missingEntry(type);
        cb->print(v.textOrEmpty());
        return 1;
    case PARSER_EVENT_KEYCODE:
        if (!cb->dispatchKeyEvent)
            return missingEntry(type);
        cb->dispatchKeyEvent(trunc_to_int(v.number));
        return 1;
    case PARSER_EVENT_INPUT:
        if (!cb->dispatchInputString)
            return missingEntry(type);
        cb->dispatchInputString(v.textOrEmpty());
        return 1;
    case PARSER_EVENT_FIND_IMAGE:
        if (!cb->findImage)
            return missingEntry(type);
        // The host writes the point straight into the caller's value. Its answer goes back
        // unchanged, which keeps an error below 0 apart from 0 for not found.
        return cb->findImage(v.textOrEmpty(), &v.x1, &v.y1);
    case PARSER_EVENT_GET_CLICK_POS:
        if (!cb->getClickPos)
            return missingEntry(type);
        return cb->getClickPos(v.textOrEmpty(), &v.x1, &v.y1);
    case PARSER_EVENT_IS_INTERRUPT:
        if (!cb->isInterrupt)
            return missingEntry(type);
        // A missing table or entry also answers 0, so the script then counts as not interrupted.
        return cb->isInterrupt() ? 1 : 0;
    case PARSER_EVENT_LINE_STATUS:
        if (!cb->updateLineStatus)
            return missingEntry(type);
        cb->updateLineStatus(number >> 2, number & 3);
        return 1;
    case PARSER_EVENT_WHEEL:
        if (!cb->dispatchWheelEvent)
            return missingEntry(type);
        cb->dispatchWheelEvent(number, v.x1, v.y1);
        return 1;
    }
    // Each enumerator has a case that returns, so this is reached only by a number outside the
    // enum.
    qInfo("No supported function");
    return 0;
}

void yyerror(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vyyerror(format, args);
    va_end(args);
}

void vyyerror(const char* format, va_list args)
{
    // Past the limit nothing is formatted or reported, but the failure flag below is still set.
    if (gReports < kMaxReports) {
        char message[1024];
        // After a negative result the buffer's content cannot be relied on, so an empty message is
        // reported; a long one is cut and still ends in zero.
        if (vsnprintf(message, sizeof message, format, args) < 0)
            message[0] = '\0';
        report(message);
        // The notice follows the 1000th message and is not counted itself, so up to 1001 reports
        // go out. The count then stays at the limit, which keeps the notice from repeating.
        if (++gReports == kMaxReports) {
            snprintf(message, sizeof message,
                "Too many errors (%d), the rest of the script is not read", kMaxReports);
            report(message);
            script_scan_stop();
        }
    }

    if (gControlFlags & FLAG_STOP)
        gControlFlags |= FLAG_VERIFY_ERROR;
    else
        gControlFlags |= FLAG_FATAL;
}

void reset_script_errors()
{
    gReports = 0;
}

void reportScriptError(int line, const char* message)
{
    // Both arguments are filled in one pass, so a %1 or %2 inside the message stays as it is.
    const QString text
        = QStringLiteral("[Line: %1]: %2").arg(QString::number(line), QString::fromUtf8(message));
    qCritical("%s", qUtf8Printable(text));
    // Loaded once, so the pointer tested is the one called even if another thread changes the
    // reporter in between.
    if (ScriptErrorReporter reporter = gReporter.load())
        reporter(line, message);
}

void setScriptErrorReporter(ScriptErrorReporter reporter)
{
    gReporter.store(reporter);
}
