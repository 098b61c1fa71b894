/*
 * Places the label at a received rectangle's position plus fractions of its size, keeping the
 * rectangle's full width and height.
 */
#include "session/TextLabel.h"

#include <QDebug>

TextLabel::TextLabel(const QString& name, QWidget* parent)
    : QLabel(parent)
    , name(name)
{ }

void TextLabel::fitGeometry(QRect rect)
{
    qDebug().noquote().nospace() << name << ": TextLabel geometry: " << geometry();
    qDebug().noquote().nospace() << name << ": Received geometry: " << rect;
    // The cast truncates: width 405 at factor 0.1 shifts by 40.
    const int dx = static_cast<int>(rect.width() * xFactor);
    const int dy = static_cast<int>(rect.height() * yFactor);
    setGeometry(QRect(rect.x() + dx, rect.y() + dy, rect.width(), rect.height()));
}
