#pragma once

#include <QLabel>

class QMouseEvent;

// The snippet editor's picture: passes its mouse events on, and does nothing else with them.
class ImageLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ImageLabel(QWidget* parent = nullptr)
        : QLabel(parent)
    { }

signals:
    void labelMouseMoveEvent(QMouseEvent* event);
    void labelMousePressEvent(QMouseEvent* event);
    void labelMouseReleaseEvent(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override { emit labelMousePressEvent(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { emit labelMouseReleaseEvent(event); }
    void mouseMoveEvent(QMouseEvent* event) override { emit labelMouseMoveEvent(event); }
};
