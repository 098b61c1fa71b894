#pragma once

#include "core/PictureLabel.h"

class QMouseEvent;

// The QR image of the preferences dialog's "About" tab, stretched over the label. Every seventh
// mouse release on it asks for engineer mode; the count lives as long as the label.
class PrefQtLabel : public PictureLabel
{
    Q_OBJECT
public:
    explicit PrefQtLabel(QWidget* parent = nullptr);

    int clickCount() const { return mClickCount; }

    static constexpr int kReleasesToOpen = 7;

signals:
    void emitEngineerMode();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int mClickCount = 0;
};
