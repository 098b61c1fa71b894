#pragma once

#include <QLabel>
#include <QPixmap>

// A label that shows its pixmap stretched over its contents, as a QLabel with scaled contents
// does, with the smooth scale made by Pictures in the calling thread. The pixmap it holds stays
// the full picture; the scaled copy is kept until the pixmap or the size changes.
class PictureLabel : public QLabel
{
    Q_OBJECT
public:
    explicit PictureLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap mScaled;
    qint64 mScaledFrom = 0;
};
