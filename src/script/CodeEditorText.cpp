// The editor's text operations: indentation, comments and find.
#include "script/CodeEditor.h"

#include <QDebug>
#include <QRegularExpression>
#include <QTextBlock>

namespace {

// Its length is also the step that autoIndent adds or takes, so a change here moves Tab, Shift+Tab
// and automatic indenting together.
const QString kIndent = QStringLiteral("    ");
const QString kComment = QStringLiteral("//");

// Blanks before the first other character; a tab ends the count.
int leadingSpaces(const QString& line)
{
    int n = 0;
    while (n < line.size() && line.at(n) == QLatin1Char(' '))
        ++n;
    return n;
}

bool isBlank(const QString& line)
{
    return line.trimmed().isEmpty();
}

// Only a surplus counts: "if (a) {" opens a block, "if (a) { b(); }" does not.
bool opensBlock(const QString& line)
{
    return line.contains(QLatin1Char('{')) && line.count(QLatin1Char('{')) > line.count('}');
}

// A header whose statement follows on the next line without braces. A plain prefix test, as a
// quick look at the line gives it.
bool isBraceLessHeader(const QString& line)
{
    const QString text = line.trimmed();
    return !text.endsWith(QLatin1Char(';'))
        && (text.startsWith(QLatin1String("if")) || text.startsWith(QLatin1String("else"))
            || text.startsWith(QLatin1String("while")));
}

bool startsIndented(const QString& line)
{
    return line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'));
}

// Shift+Tab on one line: the first run of four blanks goes, or else all leading blanks and tabs.
QString unindented(const QString& line)
{
    // Text at column 0 has nothing to give back, and the search below would otherwise find the
    // four blanks in the middle of "a    b".
    if (!startsIndented(line))
        return line;
    const int run = line.indexOf(kIndent);
    if (run >= 0)
        return line.left(run) + line.mid(run + kIndent.size());
    int k = 0;
    while (k < line.size() && (line.at(k) == QLatin1Char(' ') || line.at(k) == QLatin1Char('\t')))
        ++k;
    return line.mid(k);
}

// The pattern is anchored and lets only blanks and tabs stand before the slashes, so "go(); // x"
// is not a commented line. It is built once, on the first call.
const QRegularExpression& commentedLine()
{
    static const QRegularExpression pattern(QStringLiteral("^[ \\t]*//"));
    return pattern;
}

// Takes out the first "//" and keeps what stands on both sides. Callers test the line against
// commentedLine first, because this function alone would also cut the slashes of a trailing
// comment.
QString uncommented(const QString& line)
{
    const int at = line.indexOf(kComment);
    return at < 0 ? line : line.left(at) + line.mid(at + kComment.size());
}

} // namespace

// Inserts blanks at the start of the cursor's line, as many as the nearest non-blank line above
// calls for. Blanks already there are neither counted nor removed, so a second call indents the
// line further.
void CodeEditor::autoIndent()
{
    QTextCursor cursor = textCursor();
    const QTextBlock current = cursor.block();
    QTextBlock reference = current;
    if (current.blockNumber() > 0) {
        reference = current.previous();
        // Blank lines say nothing about depth and are passed over. The walk stops at the first
        // block even if that one is blank, so the reference stays valid.
        while (isBlank(reference.text()) && reference.blockNumber() > 0)
            reference = reference.previous();
    }
    const QString refText = reference.text();
    int n = leadingSpaces(refText);
    // Tested first, so that a lone "{" below "if (a)" gives one level more instead of one less for
    // following a header.
    if (isBraceLessHeader(refText) || opensBlock(refText)) {
        n += kIndent.size();
    } else if (reference.blockNumber() > 0) {
        // The reference line was the single statement of a header without braces, and its extra
        // level ends with it: after "    if (a)" and "        go();" the count goes from 8 to 4.
        const QString above = reference.previous().text();
        if (isBraceLessHeader(above) && !opensBlock(above))
            n -= kIndent.size();
    }
    cursor.movePosition(QTextCursor::StartOfBlock);
    if (n > 0)
        cursor.insertText(QString(n, QLatin1Char(' ')));
    setTextCursor(cursor);
}

// Brings a blank line back to the depth of the nearest line above that opens a block. A line with
// text on it is left alone, and so is one with no such line above.
void CodeEditor::autoUnindent()
{
    QTextCursor cursor = textCursor();
    const QTextBlock current = cursor.block();
    if (!isBlank(current.text()))
        return;
    QTextBlock opening = current.previous();
    while (opening.isValid() && (isBlank(opening.text()) || !opensBlock(opening.text())))
        opening = opening.previous();
    if (!opening.isValid())
        return;
    qInfo("pre: %s", qUtf8Printable(opening.text()));
    const int target = leadingSpaces(opening.text());
    cursor.movePosition(QTextCursor::EndOfBlock);
    // Zero or negative when the line is no deeper than the opening one, and then nothing is
    // deleted. With 8 blanks against 4 the loop runs four times.
    const int count = leadingSpaces(current.text()) - target;
    for (int i = 0; i < count; ++i) {
        qInfo("delete char, size: %d", int(cursor.block().text().size()));
        cursor.deletePreviousChar();
    }
    setTextCursor(cursor);
}

// Returns the selection stretched to whole lines and puts their texts into `lines`, which must not
// be null. The editor's own cursor does not move. A selection that ends at the very start of a
// line takes that line in too.
QTextCursor CodeEditor::widenedSelection(QStringList* lines) const
{
    const QTextCursor cursor = textCursor();
    QTextCursor widened(document());
    widened.setPosition(cursor.selectionStart());
    widened.movePosition(QTextCursor::StartOfBlock);
    const int start = widened.position();
    widened.setPosition(cursor.selectionEnd());
    widened.movePosition(QTextCursor::EndOfBlock);
    const int end = widened.position();
    widened.setPosition(start);
    widened.setPosition(end, QTextCursor::KeepAnchor);
    QString text = widened.selectedText();
    // selectedText separates blocks with U+2029, so without this the split would return a single
    // line however many are selected.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    *lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines->size(); ++i)
        qDebug("textList [%d]: %s", i, qUtf8Printable(lines->at(i)));
    return widened;
}

// Puts the edited lines in the place of the selection made by widenedSelection and selects them
// again, so the same command can be repeated on them.
void CodeEditor::replaceLines(QTextCursor widened, const QStringList& lines)
{
    const int start = widened.selectionStart();
    const QString text = lines.join(QLatin1Char('\n'));
    widened.insertText(text);
    // After insertText nothing is selected. A newline takes one position in the document, like any
    // other character here, so the joined length leads to the end.
    widened.setPosition(start);
    widened.setPosition(start + text.size(), QTextCursor::KeepAnchor);
    setTextCursor(widened);
}

// Several lines are shifted as a block. A selection within one line falls through to the code
// below, where Tab replaces the selected text with four blanks and Shift+Tab shifts the whole line
// and leaves the cursor at its start.
void CodeEditor::indentSelection(bool indent)
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        QStringList lines;
        const QTextCursor widened = widenedSelection(&lines);
        if (lines.size() > 1) {
            setTextCursor(widened);
            for (QString& line : lines)
                line = indent ? kIndent + line : unindented(line);
            replaceLines(widened, lines);
            return;
        }
    }
    if (indent) {
        cursor.insertText(kIndent);
        setTextCursor(cursor);
        return;
    }
    const QString line = cursor.block().text();
    if (startsIndented(line)) {
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(unindented(line));
    }
    cursor.movePosition(QTextCursor::StartOfBlock);
    setTextCursor(cursor);
}

// With a selection, the slashes go only if every line has them; otherwise each line gets a pair at
// column 0, commented ones included. So "// a" and "b" become "//// a" and "//b", and the next
// call restores both. A blank line counts as uncommented.
void CodeEditor::toggleComment()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        QStringList lines;
        const QTextCursor widened = widenedSelection(&lines);
        setTextCursor(widened);
        bool allCommented = true;
        for (const QString& line : qAsConst(lines))
            allCommented = allCommented && commentedLine().match(line).hasMatch();
        for (QString& line : lines)
            line = allCommented ? uncommented(line) : kComment + line;
        replaceLines(widened, lines);
        return;
    }
    const QString line = cursor.block().text();
    cursor.movePosition(QTextCursor::StartOfBlock);
    if (commentedLine().match(line).hasMatch()) {
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(uncommented(line));
    } else {
        cursor.insertText(kComment);
    }
    cursor.movePosition(QTextCursor::StartOfBlock);
    setTextCursor(cursor);
}

// Selects the next match, and goes round the end of the document once when there is none ahead.
// Case is ignored, as no flag asks for it.
bool CodeEditor::findText(const QString& text, bool forward)
{
    const QTextDocument::FindFlags flags
        = forward ? QTextDocument::FindFlags() : QTextDocument::FindBackward;
    // The search starts behind the current selection, or before it when going backward, so
    // repeated calls step from match to match.
    QTextCursor found = document()->find(text, textCursor(), flags);
    if (found.isNull()) {
        if (forward) {
            qDebug("Move to start");
            found = document()->find(text, 0, flags);
        } else {
            qDebug("Move to End");
            QTextCursor end(document());
            end.movePosition(QTextCursor::End);
            found = document()->find(text, end, flags);
        }
    }
    if (found.isNull()) {
        qDebug("findCursor still null, find nothing");
        return false;
    }
    setTextCursor(found);
    return true;
}

// Ignores case just as findText does, but leaves the cursor where it is.
bool CodeEditor::containsText(const QString& text) const
{
    return !document()->find(text, 0).isNull();
}
