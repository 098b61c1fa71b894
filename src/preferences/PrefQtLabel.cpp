/*
 * Counts mouse releases on the label, clearing the count before emitting so a slot finds it at
 * zero.
 */
#include "preferences/PrefQtLabel.h"

#include <QMouseEvent>

PrefQtLabel::PrefQtLabel(QWidget* parent)
    : PictureLabel(parent)
{ }

void PrefQtLabel::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event)
    ++mClickCount;
    qDebug("mClickCount %d", mClickCount);
    if (mClickCount >= kReleasesToOpen) {
        mClickCount = 0;
        emit emitEngineerMode();
    }
}
