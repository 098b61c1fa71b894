#pragma once

#include <QRegExp>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QVector>

class QTextDocument;

// Colours script text in the editor and the viewer: a fixed list of patterns applied to every
// line in order (a later pattern's colour wins where two overlap), then block comments, which
// may span lines and override everything. Each line's stored state says whether it ends inside a
// block comment (1) or not (0); the editor keeps its run states elsewhere.
class MyHighLighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit MyHighLighter(QTextDocument* parent);
    ~MyHighLighter() override;

    // The words shown as keywords, in the order their patterns are applied.
    static const QStringList& keywords();

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Rule
    {
        QRegExp pattern;
        QTextCharFormat format;
    };

    QVector<Rule> mRules;
    QRegExp mCommentStart;
    QRegExp mCommentEnd;
    QTextCharFormat mKeywordFormat;
    QTextCharFormat mClassFormat;
    QTextCharFormat mLineCommentFormat;
    QTextCharFormat mBlockCommentFormat;
    QTextCharFormat mQuotationFormat;
    QTextCharFormat mFunctionFormat;
};
