#pragma once

#include <QLabel>
#include <QRect>

class QMouseEvent;
class QResizeEvent;
class QWheelEvent;

// The plain display surface: the main window shows each decoded picture on it as a pixmap.
// Mouse and wheel input is handed on as signals and kept from the parent widget.
class DisplayLabel : public QLabel
{
    Q_OBJECT
public:
    explicit DisplayLabel(QWidget* parent = nullptr);

signals:
    void geometryChange(QRect rect);
    void dispMouseMoveEvent(QMouseEvent* ev);
    void dispMousePressEvent(QMouseEvent* ev);
    void dispDoubleClickEvent(QMouseEvent* ev);
    void dispMouseReleaseEvent(QMouseEvent* ev);
    void dispMouseWheelEvent(QWheelEvent* ev);

public slots:
    void resizeEvent(QResizeEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* ev) override;
    void mouseReleaseEvent(QMouseEvent* ev) override;
    void mouseDoubleClickEvent(QMouseEvent* ev) override;
    void mouseMoveEvent(QMouseEvent* ev) override;
    void wheelEvent(QWheelEvent* ev) override;
};
