#pragma once

#include <QScrollArea>

// The scroll area around the snippet editor's picture: it watches the events of the widget it
// shows. Ctrl with the wheel is kept from scrolling (the editor zooms instead), Shift with the
// wheel scrolls sideways one step per event, the plain wheel scrolls up and down.
class QCustomScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit QCustomScrollArea(QWidget* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;
};
