#pragma once

#include "script/SnippetWriter.h"

#include <QElapsedTimer>
#include <QQueue>
#include <QString>
#include <memory>

// Writes a script from what the user sends to the phone while recording is on. Every touch,
// key, text and wheel action arrives with its point as fractions of the screen; takeScriptLine
// turns the queued actions into script lines: a short tap becomes a click on a snippet cut from
// the live screen at the touch, longer touches and drags become press, move and release lines,
// pauses of at least the click sensitivity become msleep lines, keys, text and wheel steps
// become keycode, input and wheel lines.
//
// The still of a touch down and the snippet of a tap are taken and written by the recorder's
// SnippetWriter on threads of its own: the click line names its snippet's file at once and the
// file follows. finishSnippets waits for every snippet a line has named.
//
// No lock of its own: the owner serialises every call (ScriptRecordHook does).
class ScriptRecorder
{
public:
    // The pause entry's action.
    static constexpr int kPauseAction = 120;

    // Reads the click sensitivity from the settings. `grab` returns the screen as it is now, on
    // the snippet writer's still thread; null takes the newest frame of ImageUtils.
    explicit ScriptRecorder(SnippetWriter::Grab grab = nullptr);
    virtual ~ScriptRecorder();
    ScriptRecorder(const ScriptRecorder&) = delete;
    ScriptRecorder& operator=(const ScriptRecorder&) = delete;

    // Restarts the clock for a new recording; events still queued stay.
    void start();
    // `value` in tens of milliseconds, as the settings hold it.
    void setClickSensitivity(int value);
    int clickSensitivity() const { return mClickSensitivity; }
    // Folder for new snippet images (the script's "res" folder); empty: taps become clicks at
    // their points.
    void setSnippetFolder(const QString& folder) { mSnippetFolder = folder; }
    QString snippetFolder() const { return mSnippetFolder; }

    void receiveEvent(int action, double x, double y, int code, const QString& text);
    bool hasPending() const { return mPending; }
    // The script text of the oldest queued event; empty when it gives none (the queue drained,
    // a key's release, the up of a tap).
    QString takeScriptLine();
    // Waits until every snippet that a line has named is written (or has failed).
    void finishSnippets();
    // Snippets named by lines and not written yet.
    int waitingSnippets() const;

    // "<the file's folder name><separator><file name>": a snippet as the script names it,
    // relative to the script's folder.
    static QString getRelativePath(const QString& path);
    // `text` between double quotes as a text literal of the script language, which has no
    // escapes: a double quote is written with a backslash before it (the only form a literal
    // can hold it in; the backslash stays in the text) and a backslash that would stand before
    // the closing quote gets a blank after it. Line breaks cannot be held at all; callers split
    // at them first.
    static QString textLiteral(const QString& text);
    // A number as the script language reads it: "%g" with 6 digits, but never an exponent,
    // which the language does not know.
    static QString number(double value);

protected:
    // Milliseconds since start; tests replace the clock.
    virtual qint64 elapsed() const;

private:
    struct Event
    {
        int action = 0;
        double x = 0;
        double y = 0;
        int code = 0;
        QString text;
        int elapsed = 0;
    };

    QString snippetClick(const Event& event);
    static QString inputLines(const QString& text);

    QQueue<Event> mEvents;
    QString mSnippetFolder;
    QElapsedTimer mTimer;
    qint64 mLastElapsed = 0;
    qint64 mDownTime = 0;
    bool mPending = false;
    bool mUseImage = false;
    int mClickSensitivity = 0;
    std::unique_ptr<SnippetWriter> mSnippets;
    // The still of the last touch down.
    std::shared_ptr<SnippetWriter::Still> mDownStill;
};
