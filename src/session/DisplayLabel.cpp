#include "session/DisplayLabel.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

DisplayLabel::DisplayLabel(QWidget* parent)
    : QLabel(parent)
{ }

void DisplayLabel::resizeEvent(QResizeEvent* event)
{
    // Also reachable as a slot, possibly without an event: the label's own size is the truth.
    qDebug("DisplayLabel::resizeEvent (%d,%d)", width(), height());
    emit geometryChange(geometry());
}

// The handlers below do not call the base class, so the events stay accepted and never reach
// the parent widget: every click on the picture belongs to the phone.
void DisplayLabel::mousePressEvent(QMouseEvent* ev)
{
    emit dispMousePressEvent(ev);
}

void DisplayLabel::mouseReleaseEvent(QMouseEvent* ev)
{
    emit dispMouseReleaseEvent(ev);
}

void DisplayLabel::mouseDoubleClickEvent(QMouseEvent* ev)
{
    emit dispDoubleClickEvent(ev);
}

void DisplayLabel::mouseMoveEvent(QMouseEvent* ev)
{
    emit dispMouseMoveEvent(ev);
}

void DisplayLabel::wheelEvent(QWheelEvent* ev)
{
    // Qt hands wheel events over unaccepted; without this one would scroll the parent too.
    ev->accept();
    emit dispMouseWheelEvent(ev);
}
