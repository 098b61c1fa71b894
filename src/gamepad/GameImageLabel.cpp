/*
 * Passes each mouse press, release and move on as a signal, without calling the base class
 * handler.
 */
#include "gamepad/GameImageLabel.h"

GameImageLabel::GameImageLabel()
    : PictureLabel(nullptr)
{ }

void GameImageLabel::mousePressEvent(QMouseEvent* event)
{
    emit labelMousePressEvent(event);
}

void GameImageLabel::mouseReleaseEvent(QMouseEvent* event)
{
    emit labelMouseReleaseEvent(event);
}

void GameImageLabel::mouseMoveEvent(QMouseEvent* event)
{
    emit labelMouseMoveEvent(event);
}
