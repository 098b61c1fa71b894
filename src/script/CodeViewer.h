#pragma once

#include <QImage>
#include <QTextEdit>

class ViewerLineNumberArea;

// The read-only view of a script with its snippets drawn into the text: every double-quoted
// string that names a snippet image becomes a small picture of the snippet's region. It has a
// line-number gutter of its own, in which the line holding the cursor stands out in green.
// GUI thread.
class CodeViewer : public QTextEdit
{
    Q_OBJECT
public:
    explicit CodeViewer(QWidget* parent = nullptr);

    // Replaces the quoted snippet paths of the document by their pictures.
    void showScript();

    int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent* event);

    // The folder in which the script's snippet paths are resolved.
    void setScriptFolder(const QString& folder) { mScriptFolder = folder; }

public slots:
    void resizeEvent(QResizeEvent* e) override;
    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRectF& rect);
    void updateLineNumberArea(int value);
    void updateLineNumberArea();
    // The region of the snippet picture, 64 pixels high, framed with a dashed line.
    QImage drawPosition(QImage drawImage, QRect drawRegion, QPoint drawPosition, int fixHeight);
    // The picture for one snippet: its reduced display copy when it has one.
    QImage getDrawRegion(QString path);

private:
    ViewerLineNumberArea* lineNumberArea;
    QString mScriptFolder;
};

class ViewerLineNumberArea : public QWidget
{
    Q_OBJECT
public:
    explicit ViewerLineNumberArea(CodeViewer* viewer)
        : QWidget(viewer)
        , codeViewer(viewer)
    { }

    QSize sizeHint() const override { return QSize(codeViewer->lineNumberAreaWidth(), 0); }

protected:
    void paintEvent(QPaintEvent* event) override { codeViewer->lineNumberAreaPaintEvent(event); }

private:
    CodeViewer* codeViewer;
};
