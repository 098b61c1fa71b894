/*
 * Types, clicks and hovers on shown widgets, then reads back the text, the cursor, the highlight
 * formats, the emitted signals and grabbed pixels. The snippet files are made once in a temporary
 * folder and shared, while the editor is built anew for each test. Line states reach the editor
 * asynchronously, so tests report a state, wait for it with QTRY_COMPARE and only then check what
 * depends on it. Log messages are announced with ignoreMessage before the call that causes them,
 * and a test fails if an announced message does not come.
 */
#include "VxTest.h"
#include "core/Settings.h"
#include "script/CodeEditor.h"
#include "script/CodeViewer.h"
#include "script/ImageUtils.h"
#include "script/MyHighLighter.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QHelpEvent>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <thread>

// The script editor, the viewer and the highlighter, driven as widgets.

namespace {

// fromRgb ignores the alpha of the given value, so the picture is opaque and its pixels compare
// equal to plain QColor(r, g, b) values.
QImage flat(const QSize& size, QRgb colour)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgb(colour));
    return image;
}

// The format the highlighter gave one character.
QTextCharFormat formatAt(QTextDocument* doc, int line, int column)
{
    // A syntax highlighter puts its formats in the block's layout and not in the document's
    // character formats, so they are looked up there. A column outside the ranges gets an empty
    // format, which kindOf() calls "plain".
    const QTextBlock block = doc->findBlockByNumber(line);
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (column >= range.start && column < range.start + range.length)
            return range.format;
    }
    return QTextCharFormat();
}

// Turns a format into a word that the test tables can hold, going by colour, weight and slant. A
// combination that fits no kind comes back with its colour name, so that a failed comparison shows
// what was found.
QString kindOf(const QTextCharFormat& f)
{
    if (!f.hasProperty(QTextFormat::ForegroundBrush))
        return QStringLiteral("plain");
    const QColor colour = f.foreground().color();
    const bool bold = f.fontWeight() == QFont::Bold;
    if (colour == QColor(Qt::darkBlue) && bold && !f.fontItalic())
        return QStringLiteral("keyword");
    if (colour == QColor(Qt::darkMagenta) && bold)
        return QStringLiteral("class");
    if (colour == QColor(Qt::red) && !bold)
        return QStringLiteral("comment");
    if (colour == QColor(Qt::darkGreen))
        return QStringLiteral("quotation");
    if (colour == QColor(Qt::blue) && f.fontItalic())
        return QStringLiteral("function");
    return QStringLiteral("other ") + colour.name();
}

// The text position where `column` of `line` is drawn, in viewport coordinates.
QPoint pointOf(CodeEditor* editor, int line, int column)
{
    QTextCursor cursor(editor->document()->findBlockByNumber(line));
    cursor.setPosition(cursor.block().position() + column);
    // The cursor rectangle marks the gap in front of the column; two pixels to the right lie
    // within the character itself, so a click or a hover there hits that column and not the one
    // before.
    return editor->cursorRect(cursor).center() + QPoint(2, 0);
}

// Both messages are logged as warnings around the clearing, so each call has to announce the pair
// anew.
void clearStatuses(CodeEditor* editor)
{
    QTest::ignoreMessage(QtWarningMsg, "clearErrorLineRecord+++");
    QTest::ignoreMessage(QtWarningMsg, "clearErrorLineRecord---");
    editor->clearErrorLineRecord();
}

} // namespace

// QTest calls initTestCase once, but init and cleanup around each test function and each row of
// its data table. Text, cursor and line states therefore never carry over from one row to the
// next; the files in the temporary folder do.
class TestCodeEditor : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<CodeEditor> editor;

    // The script folder is one level below the temporary folder, so a path with ".." still has
    // somewhere to point to.
    QString folder() const { return dir.filePath(QStringLiteral("script")); }

    void setText(const QString& text)
    {
        editor->setPlainText(text);
        // setPlainText leaves the cursor at the start. The tests that type a key need it behind
        // the last character, and those that start elsewhere move it themselves.
        editor->moveCursor(QTextCursor::End);
    }

private slots:
    void initTestCase()
    {
        vxtest::dropPlatformHints();
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(folder() + "/res"));
        // A 100 x 80 still with its region (10, 20, 30 x 40) and click point (25, 40).
        QVERIFY(ImageUtils::saveSnippet(flat(QSize(100, 80), qRgb(0, 0, 255)),
            folder() + "/res/a.png", QRect(10, 20, 30, 40), QPoint(25, 40)));
        // Saved as an ordinary picture without a region or a click point: a file that exists and
        // loads but is no snippet, which the preview and the viewer have to turn down.
        QVERIFY(flat(QSize(10, 10), qRgb(1, 2, 3)).save(folder() + "/res/plain.png"));
    }

    void cleanupTestCase() { vxtest::keepPlatformHints(); }

    void init()
    {
        editor = std::make_unique<CodeEditor>();
        editor->resize(600, 400);
        editor->setEditable(1);
        editor->setScriptFolder(folder());
        editor->show();
        // Cursor rectangles, mouse positions and grabbed pixels depend on the final layout, so no
        // test begins before the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    }

    void cleanup()
    {
        // The message comes from the destructor, so it is announced just before the reset.
        QTest::ignoreMessage(QtInfoMsg, "virtual CodeEditor::~CodeEditor()");
        editor.reset();
        // The setting outlives the editor. Switched back here, it cannot make a later test's
        // cursor jump when a row that turned it on fails halfway.
        Settings::setValue(Settings::Key::CodeJump, false);
    }

    void highlighting_data()
    {
        // Each row names one column of a one-line text, counted from 0, and the kind expected
        // there. In the row with // inside a string, column 14 is the y behind the closing quote,
        // so the comment runs on past the string. In the row for the escaped quote, column 8 is
        // the b right after it and already plain, while column 5 is the a before it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("kind");
        QTest::newRow("a keyword called is a keyword") << "click(pos(0.5, 0.5));" << 0 << "keyword";
        QTest::newRow("a name called") << "foo(1);" << 0 << "function";
        QTest::newRow("a blank before the bracket") << "foo (1);" << 0 << "plain";
        QTest::newRow("sqrt is no keyword") << "sqrt(4)" << 1 << "function";
        QTest::newRow("str is") << "x = str;" << 4 << "keyword";
        QTest::newRow("a word beginning with Q") << "Quit = 1;" << 1 << "class";
        QTest::newRow("a string") << "print(\"abc\");" << 7 << "quotation";
        QTest::newRow("a keyword inside a string") << "print(\"a if b\");" << 9 << "keyword";
        QTest::newRow("// inside a string") << "x = \"a // b\"; y = 1;" << 14 << "comment";
        QTest::newRow("an escaped quote ends the string") << "s = \"a\\\"b c\";" << 8 << "plain";
        QTest::newRow("before the escaped quote") << "s = \"a\\\"b c\";" << 5 << "quotation";
        QTest::newRow("/*/ opens and closes") << "/*/ x" << 4 << "plain";
        QTest::newRow("a line comment") << "a; // b" << 6 << "comment";
    }

    void highlighting()
    {
        QFETCH(QString, text);
        QFETCH(int, column);
        QFETCH(QString, kind);
        QTextDocument doc;
        MyHighLighter highlighter(&doc);
        doc.setPlainText(text);
        // Called directly so that the formats are in place before they are read, without waiting
        // for the event loop.
        highlighter.rehighlight();
        QCOMPARE(kindOf(formatAt(&doc, 0, column)), kind);
        // The highlighter is declared after the document and so is destroyed first, at the end of
        // this scope; the message has to be announced before that.
        QTest::ignoreMessage(QtInfoMsg, "Destruct MyHighLighter");
    }

    // Checks that an open comment is handed from block to block through the user state: 1 for a
    // block that ends inside the comment, 0 for the one that closes it. Column 3 of the third line
    // is the closing slash and still counts as comment, column 5 is the e behind it.
    void blockCommentsSpanLines()
    {
        QTextDocument doc;
        MyHighLighter highlighter(&doc);
        doc.setPlainText(QStringLiteral("a /* b\nc = 1;\nd */ e\nf"));
        highlighter.rehighlight();
        QCOMPARE(kindOf(formatAt(&doc, 0, 0)), QStringLiteral("plain"));
        QCOMPARE(kindOf(formatAt(&doc, 0, 5)), QStringLiteral("comment"));
        QCOMPARE(kindOf(formatAt(&doc, 1, 0)), QStringLiteral("comment"));
        QCOMPARE(kindOf(formatAt(&doc, 2, 3)), QStringLiteral("comment"));
        QCOMPARE(kindOf(formatAt(&doc, 2, 5)), QStringLiteral("plain"));
        QCOMPARE(kindOf(formatAt(&doc, 3, 0)), QStringLiteral("plain"));
        QCOMPARE(doc.findBlockByNumber(1).userState(), 1);
        QCOMPARE(doc.findBlockByNumber(2).userState(), 0);
        QTest::ignoreMessage(QtInfoMsg, "Destruct MyHighLighter");
    }

    void gutterGrowsWithTheTenthLine()
    {
        // The expected width is a fixed 21 pixels plus the width of a 9 for each digit of the line
        // count, so nine lines need one digit and ten need two. Measuring with the editor's own
        // font keeps the test independent of the platform's font.
        const int nine = QFontMetrics(editor->font()).horizontalAdvance(QLatin1Char('9'));
        setText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
        QCOMPARE(editor->lineNumberAreaWidth(), 21 + nine);
        setText(editor->toPlainText() + QStringLiteral("\n10"));
        QCOMPARE(editor->lineNumberAreaWidth(), 21 + 2 * nine);
    }

    // Nested evaluations keep a line blue until the outermost ends; an error sticks; a line
    // that does not exist and an unknown state change nothing; the total never goes back.
    void lineStatuses()
    {
        setText(QStringLiteral("a;\nb;\nc;\nd;"));
        clearStatuses(editor.get());
        QSignalSpy current(editor.get(), &CodeEditor::emitUpdateCurrentProgress);
        QSignalSpy total(editor.get(), &CodeEditor::emitUpdateTotalProgress);

        // State 1 opens an evaluation of the line and 2 ends one. Two openings against one end
        // leave the line at 1 with its progress at 0; the second end brings 2 and 100.
        editor->updateLineStatusMsg(2, 1, nullptr);
        editor->updateLineStatusMsg(2, 1, nullptr);
        editor->updateLineStatusMsg(2, 2, nullptr);
        QTRY_COMPARE(editor->lineStatus(2), 1);
        QCOMPARE(current.last().first().toInt(), 0);
        editor->updateLineStatusMsg(2, 2, nullptr);
        QTRY_COMPARE(editor->lineStatus(2), 2);
        QCOMPARE(current.last().first().toInt(), 100);
        QCOMPARE(total.last().first().toInt(), 50);

        editor->updateLineStatusMsg(3, 3, "division by zero");
        editor->updateLineStatusMsg(3, 1, nullptr);
        editor->updateLineStatusMsg(3, 2, nullptr);
        editor->updateLineStatusMsg(9, 3, "no such line");
        editor->updateLineStatusMsg(1, 7, nullptr);
        editor->updateLineStatusMsg(1, 1, nullptr);
        editor->updateLineStatusMsg(1, 2, nullptr);
        QTRY_COMPARE(editor->lineStatus(1), 2);
        QCOMPARE(editor->lineStatus(3), 3);
        QCOMPARE(editor->lineMessage(3), QStringLiteral("division by zero"));
        // Line 1 finished later, but below line 2: its share is offered, the bar keeps 50.
        QCOMPARE(total.last().first().toInt(), 25);

        // Clearing has to reach the line with the error too, its message included.
        clearStatuses(editor.get());
        for (int line = 1; line <= 4; ++line) {
            QCOMPARE(editor->lineStatus(line), 0);
            QCOMPARE(editor->lineMessage(line), QString());
        }
    }

    // However fast the runner's thread reports, the GUI thread repaints once per tick and shows
    // the last state of each line.
    void statusStormIsCoalesced()
    {
        setText(QStringLiteral("while (1) {\n  x = x + 1;\n}"));
        clearStatuses(editor.get());
        QSignalSpy repaints(editor.get(), &CodeEditor::triggerRepaintLineArea);
        // One debug line per report: too many to print here.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        std::thread runner([this] {
            for (int i = 0; i < 200000; ++i) {
                editor->updateLineStatus(2, 1, QString());
                editor->updateLineStatus(2, 2, QString());
            }
            editor->updateLineStatus(1, 1, QString());
        });
        // While it waits here the GUI thread handles no events, so all reports are in before the
        // first update can be shown. The event loop runs again inside the QTRY_COMPARE below.
        runner.join();
        QLoggingCategory::setFilterRules(QString());
        QTRY_COMPARE(editor->lineStatus(1), 1);
        QCOMPARE(editor->lineStatus(2), 2);
        // 400001 reports may cause two repaints at most; the number is printed when there are
        // more.
        QVERIFY2(repaints.size() <= 2, qPrintable(QString::number(repaints.size())));
    }

    void followsTheRunningLineWhenAsked_data()
    {
        QTest::addColumn<bool>("jump");
        QTest::newRow("code_jump on") << true;
        QTest::newRow("code_jump off") << false;
    }

    void followsTheRunningLineWhenAsked()
    {
        QFETCH(bool, jump);
        Settings::setValue(Settings::Key::CodeJump, jump);
        setText(QStringLiteral("a;\nb;\nc;\nd;"));
        editor->moveCursor(QTextCursor::Start);
        clearStatuses(editor.get());
        if (jump)
            QTest::ignoreMessage(QtInfoMsg, "updateVerticalCursor to 3");
        editor->updateLineStatusMsg(3, 1, nullptr);
        QTRY_COMPARE(editor->lineStatus(3), 1);
        if (jump)
            QTRY_COMPARE(editor->textCursor().blockNumber(), 2);
        else
            QCOMPARE(editor->textCursor().blockNumber(), 0);
    }

    // The error text stands at the end of a red line when the line, the text and 50 pixels fit.
    void errorTextOnRedLines()
    {
        setText(QStringLiteral("a;\nb;"));
        clearStatuses(editor.get());
        editor->updateLineStatusMsg(1, 3, "undefined variable");
        QTRY_COMPARE(editor->lineStatus(1), 3);
        // Counts strongly red pixels in the right half of the first line. The code "a;" stands at
        // the far left, so red found there comes from the error text, and the thresholds leave out
        // a pale background. The picture and the line's rectangle are taken anew on each call, so
        // it can be used again after a resize.
        const auto redPixels = [this] {
            const QImage shot = editor->viewport()->grab().toImage();
            const QRect line = editor->cursorRect(QTextCursor(editor->document()->firstBlock()));
            int red = 0;
            for (int y = line.top(); y <= line.bottom(); ++y)
                for (int x = shot.width() / 2; x < shot.width(); ++x)
                    red += shot.pixelColor(x, y).red() > 200 && shot.pixelColor(x, y).green() < 80
                        && shot.pixelColor(x, y).blue() < 80;
            return red;
        };
        QVERIFY(redPixels() > 0);
        // At 120 pixels the line, the message and the margin no longer fit together, so the text
        // has to be left out altogether and not cut off.
        editor->resize(120, 400);
        QCOMPARE(redPixels(), 0);
    }

    void currentLineBandWhileEditable()
    {
        setText(QStringLiteral("a;\nb;"));
        // The band is the only extra selection while the editor is editable, and it has to go when
        // editing is switched off.
        QCOMPARE(editor->extraSelections().size(), 1);
        QCOMPARE(editor->extraSelections().first().format.background().color(),
            QColor(0xff, 0xff, 0x99));
        editor->setEditable(0);
        QVERIFY(editor->isReadOnly());
        QVERIFY(editor->extraSelections().isEmpty());
        // A read-only editor takes no Enter, and indents nothing.
        QTest::keyClick(editor.get(), Qt::Key_Return);
        QCOMPARE(editor->toPlainText(), QStringLiteral("a;\nb;"));
        // Another number than 0 also means read-only: only 1 is shown here to allow editing.
        editor->setEditable(5);
        QVERIFY(editor->isReadOnly());
    }

    void enterIndents_data()
    {
        // One step is four blanks, counted from the line that decides: "  while (1) {" has two, so
        // the new line gets six. The statement under a brace-less header closes that step, and the
        // next line starts at the header's column. The row "ifx" shows that a line counts as a
        // header by its first letters alone.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("after a brace-less header") << "if (x)"
                                                   << "if (x)\n    ";
        QTest::newRow("after an opening brace") << "  while (1) {"
                                                << "  while (1) {\n      ";
        QTest::newRow("back after the header's statement") << "if (x)\n    click();"
                                                           << "if (x)\n    click();\n";
        QTest::newRow("keeps the indentation") << "    a;"
                                               << "    a;\n    ";
        QTest::newRow("a plain prefix test") << "ifx"
                                             << "ifx\n    ";
        QTest::newRow("blank lines are skipped") << "if (x) {\n   "
                                                 << "if (x) {\n   \n    ";
    }

    void enterIndents()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        setText(before);
        // The cursor stands at the end of the text, so Enter opens a new last line and the
        // indentation is all that follows it.
        QTest::keyClick(editor.get(), Qt::Key_Return);
        QCOMPARE(editor->toPlainText(), after);
    }

    void closingBraceUnindents_data()
    {
        // The brace moves only when nothing but blanks stands before it, and then to the column of
        // the opening line: eight blanks become four. With text in the line, or without an opening
        // line, it is typed where the cursor is.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("to the opening line") << "    while (1) {\n        a;\n        "
                                             << "    while (1) {\n        a;\n    }";
        QTest::newRow("a line with text stays") << "if (x) {\n    a"
                                                << "if (x) {\n    a}";
        QTest::newRow("no opening line") << "a;\n    "
                                         << "a;\n    }";
    }

    void closingBraceUnindents()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        setText(before);
        QTest::keyClick(editor.get(), Qt::Key_BraceRight, Qt::NoModifier);
        QCOMPARE(editor->toPlainText(), after);
    }

    void indentSelection_data()
    {
        // Equal positions mean a bare cursor. In "  word    other" the run of four lies between
        // the words, so that one goes and the two leading blanks stay. For several lines the
        // positions run over the whole text: 2 to 12 in the last row reaches from the first line's
        // blanks into those of the third, and afterwards the selection covers these lines in full.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selectFrom");
        QTest::addColumn<int>("selectTo");
        QTest::addColumn<bool>("indent");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("selected");
        QTest::newRow("tab at the cursor") << "ab" << 1 << 1 << true << "a    b"
                                           << "";
        QTest::newRow("shift+tab takes the first run of four blanks")
            << "  word    other" << 3 << 3 << false << "  wordother"
            << "";
        QTest::newRow("shift+tab without a run takes the leading blanks and tabs")
            << " \t a" << 4 << 4 << false << "a"
            << "";
        QTest::newRow("shift+tab leaves an unindented line")
            << "a    b" << 0 << 0 << false << "a    b"
            << "";
        QTest::newRow("tab on lines") << "a\nb\nc" << 1 << 3 << true << "    a\n    b\nc"
                                      << "    a\u2029    b";
        QTest::newRow("shift+tab on lines")
            << "    a\nb\n      c" << 2 << 12 << false << "a\nb\n  c"
            << "a\u2029b\u2029  c";
    }

    void indentSelection()
    {
        QFETCH(QString, text);
        QFETCH(int, selectFrom);
        QFETCH(int, selectTo);
        QFETCH(bool, indent);
        QFETCH(QString, after);
        QFETCH(QString, selected);
        setText(text);
        QTextCursor cursor(editor->document());
        cursor.setPosition(selectFrom);
        // KeepAnchor stretches the selection from the first position to the second. The selected
        // text is compared with U+2029 between lines, since QTextCursor returns that character in
        // place of a newline.
        cursor.setPosition(selectTo, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        editor->indentSelection(indent);
        QCOMPARE(editor->toPlainText(), after);
        QCOMPARE(editor->textCursor().selectedText(), selected);
    }

    void toggleComment()
    {
        // One line without slashes is enough to comment all of them, so the first line gets a
        // second pair. The next call finds each line commented and takes one pair off, which
        // restores the text exactly.
        setText(QStringLiteral("//a\nb\n  //c"));
        editor->selectAll();
        editor->toggleComment();
        QCOMPARE(editor->toPlainText(), QStringLiteral("////a\n//b\n//  //c"));
        editor->toggleComment();
        QCOMPARE(editor->toPlainText(), QStringLiteral("//a\nb\n  //c"));
        // The selection has to survive each call, or this second round would touch a single line
        // only.
        editor->toggleComment();
        editor->toggleComment();
        QCOMPARE(editor->toPlainText(), QStringLiteral("//a\nb\n  //c"));

        // Without a selection: the cursor's line, and the cursor goes to its start.
        QTextCursor cursor(editor->document()->findBlockByNumber(2));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor->setTextCursor(cursor);
        editor->toggleComment();
        QCOMPARE(editor->toPlainText(), QStringLiteral("//a\nb\n  c"));
        QCOMPARE(editor->textCursor().positionInBlock(), 0);
        // New slashes go to column 0 although the removed ones stood behind the indentation, so
        // here the second toggle does not restore "  //c".
        editor->toggleComment();
        QCOMPARE(editor->toPlainText(), QStringLiteral("//a\nb\n//  c"));
    }

    void findWrapsAround()
    {
        setText(QStringLiteral("Click a;\nb;\nclick c;"));
        editor->moveCursor(QTextCursor::Start);
        // The search ignores case and goes on from the current match: first the word at 0, then
        // the one in block 2, then back to the start. The debug message shows that the last step
        // really wrapped.
        QVERIFY(editor->findText(QStringLiteral("CLICK"), true));
        QCOMPARE(editor->textCursor().selectionStart(), 0);
        QVERIFY(editor->findText(QStringLiteral("click"), true));
        QCOMPARE(editor->textCursor().blockNumber(), 2);
        QTest::ignoreMessage(QtDebugMsg, "Move to start");
        QVERIFY(editor->findText(QStringLiteral("click"), true));
        QCOMPARE(editor->textCursor().selectionStart(), 0);

        editor->moveCursor(QTextCursor::Start);
        QTest::ignoreMessage(QtDebugMsg, "Move to End");
        QVERIFY(editor->findText(QStringLiteral("click"), false));
        QCOMPARE(editor->textCursor().blockNumber(), 2);

        // A search without a result must leave cursor and selection as they were.
        const QTextCursor before = editor->textCursor();
        QTest::ignoreMessage(QtDebugMsg, "findCursor still null, find nothing");
        QVERIFY(!editor->findText(QStringLiteral("missing"), true));
        QCOMPARE(editor->textCursor(), before);

        QVERIFY(editor->containsText(QStringLiteral("CLICK C")));
        QVERIFY(!editor->containsText(QStringLiteral("d;")));
    }

    // The quoted path under the pointer, or the line's last one; either separator; nothing
    // outside the script's folder and nothing that is not a file.
    void snippetPathUnderThePointer_data()
    {
        // Column 12 in the rows with two paths lies inside the first one, column 1 outside both.
        // From there the last path counts even if its file is missing, with no fallback to the
        // first. The row that starts with ".." is refused although it would lead back to an
        // existing file in the folder.
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("expected");
        QTest::newRow("on the path") << "click(\"res/a.png\");" << 8 << "res/a.png";
        QTest::newRow("outside the quotes: the last")
            << "click(\"res/a.png\");" << 1 << "res/a.png";
        QTest::newRow("written with backslashes") << "click(\"res\\a.png\");" << 8 << "res/a.png";
        QTest::newRow("the one under the pointer")
            << "if (find(\"res/a.png\")) click(\"res/x.png\");" << 12 << "res/a.png";
        QTest::newRow("the last is missing")
            << "if (find(\"res/a.png\")) click(\"res/x.png\");" << 1 << "";
        QTest::newRow("above the folder") << "click(\"../script/res/a.png\");" << 20 << "";
        QTest::newRow("an odd quote") << "click(\"res/a.png);" << 12 << "";
        QTest::newRow("a folder") << "click(\"res\");" << 8 << "";
    }

    void snippetPathUnderThePointer()
    {
        QFETCH(QString, line);
        QFETCH(int, column);
        QFETCH(QString, expected);
        setText(line);
        // An expected path is compared as an absolute one with forward slashes; an empty string
        // stands for no snippet.
        const QString full = expected.isEmpty() ? QString() : folder() + "/" + expected;
        QCOMPARE(editor->imagePathAtCursor(pointOf(editor.get(), 0, column)), full);
    }

    void hoverShowsThePreview()
    {
        setText(QStringLiteral("x = 1;\nclick(\"res/a.png\");"));
        const QPoint text = pointOf(editor.get(), 1, 12);
        // The event goes to the editor itself and not to its viewport, so the width of the gutter
        // is added to the viewport position.
        const QPoint inEditor = text + QPoint(editor->lineNumberAreaWidth(), 0);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^scaler: "));
        QHelpEvent hover(QEvent::ToolTip, inEditor, editor->mapToGlobal(inEditor));
        QVERIFY(QCoreApplication::sendEvent(editor.get(), &hover));
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(QToolTip::text().startsWith("<img src='data:image/png;base64, "));

        // A hover over the first line, which holds no quoted path, has to take the preview away
        // again.
        const QPoint away = pointOf(editor.get(), 0, 1) + QPoint(editor->lineNumberAreaWidth(), 0);
        QHelpEvent other(QEvent::ToolTip, away, editor->mapToGlobal(away));
        QCoreApplication::sendEvent(editor.get(), &other);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // The preview is the region with the click point marked, 200 pixels high.
    void snippetPreview()
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^scaler: "));
        const QImage preview = CodeEditor::snippetPreview(folder() + "/res/a.png");
        // The region is 30 x 40; at 200 pixels high the factor is 5, which makes it 150 wide. The
        // whole still of 100 x 80 would come out 250 wide, so the width shows that only the region
        // was taken.
        QCOMPARE(preview.height(), 200);
        QCOMPARE(preview.width(), 150);
        QCOMPARE(preview.pixelColor(5, 5), QColor(0, 0, 255));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^scaler: "));
        QTest::ignoreMessage(QtCriticalMsg, "Information not enough");
        QVERIFY(CodeEditor::snippetPreview(folder() + "/res/plain.png").isNull());
    }

    void middleClickOpensDoubleClickSelects()
    {
        setText(QStringLiteral("x = 1;\nif (find(\"res/a.png\")) click(pos(0.1, 0.2));"));
        QSignalSpy opened(editor.get(), &CodeEditor::emitLoadImage);
        // The middle button and Ctrl with the left button both open the snippet, and the signal
        // carries its full path.
        QTest::mouseClick(editor->viewport(), Qt::MiddleButton, {}, pointOf(editor.get(), 1, 12));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toString(), folder() + "/res/a.png");
        QTest::mouseClick(
            editor->viewport(), Qt::LeftButton, Qt::ControlModifier, pointOf(editor.get(), 1, 12));
        QCOMPARE(opened.size(), 2);
        // A plain click moves the cursor, and opens nothing.
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, pointOf(editor.get(), 1, 12));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(editor->textCursor().blockNumber(), 1);

        // Column 14 is the a of the file name. Ordinary word selection would stop at the slash, so
        // the full path shows that the text between the quotes was selected.
        QTest::mouseDClick(editor->viewport(), Qt::LeftButton, {}, pointOf(editor.get(), 1, 14));
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("res/a.png"));
        // Outside the quotes a double click selects the word.
        QTest::mouseDClick(editor->viewport(), Qt::LeftButton, {}, pointOf(editor.get(), 1, 26));
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("click"));
    }

    // Quoted snippet paths become their pictures, left to right; other strings stay text.
    void viewerDrawsSnippets()
    {
        // A tall region has a display copy: the viewer draws that one.
        QImage tall = flat(QSize(300, 600), qRgb(0, 255, 0));
        QVERIFY(ImageUtils::saveSnippet(
            tall, folder() + "/res/tall.png", QRect(0, 0, 100, 300), QPoint(50, 50)));
        // The copy lies beside the snippet under the same name with ".vxt" added. It is magenta
        // where the original is green, so a single pixel tells which of the two was drawn.
        QVERIFY(ImageUtils::saveSnippet(flat(QSize(150, 300), qRgb(255, 0, 255)),
            folder() + "/res/tall.png.vxt", QRect(0, 0, 50, 150), QPoint(25, 25)));

        CodeViewer viewer;
        viewer.setScriptFolder(folder());
        // Covers both separators, a picture that is no snippet, a string that names no file, and a
        // last quote that is never closed. The two strings in the second line are looked up and
        // reported as invalid, hence the two messages announced below.
        viewer.setPlainText(QStringLiteral("if (find(\"res/a.png\")) click(\"res\\tall.png\");\n"
                                           "print(\"res/plain.png\", \"x\");\n"
                                           "click(\"res/a.png\"); \"res/a.png"));
        QTest::ignoreMessage(
            QtInfoMsg, qPrintable(QStringLiteral("Invalid path %1/res/plain.png").arg(folder())));
        QTest::ignoreMessage(
            QtInfoMsg, qPrintable(QStringLiteral("Invalid path %1/x").arg(folder())));
        viewer.showScript();

        QStringList texts;
        QList<QImage> pictures;
        for (QTextBlock block = viewer.document()->firstBlock(); block.isValid();
             block = block.next()) {
            QString text;
            // An inserted picture is a fragment with an image format whose name is the key of the
            // document's resource. Each one becomes "[img]" in the text, so its place in the line
            // can be compared as a string.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().isImageFormat()) {
                    const QString name = fragment.charFormat().toImageFormat().name();
                    pictures << viewer.document()
                                    ->resource(QTextDocument::ImageResource, QUrl(name))
                                    .value<QImage>();
                    text += QStringLiteral("[img]");
                } else {
                    text += fragment.text();
                }
            }
            texts << text;
        }
        QCOMPARE(texts,
            QStringList({"if (find([img])) click([img]);", "print(\"res/plain.png\", \"x\");",
                "click([img]); \"res/a.png"}));
        QCOMPARE(pictures.size(), 3);
        for (const QImage& picture : qAsConst(pictures))
            QCOMPARE(picture.height(), 64);
        // The region of a.png, 30 x 40, drawn 64 high; the tall one from its display copy.
        QCOMPARE(pictures.at(0).width(), 48);
        QCOMPARE(pictures.at(0).pixelColor(24, 32), QColor(0, 0, 255));
        // 50 x 150 drawn 64 high is about 21 wide, so x = 10 lies in the middle, away from the
        // frame.
        QCOMPARE(pictures.at(1).pixelColor(10, 32), QColor(255, 0, 255));
        // The frame is dashed black along the edge.
        QCOMPARE(pictures.at(0).pixelColor(0, 1), QColor(0, 0, 0));
    }

    // The viewer follows the same width rule as the editor and is read-only without being told to.
    void viewerGutter()
    {
        CodeViewer viewer;
        const int nine = QFontMetrics(viewer.font()).horizontalAdvance(QLatin1Char('9'));
        viewer.setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
        QCOMPARE(viewer.lineNumberAreaWidth(), 21 + nine);
        viewer.setPlainText(viewer.toPlainText() + QStringLiteral("\n10"));
        QCOMPARE(viewer.lineNumberAreaWidth(), 21 + 2 * nine);
        QVERIFY(viewer.isReadOnly());
    }
};

// The moc output is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
VX_TEST_MAIN(TestCodeEditor)
#include "tst_codeeditor.moc"
