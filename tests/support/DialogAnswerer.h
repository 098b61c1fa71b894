#pragma once

// Answers the modal dialogs that code under test runs with exec(): every new modal widget is
// recorded (class, title, text, list items) and handed to the next queued answer, or, when none
// is queued, to the standing answer (by default: reject). Answers run from the event loop, never
// from inside the poll.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace vxtest {

class DialogAnswerer : public QObject
{
public:
    using Answer = std::function<void(QWidget*)>;

    struct Seen
    {
        QString className;
        QString title;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QStringList items; // of an input dialog's list
    };

    // `otherwise` answers every dialog for which no answer is queued.
    explicit DialogAnswerer(Answer otherwise = {})
        : mOtherwise(std::move(otherwise))
    {
        connect(&mPoll, &QTimer::timeout, this, &DialogAnswerer::poll);
        mPoll.start(20);
    }

    ~DialogAnswerer() override
    {
        if (auto* dialog = qobject_cast<QDialog*>(mPending.data()))
            dialog->reject();
        else if (mPending)
            mPending->close();
    }

    // Queues the answer for the next dialog that comes up.
    void then(Answer answer) { mAnswers.enqueue(std::move(answer)); }
    QList<Seen> seen() const { return mSeen; }
    int pending() const { return mAnswers.size(); }

    // Presses a button of a message box (or rejects any other dialog).
    static Answer press(QMessageBox::StandardButton button)
    {
        return [button](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                if (QAbstractButton* b = box->button(button)) {
                    b->click();
                    return;
                }
            }
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
        };
    }

    // Picks `item` in an input dialog, or rejects it when `item` is empty.
    static Answer choose(const QString& item)
    {
        return [item](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (!dialog)
                return;
            if (item.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setTextValue(item);
                dialog->accept();
            }
        };
    }

    // Opens `path` in a file dialog, typed into its name field as a user would: the dialog's own
    // list may not have loaded the folder yet.
    static Answer openFile(const QString& path)
    {
        return [path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog) {
                // Something else came up first: it is turned down, never left open.
                if (auto* other = qobject_cast<QDialog*>(w))
                    other->reject();
                return;
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            static_cast<QDialog*>(dialog)->accept();
        };
    }

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == mLast)
            return;
        // Answered only once it is on screen: a dialog closed before the display has mapped it
        // gets Qt's focus request on a window that is gone, which an X server refuses with an
        // error (BadMatch) that the warning trap then reports.
        if (!w->windowHandle() || !w->windowHandle()->isExposed())
            return;
        mLast = w;
        Seen seen;
        seen.className = QString::fromLatin1(w->metaObject()->className());
        seen.title = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen.text = box->text();
            seen.format = box->textFormat();
        }
        if (auto* dialog = qobject_cast<QInputDialog*>(w))
            seen.items = dialog->comboBoxItems();
        mSeen.append(seen);
        Answer answer = mAnswers.isEmpty() ? mOtherwise : mAnswers.dequeue();
        QPointer<QWidget> target(w);
        mPending = target;
        QTimer::singleShot(0, this, [this, target, answer] {
            mPending = nullptr;
            if (target) {
                if (answer)
                    answer(target);
                else if (auto* dialog = qobject_cast<QDialog*>(target.data()))
                    dialog->reject();
            }
            mLast = nullptr;
        });
    }

    Answer mOtherwise;
    QTimer mPoll;
    QQueue<Answer> mAnswers;
    QList<Seen> mSeen;
    QPointer<QWidget> mLast;
    // Seen, its answer not yet given when the answerer goes: closed then, so that a test that
    // ends right after it saw a dialog leaves none on screen for the next one.
    QPointer<QWidget> mPending;
};

} // namespace vxtest
