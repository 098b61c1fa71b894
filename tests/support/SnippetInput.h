#pragma once

// What the snippet editor is handed and how a test works it: a still as the dispatcher delivers
// it, mouse events on the editor's picture, and a drag that marks a region there.

#include "script/ImgEditor.h"
#include "script/QCustomScrollArea.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <cstring>

namespace vxtest {

// `picture` as the dispatcher hands a still out: a square RGBA image whose side is the larger
// size rounded up to 16, the picture in its top-left corner, the rest black.
inline QImage dispatchedStill(const QImage& picture)
{
    const int side = (qMax(picture.width(), picture.height()) + 15) / 16 * 16;
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    const QImage source = picture.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(image.scanLine(y), source.constScanLine(y), size_t(4 * source.width()));
    return image;
}

inline void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, at, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// The widget that shows the snippet editor's picture.
inline QWidget* snippetPicture(ImgEditor* editor)
{
    return editor->findChild<QCustomScrollArea*>()->widget();
}

// A drag on the snippet editor's picture from `from` to `to`, in the picture's own pixels, which
// sets the editor's region and click point.
inline void dragOnSnippet(ImgEditor* editor, QPoint from, QPoint to)
{
    QWidget* shown = snippetPicture(editor);
    sendMouse(shown, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Moves closer than 10 ms to the press are not taken: move until one is.
    QTRY_VERIFY([&] {
        sendMouse(shown, QEvent::MouseMove, to, Qt::LeftButton);
        return editor->region() != QRect();
    }());
    sendMouse(shown, QEvent::MouseButtonRelease, to, Qt::LeftButton);
}

} // namespace vxtest
