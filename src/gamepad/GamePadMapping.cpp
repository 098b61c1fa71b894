#include "gamepad/GamePad.h"

#include "session/TouchProtocol.h"
#include "session/TouchService.h"
#include "ui_GamePad.h"

#include <QTimer>

// Keys to touches. Each touch goes out at once, in the key event's own pass through the event
// loop: nothing here waits or queues. The ratios are fractions of the still, which shows the
// whole phone picture.

namespace {

// A diagonal lies this fraction of the offset away on each axis.
constexpr double kDiagonal = 0.7;

double clampRatio(double ratio)
{
    if (ratio < 0.0)
        return 0.01;
    if (ratio > 1.0)
        return 0.99;
    return ratio;
}

} // namespace

void GamePad::sendTouch(int action, double xRatio, double yRatio, int code)
{
    if (mTouch)
        mTouch->sendTouchByRatio(action, xRatio, yRatio, code);
}

int GamePad::heldCount() const
{
    int count = 0;
    for (bool held : mHeld)
        count += held ? 1 : 0;
    return count;
}

bool GamePad::isMappedKey(int key) const
{
    if (ui->wheelCbx->isChecked() && mCenter.x() >= 0 && mCenter.y() >= 0) {
        for (int direction : mKeys) {
            if (key == direction)
                return true;
        }
    }
    return ui->fnkeyTabWidget->isKeyBound(key);
}

void GamePad::handleMappedKey(int key, bool press, bool autoRepeat)
{
    // Without a still no ratio can be formed.
    if (!hasStill())
        return;
    const FnkeyTableWidget* table = ui->fnkeyTabWidget;
    const int row = table->findRowByKey(key);
    if (row >= 0) {
        // A row without a point has nothing to touch; sent at its negative ratios it would
        // reach the phone as key code 3 + row (Home, Back, ...) or as a touch at the corner.
        if (table->x(row) < 0 || table->y(row) < 0) {
            qInfo("handleMappedKey: Fn_%d has no location, key %d not sent", row, key);
            return;
        }
        sendTouch(press ? TOUCH_ACTION_DOWN : TOUCH_ACTION_UP, table->xRatio(row),
            table->yRatio(row), TouchCode::FirstFnKey + row);
        return;
    }

    const int count = heldCount();
    int direction = -1;
    for (int d = Up; d < DirectionCount; ++d) {
        if (key == mKeys[d]) {
            direction = d;
            break;
        }
    }
    if (direction < 0)
        return;
    mHeld[direction] = press;
    if (autoRepeat)
        return;
    // The joystick needs its centre (a direction key is mapped only then).
    if (mCenter.x() < 0 || mCenter.y() < 0)
        return;

    const double cxr = double(mCenter.x()) / mStill.width();
    const double cyr = double(mCenter.y()) / mStill.height();
    if (press) {
        if (count == 0) {
            sendTouch(TOUCH_ACTION_DOWN, cxr, cyr, TouchCode::Joystick);
            startDelayTimer(ui->firstMoveHSlider->value());
        } else {
            moveJoystick();
        }
    } else if (heldCount() > 0) {
        moveJoystick();
    } else {
        sendTouch(TOUCH_ACTION_UP, cxr, cyr, TouchCode::Joystick);
    }
}

void GamePad::moveJoystick()
{
    if (!hasStill())
        return;
    const int width = mStill.width();
    const int height = mStill.height();
    const double cxr = double(mCenter.x()) / width;
    const double cyr = double(mCenter.y()) / height;
    const int side = qMin(width, height);
    // Radius 100 reaches half the smaller side.
    const int offset = side * ui->radiusHSlider->value() / 200;
    double dx = double(offset) / width;
    double dy = double(offset) / height;
    if (heldCount() > 1) {
        dx *= kDiagonal;
        dy *= kDiagonal;
    }
    double x = cxr;
    double y = cyr;
    if (mHeld[Up])
        y -= dy;
    if (mHeld[Down])
        y += dy;
    if (mHeld[Left])
        x -= dx;
    if (mHeld[Right])
        x += dx;
    sendTouch(TOUCH_ACTION_MOVE, clampRatio(x), clampRatio(y), TouchCode::Joystick);
}

void GamePad::startDelayTimer(int ms)
{
    mDelayTimer->stop();
    qDebug("mDelayTimer : %d", ms);
    mDelayTimer->start(ms);
}

void GamePad::delayMoveTimeup()
{
    mDelayTimer->stop();
    moveJoystick();
}
