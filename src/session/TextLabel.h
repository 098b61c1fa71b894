#pragma once

#include <QLabel>
#include <QRect>
#include <QString>

// A label laid over the display: it follows the display's geometry, shifted down and right by
// fixed fractions of the display's size.
class TextLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TextLabel(const QString& name, QWidget* parent = nullptr);

    // Set by the owner; the offset is rect.width × xFactor, rect.height × yFactor.
    double xFactor = 0.0;
    double yFactor = 0.0;

public slots:
    void fitGeometry(QRect rect);

private:
    QString name;
};
