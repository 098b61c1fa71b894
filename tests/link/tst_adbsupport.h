#pragma once

// Helpers shared by the adb tests: a log filter for the warnings the ADB road logs as part of
// its normal work.

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

namespace adbtest {

// While it exists, warnings and criticals that match one of its patterns are recorded and kept
// from Qt Test's handler (so run-test.sh does not count them as unexpected); every other message
// goes on to the handler before it. All messages are recorded.
class LogFilter
{
public:
    explicit LogFilter(const QStringList& patterns)
    {
        QMutexLocker lock(&mutex());
        for (const QString& p : patterns)
            state().patterns.append(QRegularExpression(p));
        state().messages.clear();
        state().previous = qInstallMessageHandler(&LogFilter::handle);
    }
    ~LogFilter()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(state().previous);
        state().patterns.clear();
    }
    LogFilter(const LogFilter&) = delete;
    LogFilter& operator=(const LogFilter&) = delete;

    static QStringList messages()
    {
        QMutexLocker lock(&mutex());
        return state().messages;
    }
    // Recorded messages that match `pattern`.
    static QStringList matching(const QString& pattern)
    {
        const QRegularExpression re(pattern);
        QStringList out;
        for (const QString& m : messages()) {
            if (re.match(m).hasMatch())
                out.append(m);
        }
        return out;
    }
    static bool seen(const QString& pattern) { return !matching(pattern).isEmpty(); }

private:
    struct State
    {
        QList<QRegularExpression> patterns;
        QStringList messages;
        QtMessageHandler previous = nullptr;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& msg)
    {
        QtMessageHandler previous = nullptr;
        bool swallow = false;
        {
            QMutexLocker lock(&mutex());
            if (state().messages.size() < 200000)
                state().messages.append(msg);
            previous = state().previous;
            if (type == QtWarningMsg || type == QtCriticalMsg) {
                for (const QRegularExpression& re : state().patterns) {
                    if (re.match(msg).hasMatch()) {
                        swallow = true;
                        break;
                    }
                }
            }
        }
        if (!swallow && previous)
            previous(type, context, msg);
    }
};

} // namespace adbtest
