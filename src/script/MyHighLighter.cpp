/*
 * Turns each line of a document into coloured ranges in two passes. The constructor fills one
 * ordered list of patterns, and highlightBlock runs that list over the line, so a later rule
 * repaints what an earlier one coloured. The second pass paints block comments over the result and
 * carries an open comment to the next line through the block state. Lines therefore depend on the
 * one before them.
 */
#include "script/MyHighLighter.h"

#include <QDebug>
#include <QTextDocument>

namespace {

// The first line of a document has previous state -1, which is neither value and so counts as
// outside.
enum CommentState { OutsideComment = 0, InsideComment = 1 };

QTextCharFormat charFormat(const QColor& colour, int weight = QFont::Normal, bool italic = false)
{
    QTextCharFormat f;
    f.setForeground(colour);
    f.setFontWeight(weight);
    f.setFontItalic(italic);
    return f;
}

} // namespace

const QStringList& MyHighLighter::keywords()
{
    // Each word is pasted unescaped into a pattern, so a new one must contain no pattern
    // characters.
    static const QStringList words = {QStringLiteral("pos"), QStringLiteral("reg"),
        QStringLiteral("str"), QStringLiteral("click"), QStringLiteral("dclick"),
        QStringLiteral("find"), QStringLiteral("if"), QStringLiteral("else"),
        QStringLiteral("return"), QStringLiteral("while"), QStringLiteral("continue"),
        QStringLiteral("break"), QStringLiteral("print"), QStringLiteral("def"),
        QStringLiteral("msleep"), QStringLiteral("keycode"), QStringLiteral("input"),
        QStringLiteral("exit"), QStringLiteral("press"), QStringLiteral("move"),
        QStringLiteral("release"), QStringLiteral("wheel")};
    return words;
}

MyHighLighter::MyHighLighter(QTextDocument* parent)
    : QSyntaxHighlighter(parent)
    , mCommentStart(QStringLiteral("/\\*"))
    , mCommentEnd(QStringLiteral("\\*/"))
    , mKeywordFormat(charFormat(Qt::darkBlue, QFont::Bold))
    , mClassFormat(charFormat(Qt::darkMagenta, QFont::Bold))
    , mLineCommentFormat(charFormat(Qt::red))
    , mBlockCommentFormat(charFormat(Qt::red))
    , mQuotationFormat(charFormat(Qt::darkGreen))
    , mFunctionFormat(charFormat(Qt::blue, QFont::Normal, true))
{
    mRules.append({QRegExp(QStringLiteral("\\bQ[A-Za-z]+\\b")), mClassFormat});
    mRules.append({QRegExp(QStringLiteral("\"[^\"]*\"")), mQuotationFormat});
    // The lookahead keeps the bracket out of the match: "foo(" colours three characters. Keywords
    // follow this rule, so "click(" ends up in the keyword format.
    mRules.append({QRegExp(QStringLiteral("\\b[A-Za-z0-9_]+(?=\\()")), mFunctionFormat});
    for (const QString& word : keywords())
        mRules.append({QRegExp(QStringLiteral("\\b%1\\b").arg(word)), mKeywordFormat});
    mRules.append({QRegExp(QStringLiteral("//[^\n]*")), mLineCommentFormat});
}

MyHighLighter::~MyHighLighter()
{
    qInfo("Destruct MyHighLighter");
}

void MyHighLighter::highlightBlock(const QString& text)
{
    for (Rule& rule : mRules) {
        int index = rule.pattern.indexIn(text);
        while (index >= 0) {
            const int length = rule.pattern.matchedLength();
            setFormat(index, length, rule.format);
            // An empty match would never move on.
            index = rule.pattern.indexIn(text, index + qMax(length, 1));
        }
    }

    setCurrentBlockState(OutsideComment);
    int start = previousBlockState() == InsideComment ? 0 : mCommentStart.indexIn(text);
    while (start >= 0) {
        const int end = mCommentEnd.indexIn(text, start);
        int length;
        if (end < 0) {
            setCurrentBlockState(InsideComment);
            length = text.length() - start;
        } else {
            length = end - start + mCommentEnd.matchedLength();
        }
        setFormat(start, length, mBlockCommentFormat);
        start = mCommentStart.indexIn(text, start + length);
    }
}
