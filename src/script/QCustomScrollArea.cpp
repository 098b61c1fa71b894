/*
 * Sorts wheel events by modifier key; returning true consumes an event, while the base class
 * filter decides on the rest. Ctrl is tested first, so Ctrl with Shift does not scroll.
 */
#include "script/QCustomScrollArea.h"

#include <QDebug>
#include <QScrollBar>
#include <QWheelEvent>

QCustomScrollArea::QCustomScrollArea(QWidget* parent)
    : QScrollArea(parent)
{ }

bool QCustomScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return QScrollArea::eventFilter(watched, event);
    qInfo("eventFilter wheel");
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier) {
        qInfo("QCustomScrollArea eventFilter ctrl + wheel");
        return true;
    }
    if (wheel->modifiers() & Qt::ShiftModifier) {
        // Away from the user scrolls left. Some platforms hand Shift+wheel over as sideways.
        const QPoint angle = wheel->angleDelta();
        // An angle of (0, 120) moves the bar back one step, (-120, 0) forward one; setValue keeps
        // it within its range.
        const int delta = angle.y() != 0 ? angle.y() : angle.x();
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() + (delta > 0 ? -bar->singleStep() : bar->singleStep()));
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}
