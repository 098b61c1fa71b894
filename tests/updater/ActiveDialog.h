#pragma once

#include "DialogAnswerer.h"

#include <QPointer>
#include <QtTest>

namespace vxtest {

// Answers a dialog once it is up and has the focus: on a display without a window manager, a
// dialog closed before that leaves X a focus request for a window already gone (a BadMatch
// warning).
inline DialogAnswerer::Answer whenActive(const DialogAnswerer::Answer& answer)
{
    return [answer](QWidget* w) {
        QPointer<QWidget> dialog(w);
        // Answered either way: a dialog that never gets the focus still needs its answer.
        const bool active = QTest::qWaitForWindowActive(w, 2000);
        Q_UNUSED(active)
        if (dialog)
            answer(dialog);
    };
}

} // namespace vxtest
