#pragma once

// The main window's widgets as a test finds them: by the names the window gives them.
#include "session/DisplayLabel.h"
#include "session/GLDisplayLabel.h"
#include "session/TextLabel.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace vxtest {

template<typename T, typename W>
T* windowPart(const W& window, const char* name)
{
    return window->template findChild<T*>(QString::fromLatin1(name));
}

template<typename W>
TextLabel* titleLabel(const W& window)
{
    return windowPart<TextLabel>(window, "titleLabel");
}

template<typename W>
TextLabel* animateLabel(const W& window)
{
    return windowPart<TextLabel>(window, "animateLabel");
}

template<typename W>
DisplayLabel* displayLabel(const W& window)
{
    return windowPart<DisplayLabel>(window, "displayLabel");
}

template<typename W>
GLDisplayLabel* glDisplayLabel(const W& window)
{
    return windowPart<GLDisplayLabel>(window, "glDisplayLabel");
}

template<typename W>
QWidget* inputBar(const W& window)
{
    return windowPart<QWidget>(window, "inputBar");
}

template<typename W>
QLineEdit* inputLine(const W& window)
{
    return windowPart<QLineEdit>(window, "inputLine");
}

template<typename W>
QLabel* connectedLabel(const W& window)
{
    return windowPart<QLabel>(window, "connectedLabel");
}

// The windows of a kind made without a parent widget (the tool windows) that exist now.
template<typename T>
QList<T*> topLevels()
{
    QList<T*> found;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (auto* each = qobject_cast<T*>(window))
            found << each;
    }
    return found;
}

template<typename T>
T* topLevel()
{
    const QList<T*> found = topLevels<T>();
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace vxtest
