#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Process-wide in-memory log: every line in one list, every line above debug level in the other.
// Both live for the whole process, across restarts of the application loop.
extern QMutex gLogMutex;
extern QStringList gDebugLogLines;
extern QStringList gCriticalLogLines;

namespace LogLimits {
constexpr int kLineBytes = 512;
constexpr int kDebugCap = 1500;
constexpr int kDebugTrimTo = 1475;
constexpr int kCriticalCap = 1000;
constexpr int kCriticalTrimTo = 975;
} // namespace LogLimits

// The handler installed by main(); formats one line per message and stores it.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Copies of the two lists, taken under the log mutex.
QStringList debugLogSnapshot();
QStringList criticalLogSnapshot();
