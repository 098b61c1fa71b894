/*
 * Turns each Qt message into one text line and keeps it in capped in-memory lists. messageHandler
 * stores under gLogMutex, and the snapshot functions take the same mutex to copy. The mutex is not
 * recursive, so code that holds it must not log through this handler: the thread would deadlock.
 */
#include "core/LogHandler.h"

#include <QDateTime>
#include <QThread>
#include <cstdio>
#include <cstring>

QMutex gLogMutex;
QStringList gDebugLogLines;
QStringList gCriticalLogLines;

namespace {

// Every format must take one pointer and three strings in this order, because the format warning
// is switched off at the snprintf call. Unlisted types fall through to INFO.
const char* formatFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[%p] %s DEBUG: %s %s\n";
    case QtWarningMsg:
        return "[%p] %s WARN: %s %s\n";
    case QtCriticalMsg:
        return "[%p] %s CRIT: %s %s\n";
    case QtFatalMsg:
        return "[%p] %s FATAL: %s %s\n";
    case QtInfoMsg:
        break;
    }
    return "[%p] %s INFO: %s %s\n";
}

// Trimming below the cap spares an erase on each new line: the 1501st debug line drops the 26
// oldest and leaves 1475.
void append(QStringList& list, const QString& line, int cap, int trimTo)
{
    list.append(line);
    if (list.size() > cap)
        list.erase(list.begin(), list.begin() + (list.size() - trimTo));
}

} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context)
    QMutexLocker lock(&gLogMutex);

    const QByteArray text = message.toLocal8Bit();
    const QByteArray time
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLocal8Bit();
    // One spare byte for the terminator, so a long line keeps all of its first 512 bytes.
    char line[LogLimits::kLineBytes + 1];
    char empty[LogLimits::kLineBytes];
    std::memset(line, 0, sizeof line);
    std::memset(empty, 0, sizeof empty);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    std::snprintf(line, sizeof line, formatFor(type), static_cast<void*>(QThread::currentThreadId()),
                  time.constData(), text.constData(), empty);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

    // A line that did not fit keeps exactly its first 512 bytes (and so loses its newline).
    const int length = static_cast<int>(strnlen(line, LogLimits::kLineBytes));
    const QString stored = QString::fromUtf8(line, length);
    append(gDebugLogLines, stored, LogLimits::kDebugCap, LogLimits::kDebugTrimTo);
    if (type != QtDebugMsg)
        append(gCriticalLogLines, stored, LogLimits::kCriticalCap, LogLimits::kCriticalTrimTo);
}

QStringList debugLogSnapshot()
{
    QMutexLocker lock(&gLogMutex);
    // The copy is made before the lock is released; later appends detach from it, so the caller's
    // list stays unchanged.
    return gDebugLogLines;
}

QStringList criticalLogSnapshot()
{
    QMutexLocker lock(&gLogMutex);
    return gCriticalLogLines;
}
