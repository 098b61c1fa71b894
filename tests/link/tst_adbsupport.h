#pragma once

// Helpers shared by the adb tests: a log filter for the warnings the ADB road logs as part of
// its normal work, and an answerer for the road's modal dialogs.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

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

// Answers every modal dialog that comes up while it exists: records its title, text and items,
// then runs `answer` on it (by default: reject).
class ModalAnswerer : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QStringList items;
    };

    explicit ModalAnswerer(std::function<void(QWidget*)> answer = {})
        : mAnswer(std::move(answer))
    {
        connect(&mPoll, &QTimer::timeout, this, &ModalAnswerer::poll);
        mPoll.start(20);
    }

    QList<Seen> seen() const { return mSeen; }
    void setAnswer(std::function<void(QWidget*)> answer) { mAnswer = std::move(answer); }

    // Answers for the two dialogs of the road.
    static void clickMessageBox(QWidget* w, QMessageBox::StandardButton button)
    {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (QAbstractButton* b = box->button(button)) {
                b->click();
                return;
            }
            box->reject();
        }
    }
    static void choose(QWidget* w, const QString& item)
    {
        if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
            if (item.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setTextValue(item);
                dialog->accept();
            }
        }
    }

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == mLast)
            return;
        mLast = w;
        Seen seen;
        seen.title = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            seen.text = box->text();
        if (auto* dialog = qobject_cast<QInputDialog*>(w))
            seen.items = dialog->comboBoxItems();
        mSeen.append(seen);
        // Answered from the event loop, not from inside the poll.
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [this, target] {
            if (!target)
                return;
            if (mAnswer)
                mAnswer(target);
            else if (auto* dialog = qobject_cast<QDialog*>(target.data()))
                dialog->reject();
            mLast = nullptr;
        });
    }

    std::function<void(QWidget*)> mAnswer;
    QTimer mPoll;
    QList<Seen> mSeen;
    QPointer<QWidget> mLast;
};

} // namespace adbtest
