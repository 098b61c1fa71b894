#pragma once

#include "core/PictureLabel.h"

class QMouseEvent;

// Shows the editor's still over the whole label and hands its mouse presses, releases and moves on
// to the editor, in label coordinates. The event is valid only while the signal is being emitted.
class GameImageLabel : public PictureLabel
{
    Q_OBJECT
public:
    GameImageLabel();

signals:
    void labelMousePressEvent(QMouseEvent* event);
    void labelMouseReleaseEvent(QMouseEvent* event);
    void labelMouseMoveEvent(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
