// Input to the phone: mouse and wheel on the display surfaces, the keyboard (game-pad mapping,
// single keys, the input line's text) and the phone's hardware buttons.

#include "main/InputHandler.h"

#include "core/Global.h"
#include "core/Settings.h"
#include "gamepad/GamePad.h"
#include "main/KeyTables.h"
#include "main/ServiceManager.h"
#include "session/TextService.h"
#include "session/TouchProtocol.h"
#include "session/TouchService.h"

#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <limits>

namespace {
constexpr int kTouchTickAdbMs = 20;
constexpr int kTouchTickBoardMs = 10;
constexpr int kWheelNotch = 120;

const QString kLightSheet = QStringLiteral(
    "QLineEdit { border: none;\n background-color: rgb(255, 255, 255)\n;color: rgb(0,0,0);}");
const QString kDarkSheet = QStringLiteral(
    "QLineEdit { border: none;\n background-color: rgb(0, 0, 0)\n;color: rgb(255,255,255);}");
const QString kLightMaskedSheet = QStringLiteral(
    "QLineEdit { border: none;\n background-color: rgb(255, 255, 255)\n;color: rgb(255,255,255);}");
const QString kDarkMaskedSheet = QStringLiteral(
    "QLineEdit { border: none;\n background-color: rgb(0, 0, 0)\n;color: rgb(0,0,0);}");

void sendKeyAction(TouchService* touch, int action, int code)
{
    touch->sendTouchAction(action, -1, -1, code, QString());
}

// A hardware button is a press and, at once, a release.
void sendHardwareKey(TouchService* touch, const KeyTables::HardwareKey& key)
{
    const int code = gIsEmulator ? key.adb : key.board;
    sendKeyAction(touch, TOUCH_ACTION_DOWN, code);
    sendKeyAction(touch, TOUCH_ACTION_UP, code);
}

bool isEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

InputHandler::InputHandler(TouchService* touch, TextService* text, GamePad* gamePad,
    QLineEdit* inputLine, QToolButton* modeButton, QObject* parent)
    : QObject(parent)
    , mTouch(touch)
    , mText(text)
    , mGamePad(gamePad)
    , mInputLine(inputLine)
    , mInputModeButton(modeButton)
{
    mTouchTimer = new QTimer(this);
    connect(mTouchTimer, &QTimer::timeout, this, &InputHandler::touchTimerTimeout);
    mInputLine->installEventFilter(this);
    connect(mInputModeButton, &QToolButton::clicked, this, &InputHandler::switchGamePad);
    setInputLineStyle(false, false);
}

// ---- Mouse and wheel ----

void InputHandler::dispMousePressEvent(QMouseEvent* event)
{
    if (mBlocked)
        return;
    switch (event->button()) {
    case Qt::LeftButton: {
        const QPoint point = event->localPos().toPoint();
        mMousePressed = true;
        mTouchTimer->start(gIsEmulator ? kTouchTickAdbMs : kTouchTickBoardMs);
        mLastPoint = point;
        int x = point.x();
        int y = point.y();
        mTouch->clampToDisplay(&x, &y);
        mTouch->sendTouchAction(TOUCH_ACTION_DOWN, x, y, TouchCode::Mouse, QString());
        break;
    }
    case Qt::RightButton:
        triggerBackKey();
        break;
    default:
        break;
    }
}

void InputHandler::dispMouseMoveEvent(QMouseEvent* event)
{
    // Moves without a held button (mouse tracking) change nothing; the tick sends the point.
    if (mBlocked || !mMousePressed)
        return;
    mLastPoint = event->localPos().toPoint();
}

void InputHandler::dispMouseReleaseEvent(QMouseEvent* event)
{
    if (mBlocked || event->button() != Qt::LeftButton)
        return;
    // The UP follows on the next tick, at this point.
    mLastPoint = event->localPos().toPoint();
    mMousePressed = false;
}

void InputHandler::touchTimerTimeout()
{
    int x = mLastPoint.x();
    int y = mLastPoint.y();
    mTouch->clampToDisplay(&x, &y);
    if (mMousePressed) {
        mTouch->sendTouchAction(TOUCH_ACTION_MOVE, x, y, TouchCode::Mouse, QString());
        return;
    }
    mTouch->sendTouchAction(TOUCH_ACTION_UP, x, y, TouchCode::Mouse, QString());
    mTouchTimer->stop();
}

void InputHandler::dispMouseWheelEvent(QWheelEvent* ev)
{
    if (mBlocked)
        return;
    const QPoint point = ev->position().toPoint();
    // The one-dimensional delta: the axis that moved most.
    const QPoint angle = ev->angleDelta();
    const int eventDelta = qAbs(angle.x()) > qAbs(angle.y()) ? angle.x() : angle.y();
    const qint64 accumulated = qint64(eventDelta) + mWheelRemainder;
    // Fine-grained wheels and touchpads add up until a whole notch is reached.
    if (accumulated > -kWheelNotch && accumulated < kWheelNotch) {
        mWheelRemainder = int(accumulated);
        return;
    }
    const qint64 delta = accumulated / kWheelNotch * kWheelNotch;
    mWheelRemainder = int(accumulated - delta);
    const bool control = ev->modifiers().testFlag(Qt::ControlModifier);
    qDebug("Wheel at %d, %d with delat %d, c: %s, s: %s", point.x(), point.y(), eventDelta,
        control ? "true" : "false", mShiftPressed ? "true" : "false");
    int x = point.x();
    int y = point.y();
    mTouch->clampToDisplay(&x, &y);
    const int sent = int(
        qBound<qint64>(std::numeric_limits<int>::min(), delta, std::numeric_limits<int>::max()));
    if (control)
        mTouch->sendWheel(x, y, sent);
    else
        mTouch->sendScroll(x, y, sent);
}

// ---- Keyboard and input line ----

bool InputHandler::eventFilter(QObject* obj, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool isKey = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    const bool press = type == QEvent::KeyPress;

    // 1. A running key-mapping module takes every key.
    if (isKey && mGamePad && mGamePad->isRunning()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat())
            return true;
        if (mGamePad->isMappedKey(key->key()))
            mGamePad->handleMappedKey(key->key(), press, key->isAutoRepeat());
        else
            sendMappingKey(press, key->key(), int(key->modifiers()));
        return true;
    }

    // 2. Board road without the phone's input method: keys go to the phone one by one.
    if (!gIsEmulator && !mTextConnected) {
        if (!isKey)
            return QObject::eventFilter(obj, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // X11 turns a held key into release/press pairs marked auto-repeat; the phone must see
        // DOWN for the press and each repeat, and one UP at the end.
        if (press || !key->isAutoRepeat())
            sendMappingKey(press, key->key(), int(key->modifiers()));
        return true;
    }

    // 3. Otherwise only the input line's events matter: characters are typed into the line,
    // keys that leave an empty line empty go to the phone on their release.
    if (obj != mInputLine)
        return QObject::eventFilter(obj, event);
    switch (type) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        mLastKey = key;
        if (key == Qt::Key_Shift) {
            qDebug("isShiftPressed %d -> %d", mShiftPressed ? 1 : 0, 1);
            mShiftPressed = true;
            return true;
        }
        break;
    }
    case QEvent::KeyRelease: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (!mInputLine->text().isEmpty()) {
            if (isEnterKey(key))
                sendInputText();
        } else if (key == mLastKey) {
            sendMappingKey(true, key, 0);
            sendMappingKey(false, key, 0);
        }
        mLastKey = 0;
        break;
    }
    case QEvent::InputMethod: {
        const auto* input = static_cast<QInputMethodEvent*>(event);
        if (input->commitString().isEmpty() && mLastKey > 0) {
            if (mInputLine->text().isEmpty()) {
                const int key = mLastKey;
                sendMappingKey(true, key, 0);
                sendMappingKey(false, key, 0);
                mLastKey = 0;
            } else if (isEnterKey(mLastKey)) {
                sendInputText();
                mLastKey = 0;
            }
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(obj, event);
}

void InputHandler::sendMappingKey(bool press, int keyCode, int modifier)
{
    int code = 0;
    if (gIsEmulator) {
        if (keyCode == Qt::Key_Shift)
            qInfo("shift key");
        const int android = KeyTables::androidKeyCode(keyCode);
        code = (android >= 0 ? android : keyCode) | modifier;
    } else {
        // The modifiers only choose the keypad variants; Shift travels as its own key.
        code = KeyTables::hidUsage(keyCode, Qt::KeyboardModifiers(modifier));
    }
    if (code == 0)
        return;
    sendKeyAction(mTouch, press ? TOUCH_ACTION_DOWN : TOUCH_ACTION_UP, code);
}

void InputHandler::sendInputText()
{
    if (mBypassMode)
        return;
    const QString text = mInputLine->text();
    // The text can hold a password and the log can be uploaded: only its length is written.
    qDebug("Send to phone: %d characters", int(text.size()));
    if (gIsEmulator)
        mTouch->sendInputText(text);
    else
        mText->sendText(text);
    mInputLine->setText(QString());
}

// ---- Input modes and the input line's look ----

void InputHandler::updateInputModeIcon(bool gamepad)
{
    if (gamepad) {
        mInputModeButton->setIcon(QIcon(QStringLiteral(":/images/img_gamepad_w.png")));
        mGamePad->setStarted();
        setInputLineStyle(false, true);
    } else {
        mInputModeButton->setIcon(QIcon(QStringLiteral(":/images/img_keyboard_w.png")));
        mGamePad->setStopped();
        setInputLineStyle(true, false);
    }
}

void InputHandler::switchGamePad()
{
    updateInputModeIcon(!mGamePad->isRunning());
}

void InputHandler::gamePadStartStopSlot(int isStart)
{
    qInfo("gamePadStartStopSlot %d", isStart);
    updateInputModeIcon(isStart != 0);
}

void InputHandler::setInputLineStyle(bool enabled, bool masked)
{
    if (!enabled) {
        mInputLine->setStyleSheet(masked ? kDarkMaskedSheet : kDarkSheet);
        mInputLine->setReadOnly(true);
        mInputLine->setEnabled(false);
        return;
    }
    if (gIsEmulator || mTextConnected)
        mInputLine->setStyleSheet(masked ? kLightMaskedSheet : kLightSheet);
    else
        mInputLine->setStyleSheet(masked ? kDarkMaskedSheet : kDarkSheet);
    mInputLine->setReadOnly(false);
    mInputLine->setEnabled(true);
}

void InputHandler::resetInputMode()
{
    mInputModeButton->setIcon(QIcon(QStringLiteral(":/images/img_keyboard_w.png")));
}

void InputHandler::textConnected(bool isConnected)
{
    mTextConnected = isConnected;
    if (mGamePad->isRunning())
        return;
    if (isConnected) {
        setInputLineStyle(true, false);
        mInputLine->setFocusPolicy(Qt::StrongFocus);
        mInputLine->setFocus();
    } else {
        setInputLineStyle(false, false);
    }
}

// ---- The phone's hardware buttons ----

void InputHandler::triggerHomeKey()
{
    qInfo("triggerHomeKey");
    sendHardwareKey(mTouch, KeyTables::Home);
}

void InputHandler::triggerBackKey()
{
    sendHardwareKey(mTouch, KeyTables::Back);
}

void InputHandler::triggerAppSwitch()
{
    sendHardwareKey(mTouch, KeyTables::AppSwitch);
}

void InputHandler::triggerPowerKey()
{
    sendHardwareKey(mTouch, KeyTables::Power);
}

void InputHandler::triggerVolumeUpKey()
{
    sendHardwareKey(mTouch, KeyTables::VolumeUp);
}

void InputHandler::triggerVolumeDownKey()
{
    sendHardwareKey(mTouch, KeyTables::VolumeDown);
}
