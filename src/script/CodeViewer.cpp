/*
 * Shows a script in which quoted snippet paths give way to small pictures, with line numbers
 * painted in a strip at the left. showScript walks the document block by block and replaces the
 * paths that resolve to a snippet in the script folder. It takes each picture from getDrawRegion,
 * which loads the image and has drawPosition cut out and frame the region. The gutter is a child
 * widget whose painting the viewer does, and scrolling, text changes and cursor moves make it
 * repaint. The text and the script folder must be set before showScript runs.
 */
#include "script/CodeViewer.h"

#include "core/Pictures.h"
#include "script/ImageUtils.h"
#include "script/SnippetFile.h"
#include "script/SnippetText.h"

#include <QAbstractTextDocumentLayout>
#include <QDebug>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace {

constexpr int kGutterPadding = 21;
constexpr int kPictureHeight = 64;
const QColor kCurrentLineColour(90, 255, 30);
const QColor kLineColour(120, 120, 120);

} // namespace

CodeViewer::CodeViewer(QWidget* parent)
    : QTextEdit(parent)
    , lineNumberArea(new ViewerLineNumberArea(this))
{
    connect(document(), &QTextDocument::blockCountChanged, this,
        &CodeViewer::updateLineNumberAreaWidth);
    // The gutter is a widget of its own and does not scroll with the text, so it has to be
    // repainted whenever the text moves under it.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
        QOverload<int>::of(&CodeViewer::updateLineNumberArea));
    connect(
        this, &QTextEdit::textChanged, this, QOverload<>::of(&CodeViewer::updateLineNumberArea));
    connect(this, &QTextEdit::cursorPositionChanged, this,
        QOverload<>::of(&CodeViewer::updateLineNumberArea));
    setStyleSheet(QStringLiteral("background:#f2f2f3; color:#000000;"));
    setReadOnly(true);
    updateLineNumberAreaWidth(0);
}

// The width follows the digits of the highest line number: 99 lines need two, 100 need three. An
// empty document is counted as one line.
int CodeViewer::lineNumberAreaWidth() const
{
    int digits = 1;
    for (int max = qMax(1, document()->blockCount()); max >= 10; max /= 10)
        ++digits;
    return kGutterPadding + digits * fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

void CodeViewer::updateLineNumberAreaWidth(int)
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void CodeViewer::updateLineNumberArea(const QRectF&)
{
    updateLineNumberArea();
}

void CodeViewer::updateLineNumberArea(int)
{
    updateLineNumberArea();
}

void CodeViewer::updateLineNumberArea()
{
    const QRect contents = contentsRect();
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
    lineNumberArea->update(0, contents.top(), lineNumberArea->width(), contents.height());
}

// The viewport margin only leaves the room; the gutter is laid into it here.
void CodeViewer::resizeEvent(QResizeEvent* e)
{
    QTextEdit::resizeEvent(e);
    const QRect contents = contentsRect();
    lineNumberArea->setGeometry(
        QRect(contents.left(), contents.top(), lineNumberAreaWidth(), contents.height()));
}

// Walks the blocks from the top of the document, turns each block's box into gutter coordinates
// and draws the numbers that fall into the area to repaint.
void CodeViewer::lineNumberAreaPaintEvent(QPaintEvent* event)
{
    QPainter painter(lineNumberArea);
    painter.fillRect(event->rect(), Qt::lightGray);
    const int scroll = verticalScrollBar()->value();
    // The gutter starts at the top of the contents, the text at the top of the viewport; this is
    // the distance between them. With 0 here, a block at 500 in the document and a scroll value of
    // 450 is drawn at 50.
    const int viewportTop = viewport()->geometry().top() - contentsRect().top();
    const int lineHeight = fontMetrics().height();
    const int cursorBlock = textCursor().blockNumber();
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    int number = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid();
         block = block.next(), ++number) {
        const QRectF box = layout->blockBoundingRect(block);
        const int top = viewportTop + int(box.top()) - scroll;
        const int bottom = top + int(box.height());
        // Blocks follow one another downward, so the first one below the area ends the loop. Those
        // above it are skipped but still counted, because the loop header advances the number.
        if (top > event->rect().bottom())
            break;
        if (!block.isVisible() || bottom < event->rect().top())
            continue;
        // The number stands at the block's last line, beside a picture as tall as the line.
        const int textTop = qMax(top, bottom - lineHeight);
        painter.setPen(number == cursorBlock ? kCurrentLineColour : kLineColour);
        // The box is moved 5 pixels to the left, which leaves that much room between the
        // right-aligned number and the gutter's edge.
        painter.drawText(-5, textTop, lineNumberArea->width(), lineHeight, Qt::AlignRight,
            QString::number(number + 1));
    }
}

void CodeViewer::showScript()
{
    // A picture replaces text within its block, so the number of blocks read here holds through
    // the whole loop.
    const int count = document()->blockCount();
    QTextCursor viewCursor(document());
    viewCursor.movePosition(QTextCursor::Start);
    // The visible cursor goes to the first line; the edits below use a cursor of their own.
    setTextCursor(viewCursor);
    QTextCursor edit(document());
    edit.movePosition(QTextCursor::Start);
    for (int i = 0; i < count; ++i) {
        const QTextBlock block = edit.block();
        const QString text = block.text();
        qDebug("[%2d] %s", i, qUtf8Printable(text));
        const QList<SnippetText::Quoted> quoted = SnippetText::quotedStrings(text);
        for (const SnippetText::Quoted& q : quoted)
            qDebug("[%d => %d] %s", q.start, q.end, qUtf8Printable(q.text));
        // From the right, so the places of the strings still to come stay valid.
        for (int k = quoted.size() - 1; k >= 0; --k) {
            const SnippetText::Quoted& q = quoted.at(k);
            qDebug("Pop: start %d, end %d, path: %s", q.start, q.end, qUtf8Printable(q.text));
            const QString full = SnippetText::resolve(mScriptFolder, q.text);
            // A string that is no snippet of this folder stays in the text as it is.
            if (full.isEmpty() || !ImageUtils::hasSnippetInfo(full)) {
                qInfo("Invalid path %s", qUtf8Printable(full.isEmpty() ? q.text : full));
                continue;
            }
            // The quoted places count from the start of the block. All edits lie behind that
            // start, so block.position() holds for each string in the line.
            edit.setPosition(block.position() + q.start - 1);
            edit.setPosition(block.position() + q.end, QTextCursor::KeepAnchor);
            edit.removeSelectedText();
            const QImage picture = getDrawRegion(full);
            if (!picture.isNull())
                edit.insertImage(picture, QString());
        }
        if (!edit.movePosition(QTextCursor::NextBlock))
            break;
    }
}

QImage CodeViewer::getDrawRegion(QString path)
{
    QRect region;
    QPoint position(0, 0);
    const QString copy = SnippetFile::displayCopyPath(path);
    // Region and position must come from the same file as the pixels, so both are read from
    // whichever of the two is loaded.
    const QImage image = ImageUtils::hasSnippetInfo(copy)
        ? ImageUtils::loadSnippet(copy, &region, &position)
        : ImageUtils::loadSnippet(path, &region, &position);
    return drawPosition(image, region, position, kPictureHeight);
}

// Cuts the region out before scaling, so the height applies to the region and not to the whole
// snippet. A null region copies the whole image. The position is not drawn.
QImage CodeViewer::drawPosition(
    QImage drawImage, QRect drawRegion, QPoint drawPosition, int fixHeight)
{
    Q_UNUSED(drawPosition)
    if (drawImage.isNull())
        return QImage();
    QImage picture
        = Pictures::scaledToHeight(drawImage.copy(drawRegion), fixHeight, Qt::FastTransformation);
    if (picture.isNull())
        return picture;
    // QPainter cannot paint on an indexed image, so such a picture is converted before the frame
    // is drawn.
    if (picture.format() == QImage::Format_Indexed8 || picture.format() == QImage::Format_Mono)
        picture = Pictures::converted(picture, QImage::Format_ARGB32);
    QPainter painter(&picture);
    painter.setPen(QPen(QColor(0x00, 0x00, 0x00), 2, Qt::DashLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawRect(QRect(0, 0, picture.width(), picture.height()));
    return picture;
}
