#pragma once

#include "core/PictureLabel.h"

class QMouseEvent;

// The snippet editor's picture, stretched over the label: passes its mouse events on, and does
// nothing else with them.
class ImageLabel : public PictureLabel
{
    Q_OBJECT
public:
    explicit ImageLabel(QWidget* parent = nullptr)
        : PictureLabel(parent)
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
