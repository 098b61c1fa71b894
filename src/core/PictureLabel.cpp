#include "core/PictureLabel.h"

#include "core/Pictures.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

PictureLabel::PictureLabel(QWidget* parent)
    : QLabel(parent)
{
    // Kept for the size hints and layouts; the painting is this class's own.
    setScaledContents(true);
}

void PictureLabel::paintEvent(QPaintEvent* event)
{
    const QPixmap picture = pixmap(Qt::ReturnByValue);
    if (picture.isNull() || !hasScaledContents()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect();
    const qreal ratio = devicePixelRatioF();
    const QSize size = area.size() * ratio;
    if (size.isEmpty())
        return;
    if (mScaled.isNull() || mScaledFrom != picture.cacheKey() || mScaled.size() != size) {
        mScaled = Pictures::toPixmap(Pictures::scaled(
            picture.toImage(), size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        mScaled.setDevicePixelRatio(ratio);
        mScaledFrom = picture.cacheKey();
    }
    QPixmap shown = mScaled;
    // The style's disabled look converts the picture whole; for an opaque one Qt does that in
    // this thread, a translucent one is shown as it is.
    if (!isEnabled() && !shown.hasAlphaChannel()) {
        QStyleOption option;
        option.initFrom(this);
        shown = style()->generatedIconPixmap(QIcon::Disabled, shown, &option);
    }
    style()->drawItemPixmap(&painter, area, alignment(), shown);
}
