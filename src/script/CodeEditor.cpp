/*
 * Runs the script editor's widget side: painting the gutter and error text, showing the runner's
 * line states, and turning the mouse position into snippet paths. A report from the runner goes
 * into mRuns and mChangedLines under mStatusMutex and raises pendingUpdates; updateLineWidget,
 * driven by the timer, copies the changed entries into each text block's BlockUserDataMsg, and the
 * two paint methods read only that copy. Block data therefore belongs to the GUI thread and needs
 * no lock. clearErrorLineRecord has to come before a new run, since a failed line otherwise keeps
 * its error state.
 */
#include "script/CodeEditor.h"

#include "core/Pictures.h"
#include "core/Settings.h"
#include "script/ImageUtils.h"
#include "script/ScriptHost.h"
#include "script/SnippetText.h"

#include <QBuffer>
#include <QCursor>
#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>

namespace {

constexpr int kTickMs = 30;
constexpr int kGutterPadding = 21;
constexpr int kErrorTextMargin = 50;
constexpr int kToolTipMs = 5000;
constexpr int kPreviewHeight = 200;

// A state without a light gives null, which the gutter takes as nothing to draw.
const char* lightOf(int status)
{
    switch (status) {
    case LINE_STATUS_RUNNING:
        return ":/images/Status/traffic_basic_blue.png";
    case LINE_STATUS_DONE:
        return ":/images/Status/traffic_basic_green.png";
    case LINE_STATUS_ERROR:
        return ":/images/Status/traffic_basic_red.png";
    default:
        return nullptr;
    }
}

// The cross that marks a click point, as the snippet editor draws it.
void drawSnippetMarks(QImage* image, const QPoint& at, double scaler)
{
    QPainter painter(image);
    // Sizes grow with the scaler so that the cross keeps its proportions on large pictures: a
    // scaler of 2 gives arms reaching 10 pixels each way, an 18 pixel red pen and a 10 pixel white
    // one. The red pass comes first because the narrower white one has to lie on top of it.
    const int h = int(5 * scaler);
    const QLine first(at.x() - h, at.y() - h, at.x() + h, at.y() + h);
    const QLine second(at.x() + h, at.y() - h, at.x() - h, at.y() + h);
    painter.setPen(QPen(Qt::red, 9 * scaler, Qt::DashLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawLine(first);
    painter.drawLine(second);
    painter.setPen(QPen(Qt::white, h, Qt::DashLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawLine(first);
    painter.drawLine(second);
}

} // namespace

CodeEditor::CodeEditor(QWidget* parent)
    : QPlainTextEdit(parent)
    , lineNumberArea(new LineNumberArea(this))
{
    connect(this, &CodeEditor::triggerRepaintLineArea, this, &CodeEditor::repaintLineArea);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::updateLineNumberArea);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::highlightCurrentLine);
    // Queued, so the cursor moves only after updateLineWidget has returned to the event loop.
    connect(this, &CodeEditor::emitUpdateVerticalCursor, this, &CodeEditor::updateVerticalCursor,
        Qt::QueuedConnection);
    // blockCountChanged reports changes only, so the margin and mLineCount for the initial
    // document are set here.
    updateLineNumberAreaWidth(0);
    setEditable(0);
    setMouseTracking(true);
    lineTimer = new QTimer(this);
    connect(lineTimer, &QTimer::timeout, this, &CodeEditor::updateLineWidget);
    lineTimer->start(kTickMs);
}

CodeEditor::~CodeEditor()
{
    qInfo("virtual CodeEditor::~CodeEditor()");
    lineTimer->stop();
}

// Each division by ten adds a digit: 120 lines go 120, 12, 1 and give 3 digits. All digits are
// taken to be as wide as a 9.
int CodeEditor::lineNumberAreaWidth() const
{
    int digits = 1;
    for (int max = qMax(1, blockCount()); max >= 10; max /= 10)
        ++digits;
    return kGutterPadding + digits * fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

void CodeEditor::updateLineNumberAreaWidth(int)
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
    // The runner's lines are checked against the lines there are.
    QMutexLocker lock(&mStatusMutex);
    // The runner's thread cannot ask the document for its size, so it compares against this copy,
    // which is written under the same lock it reads it with.
    mLineCount = blockCount();
}

// On a scroll the gutter's pixels are shifted by the same dy as the text; otherwise just the strip
// beside the updated text is scheduled for repainting.
void CodeEditor::updateLineNumberArea(const QRect& rect, int dy)
{
    if (dy != 0)
        lineNumberArea->scroll(0, dy);
    else
        lineNumberArea->update(0, rect.y(), lineNumberArea->width(), rect.height());
    // An update covering the whole viewport can follow a font change, which alters the width of
    // the digits, so the margin is worked out again.
    if (rect.contains(viewport()->rect()))
        setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void CodeEditor::resizeEvent(QResizeEvent* event)
{
    // The viewport margin only reserves the space at the left; the gutter is a separate child
    // widget and has to be placed over it by hand after every resize.
    QPlainTextEdit::resizeEvent(event);
    const QRect contents = contentsRect();
    lineNumberArea->setGeometry(
        QRect(contents.left(), contents.top(), lineNumberAreaWidth(), contents.height()));
}

void CodeEditor::repaintLineArea()
{
    repaint();
    lineNumberArea->repaint();
}

// Null for an invalid block or a line that has had no state yet. The cast is unchecked, so no
// other kind of user data may be attached to this document's blocks.
BlockUserDataMsg* CodeEditor::blockData(const QTextBlock& block) const
{
    return static_cast<BlockUserDataMsg*>(block.userData());
}

void CodeEditor::lineNumberAreaPaintEvent(QPaintEvent* event)
{
    QPainter painter(lineNumberArea);
    painter.fillRect(event->rect(), Qt::lightGray);
    // Starts at the first block in view and stops below the exposed area, so the cost depends on
    // what is visible and not on the script's length.
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    int top = int(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + int(blockBoundingRect(block).height());
    const int lineHeight = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.setPen(QColor(0x00, 0x00, 0x00));
            // The box is shifted 2 pixels left, which leaves that gap at the right edge of the
            // right-aligned number. Block numbers count from 0, shown lines from 1.
            painter.drawText(-2, top, lineNumberArea->width(), lineHeight, Qt::AlignRight,
                QString::number(number + 1));
            if (const BlockUserDataMsg* data = blockData(block)) {
                if (const char* light = lightOf(data->status))
                    painter.drawPixmap(0, top, QPixmap(QLatin1String(light)));
            }
        }
        block = block.next();
        top = bottom;
        bottom = top + int(blockBoundingRect(block).height());
        ++number;
    }
}

void CodeEditor::paintEvent(QPaintEvent* event)
{
    // The base class paints the text first; the messages are then drawn over the finished picture.
    QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    QTextBlock block = firstVisibleBlock();
    int top = int(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + int(blockBoundingRect(block).height());
    const int lineHeight = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        const BlockUserDataMsg* data = blockData(block);
        if (block.isVisible() && bottom >= event->rect().top() && data
            && data->status == LINE_STATUS_ERROR) {
            // Text and message are measured as one string plus the margin: 350 pixels together
            // need 400, so the message appears from an editor width of 401 upwards.
            const int needed = painter.fontMetrics().horizontalAdvance(block.text() + data->message)
                + kErrorTextMargin;
            // Drawn only where it leaves the line's own text readable.
            if (needed <= width() - 1) {
                painter.setPen(Qt::red);
                painter.drawText(
                    -5, top, viewport()->width(), lineHeight, Qt::AlignRight, data->message);
            }
        }
        block = block.next();
        top = bottom;
        bottom = top + int(blockBoundingRect(block).height());
    }
}

void CodeEditor::setEditable(int mode)
{
    if (mode == 0) {
        setReadOnly(true);
        setStyleSheet(QStringLiteral("background:#f2f2f3; color:#000000;"));
    } else if (mode == 1) {
        setReadOnly(false);
        setStyleSheet(QStringLiteral("background:#ffffff; color:#000000;"));
    } else {
        return;
    }
    // The band depends on the read-only flag, so it is added or removed as soon as the mode
    // changes.
    highlightCurrentLine();
}

void CodeEditor::highlightCurrentLine()
{
    QList<QTextEdit::ExtraSelection> selections;
    if (!isReadOnly()) {
        QTextEdit::ExtraSelection band;
        band.format.setBackground(QColor(Qt::yellow).lighter(160));
        band.format.setProperty(QTextFormat::FullWidthSelection, true);
        // The band marks the cursor's line only, hence the selection is dropped from this copy;
        // the editor's own cursor keeps it.
        band.cursor = textCursor();
        band.cursor.clearSelection();
        selections.append(band);
    }
    setExtraSelections(selections);
}

// The text is read as UTF-8 and copied into a QString, so the caller's buffer need not outlive the
// call. A null message becomes an empty one.
void CodeEditor::updateLineStatusMsg(int line, int status, const char* message)
{
    updateLineStatus(line, status, message ? QString::fromUtf8(message) : QString());
}

void CodeEditor::updateLineStatus(int line, int status, const QString& message)
{
    qDebug("updateLineStatusMsg [%d][%d]: %s", line, status, qUtf8Printable(message));
    {
        QMutexLocker lock(&mStatusMutex);
        // Lines outside the script are ignored here, which also keeps mRuns from growing with
        // numbers that have no block.
        if (line >= 1 && line <= mLineCount) {
            LineRun& run = mRuns[line];
            switch (status) {
            case LINE_STATUS_RUNNING:
                // A nested evaluation of the line keeps it blue until the outermost one ends.
                if (run.status != LINE_STATUS_ERROR && run.runCount++ == 0) {
                    run.status = LINE_STATUS_RUNNING;
                    mPendingCurrentProgress = 0;
                    mCurrentRunLine = line;
                    mChangedLines.insert(line);
                }
                break;
            // Only the end that brings the count back to 0 turns the line green. For start, start,
            // end, end the count goes 1, 2, 1, 0: blue at the first start, green at the last end.
            // A later start from 0 makes it blue again.
            case LINE_STATUS_DONE:
                if (run.status != LINE_STATUS_ERROR && --run.runCount == 0) {
                    run.status = LINE_STATUS_DONE;
                    mPendingCurrentProgress = 100;
                    // Several lines may finish between two ticks; the furthest one counts, so 12
                    // followed by 8 leaves 12.
                    mPendingDoneLine = qMax(mPendingDoneLine, line);
                    mChangedLines.insert(line);
                }
                break;
            // An error is final for the run: the checks above skip a failed line, so later starts
            // and ends change neither its state nor its count.
            case LINE_STATUS_ERROR:
                run.status = LINE_STATUS_ERROR;
                run.message = message;
                mChangedLines.insert(line);
                break;
            default:
                break;
            }
        }
    }
    // Raised after the change has been stored, so a tick that sees the count also finds the
    // change.
    ++pendingUpdates;
}

void CodeEditor::clearErrorLineRecord()
{
    qWarning("clearErrorLineRecord+++");
    {
        QMutexLocker lock(&mStatusMutex);
        // Dropping the entries is what lets a failed line take new states again, and it resets
        // counts left over from evaluations that never ended.
        mRuns.clear();
        mChangedLines.clear();
        mPendingCurrentProgress = -1;
        mPendingDoneLine = 0;
        mLineCount = blockCount();
    }
    // Walks the document's blocks, so this method belongs on the GUI thread. Existing data objects
    // are reset and kept for the next run.
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (BlockUserDataMsg* data = blockData(block)) {
            data->status = 0;
            data->message.clear();
            data->runCount = 0;
        }
    }
    qWarning("clearErrorLineRecord---");
}

void CodeEditor::updateLineWidget()
{
    lineTimer->start(kTickMs);
    // The count is taken before the lock. A report arriving in between is either copied below
    // already or left for the next tick, which its own increment triggers, so none is lost.
    const int taken = pendingUpdates.exchange(0);
    if (taken == 0)
        return;
    qDebug("update UI: %d\n", taken);

    QList<QPair<int, LineRun>> changed;
    int currentProgress;
    int doneLine;
    {
        // Holds the lock just long enough to copy. The signals are emitted after its release
        // because a slot leading back to updateLineNumberAreaWidth or clearErrorLineRecord would
        // block on this non-recursive mutex.
        QMutexLocker lock(&mStatusMutex);
        changed.reserve(mChangedLines.size());
        for (int line : qAsConst(mChangedLines))
            changed.append({line, mRuns.value(line)});
        mChangedLines.clear();
        currentProgress = mPendingCurrentProgress;
        doneLine = mPendingDoneLine;
        mPendingCurrentProgress = -1;
        mPendingDoneLine = 0;
    }
    for (const auto& entry : qAsConst(changed)) {
        // Lines count from 1, blocks from 0. A line removed since its report has no block and is
        // skipped.
        const QTextBlock block = document()->findBlockByNumber(entry.first - 1);
        if (!block.isValid())
            continue;
        BlockUserDataMsg* data = blockData(block);
        if (!data) {
            data = new BlockUserDataMsg;
            // The block takes ownership of the data and deletes it along with itself. The copy of
            // the handle is needed because setUserData is not const.
            QTextBlock(block).setUserData(data);
        }
        // Only the latest state arrives here: a line that started and finished within one tick
        // goes straight to green.
        data->status = entry.second.status;
        data->runCount = entry.second.runCount;
        data->message = entry.second.message;
    }
    // -1 means that no line started or finished since the last tick; 0 is a real value, a line
    // just started.
    if (currentProgress >= 0)
        emit emitUpdateCurrentProgress(currentProgress);
    if (doneLine > 0 && blockCount() > 0)
        emit emitUpdateTotalProgress(doneLine * 100 / blockCount());

    emit triggerRepaintLineArea();
    if (Settings::value(Settings::Key::CodeJump, Settings::Default::CodeJump).toBool())
        emit emitUpdateVerticalCursor(mCurrentRunLine.load());
}

void CodeEditor::updateVerticalCursor(int lineno)
{
    qInfo("updateVerticalCursor to %d", lineno);
    // Before any line has run the number is 0, which asks for block -1, gets an invalid block and
    // leaves the cursor alone.
    const QTextBlock block = document()->findBlockByNumber(lineno - 1);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    setTextCursor(cursor);
}

// Reads the block's copy, so a report shows up here only after the tick that applied it.
int CodeEditor::lineStatus(int line) const
{
    const BlockUserDataMsg* data = blockData(document()->findBlockByNumber(line - 1));
    return data ? data->status : 0;
}

QString CodeEditor::lineMessage(int line) const
{
    const BlockUserDataMsg* data = blockData(document()->findBlockByNumber(line - 1));
    return data ? data->message : QString();
}

QString CodeEditor::imagePathAtCursor(const QPoint& point) const
{
    QTextCursor cursor = cursorForPosition(point);
    cursor.select(QTextCursor::WordUnderCursor);
    if (cursor.selectedText().isEmpty())
        return QString();
    const QString line = cursor.block().text();
    if (line.trimmed().isEmpty())
        return QString();
    const QList<SnippetText::Quoted> quoted = SnippetText::quotedStrings(line);
    if (quoted.isEmpty())
        return QString();
    // Selection positions count from the start of the document, the quoted ranges from the start
    // of the line.
    const int wordStart = cursor.selectionStart() - cursor.block().position();
    // Pointing at a word outside all quotes falls back to the last quoted text, so hovering over
    // the command name in find("a.png") still yields a.png.
    QString chosen = quoted.last().text;
    for (const SnippetText::Quoted& q : quoted) {
        if (wordStart >= q.start && wordStart <= q.end) {
            chosen = q.text;
            break;
        }
    }
    // Resolved as the runner resolves it: either separator, nothing outside the folder.
    const QString full = SnippetText::resolve(mScriptFolder, chosen);
    return !full.isEmpty() && QFileInfo(full).isFile() ? full : QString();
}

QImage CodeEditor::snippetPreview(const QString& path)
{
    QRect region;
    QPoint position(0, 0);
    const QImage image = ImageUtils::loadSnippet(path, &region, &position);
    const int wantHeight = 3 * QGuiApplication::primaryScreen()->geometry().height() / 5;
    // The ratio of the picture's height to three fifths of the screen's: on a 1080 pixel screen
    // that is 648, so a picture 1296 high gets 2.0.
    const double scaler = wantHeight > 0 ? double(image.height()) / wantHeight : 1.0;
    qInfo() << "scaler: " << scaler;
    if (image.isNull())
        return QImage();
    // QPainter cannot draw on every image format, indexed ones among them, hence the conversion
    // first.
    QImage marked = Pictures::converted(image, QImage::Format_ARGB32);
    drawSnippetMarks(&marked, position, scaler);
    // The cross is drawn on the whole picture before the cut, because the click point is given in
    // the whole picture's coordinates. A null region copies the entire picture.
    return Pictures::scaledToHeight(marked.copy(region), kPreviewHeight, Qt::FastTransformation);
}

void CodeEditor::showSnippetToolTip(const QPoint& textPoint)
{
    const QString path = imagePathAtCursor(textPoint);
    if (path.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // The tool tip shows rich text, so the picture is embedded in the HTML as base64 PNG and no
    // temporary file is needed.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    snippetPreview(path).save(&buffer, "PNG", 100);
    const QString html = QStringLiteral("<img src='data:image/png;base64, %0'>")
                             .arg(QString::fromLatin1(png.toBase64()));
    QToolTip::showText(QCursor::pos(), html, this, QRect(), kToolTipMs);
}

bool CodeEditor::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // The event's position includes the gutter, while imagePathAtCursor expects text-area
        // coordinates.
        showSnippetToolTip(help->pos() - QPoint(lineNumberAreaWidth(), 0));
        return true;
    }
    // Only the key event class itself: events derived from it are someone else's business.
    if (event->type() == QEvent::KeyPress && typeid(*event) == typeid(QKeyEvent) && !isReadOnly()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The base class has to insert the new line first, as autoIndent works on the line the
            // cursor is then in.
            const bool handled = QPlainTextEdit::event(event);
            autoIndent();
            return handled;
        }
        // Here the order is reversed: the indentation is reduced before the base class inserts the
        // brace.
        if (key == Qt::Key_BraceRight)
            autoUnindent();
    }
    return QPlainTextEdit::event(event);
}

void CodeEditor::mousePressEvent(QMouseEvent* event)
{
    const bool opens = event->button() == Qt::MiddleButton
        || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
    if (opens) {
        const QString path = imagePathAtCursor(event->pos());
        if (!path.isEmpty()) {
            // The press ends here, so opening a snippet does not move the text cursor. Without a
            // path the click behaves as usual.
            emit emitLoadImage(path);
            return;
        }
    }
    QPlainTextEdit::mousePressEvent(event);
}

void CodeEditor::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        QTextCursor cursor = cursorForPosition(event->pos());
        cursor.select(QTextCursor::WordUnderCursor);
        const QTextBlock block = cursor.block();
        const int wordStart = cursor.selectionStart() - block.position();
        for (const SnippetText::Quoted& q : SnippetText::quotedStrings(block.text())) {
            // From the first character inside the quotes up to the closing quote.
            if (wordStart >= q.start && wordStart <= q.end - 1) {
                QTextCursor select(block);
                select.setPosition(block.position() + q.start);
                // Leaves both quotes out: in find("a.png") start is 6 and end is 12, so positions
                // 6 to 11 are selected, which is a.png.
                select.setPosition(block.position() + q.end - 1, QTextCursor::KeepAnchor);
                setTextCursor(select);
                return;
            }
        }
    }
    QPlainTextEdit::mouseDoubleClickEvent(event);
}
