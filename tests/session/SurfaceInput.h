#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QSpontaneKeyEvent>
#include <QStringList>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

// Shared by the tests of both display surfaces: what their input signals carried, and a parent
// that notes every mouse or wheel event reaching it.
namespace surfaceinput {

// One line per signal: "<signal> <button> <x>,<y>" (wheel: "wheel <dy> <x>,<y>"). The events
// live only while the signal is emitted, so they are read at once.
template<typename Surface>
QStringList* record(Surface* surface)
{
    auto* lines = new QStringList;
    QObject::connect(surface, &QObject::destroyed, [lines] { delete lines; });
    auto mouse = [lines](const char* name) {
        return [lines, name](QMouseEvent* ev) {
            *lines << QStringLiteral("%1 %2 %3,%4")
                          .arg(QLatin1String(name))
                          .arg(int(ev->button()))
                          .arg(ev->pos().x())
                          .arg(ev->pos().y());
        };
    };
    QObject::connect(surface, &Surface::dispMousePressEvent, mouse("press"));
    QObject::connect(surface, &Surface::dispMouseReleaseEvent, mouse("release"));
    QObject::connect(surface, &Surface::dispDoubleClickEvent, mouse("double"));
    QObject::connect(surface, &Surface::dispMouseMoveEvent, mouse("move"));
    QObject::connect(surface, &Surface::dispMouseWheelEvent, [lines](QWheelEvent* ev) {
        *lines << QStringLiteral("wheel %1 %2,%3")
                      .arg(ev->angleDelta().y())
                      .arg(ev->position().toPoint().x())
                      .arg(ev->position().toPoint().y());
    });
    return lines;
}

class ParentProbe : public QWidget
{
public:
    int events = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++events; }
    void mouseReleaseEvent(QMouseEvent*) override { ++events; }
    void mouseDoubleClickEvent(QMouseEvent*) override { ++events; }
    void mouseMoveEvent(QMouseEvent*) override { ++events; }
    void wheelEvent(QWheelEvent*) override { ++events; }
};

// A left-button drag through the target's window, as the platform delivers one: the widget
// overloads of QTest send presses straight to the widget and only move the cursor for moves.
inline void drag(QWidget* target, QPoint from, QPoint to)
{
    QWindow* window = target->window()->windowHandle();
    const auto inWindow = [target](QPoint pos) { return target->mapTo(target->window(), pos); };
    QTest::mousePress(window, Qt::LeftButton, {}, inWindow(from));
    QTest::mouseMove(window, inWindow(to));
    QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(to));
}

// Delivered as if from the platform: Qt hands only such wheel events on to the parent when the
// target leaves them unaccepted (sendEvent would clear the mark).
inline void sendWheel(QWidget* target, QPoint pos, int deltaY)
{
    QWheelEvent wheel(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), QPoint(0, deltaY),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QCoreApplication::instance()->notify(target, &wheel);
}

} // namespace surfaceinput
