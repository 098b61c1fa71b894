#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextBlockUserData>
#include <atomic>

class LineNumberArea;
class QTimer;

// What the editor keeps of a line's run: its state (a LineStatus, 0 for none), how many of its
// evaluations have started and not finished, and the error text. Kept with the line's text
// block, apart from the highlighter's own per-line state.
class BlockUserDataMsg : public QTextBlockUserData
{
public:
    int status = 0;
    int runCount = 0;
    QString message;
};

// The script editor of the workspace: a line-number gutter with a status light per line (blue
// running, green done, red failed) and the error text at the end of a red line; a light band on
// the cursor's line while editable; automatic indentation after Enter and before "}", Tab and
// Shift+Tab on whole lines, "//" comment toggling, find with wrap-around; snippet images named
// in double quotes shown as tool-tip previews, opened in the snippet editor on a middle click
// (or Ctrl+click), and selected whole on a double click.
//
// Threads: everything on the GUI thread except updateLineStatus / updateLineStatusMsg, which
// the runner calls on its own thread. Those only note the change under a lock; a 30 ms tick on
// the GUI thread takes what changed since the last tick and shows it at once, so however fast a
// script reports, the GUI thread does a bounded amount of work per tick.
class CodeEditor : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit CodeEditor(QWidget* parent = nullptr);
    ~CodeEditor() override;

    // Any thread. line from 1; status 1 running, 2 done, 3 error (with its message).
    void updateLineStatusMsg(int line, int status, const char* message);
    void updateLineStatus(int line, int status, const QString& message);
    // Before a run: every line back to no state.
    void clearErrorLineRecord();
    // 0 read-only (grey), 1 editable (white); other values do nothing.
    void setEditable(int mode);
    bool findText(const QString& text, bool forward);
    // Whether the text occurs anywhere, ignoring case.
    bool containsText(const QString& text) const;
    void toggleComment();
    void indentSelection(bool indent);
    void autoIndent();

    int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent* event);

    // The folder in which the script's snippet paths are resolved.
    void setScriptFolder(const QString& folder) { mScriptFolder = folder; }
    QString scriptFolder() const { return mScriptFolder; }
    // The snippet file a quoted path on the line under `point` (text-area coordinates) names, or
    // an empty text.
    QString imagePathAtCursor(const QPoint& point) const;
    // The snippet's region with its click point marked, 200 pixels high; null when unreadable.
    static QImage snippetPreview(const QString& path);

    // The state shown for a line (GUI thread), 0 for none, and its error text.
    int lineStatus(int line) const;
    QString lineMessage(int line) const;
    // The line that most recently started to run.
    int currentRunLine() const { return mCurrentRunLine.load(); }

signals:
    void triggerRepaintLineArea();
    void emitUpdateVerticalCursor(int lineno);
    void emitLoadImage(QString fullPath);
    // A line started (0) or finished (100) running.
    void emitUpdateCurrentProgress(int value);
    // The share of the script up to the last line finished, in percent; the total bar takes
    // it only when it is higher than what the bar shows.
    void emitUpdateTotalProgress(int value);

public slots:
    void repaintLineArea();
    void updateLineNumberAreaWidth(int newBlockCount);
    void highlightCurrentLine();
    void updateLineNumberArea(const QRect& rect, int dy);
    void updateVerticalCursor(int lineno);
    void updateLineWidget();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct LineRun
    {
        int status = 0;
        int runCount = 0;
        QString message;
    };

    void autoUnindent();
    void showSnippetToolTip(const QPoint& textPoint);
    // Lines selected as whole lines: the widened cursor and the lines' texts.
    QTextCursor widenedSelection(QStringList* lines) const;
    void replaceLines(QTextCursor widened, const QStringList& lines);
    BlockUserDataMsg* blockData(const QTextBlock& block) const;

    LineNumberArea* lineNumberArea;
    QTimer* lineTimer;
    std::atomic<int> pendingUpdates {0};
    std::atomic<int> mCurrentRunLine {0};
    QString mScriptFolder;

    // The run's line states as the runner reports them, waiting for the next tick.
    mutable QMutex mStatusMutex;
    QHash<int, LineRun> mRuns;
    QSet<int> mChangedLines;
    int mLineCount = 1;
    int mPendingCurrentProgress = -1;
    int mPendingDoneLine = 0;
};

// The gutter of the editor.
class LineNumberArea : public QWidget
{
public:
    explicit LineNumberArea(CodeEditor* editor)
        : QWidget(editor)
        , codeEditor(editor)
    { }

    QSize sizeHint() const override { return QSize(codeEditor->lineNumberAreaWidth(), 0); }

protected:
    void paintEvent(QPaintEvent* event) override { codeEditor->lineNumberAreaPaintEvent(event); }

private:
    CodeEditor* codeEditor;
};
