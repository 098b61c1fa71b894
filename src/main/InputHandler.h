#pragma once

#include <QObject>
#include <QPoint>

class GamePad;
class QLineEdit;
class QMouseEvent;
class QTimer;
class QToolButton;
class QWheelEvent;
class TextService;
class TouchService;

// Input to the phone: mouse and wheel on the display surfaces, the keyboard (game-pad mapping,
// single keys, the input line's text) and the phone's hardware buttons. Installed as event
// filter on the main window and on the input line.
class InputHandler : public QObject
{
    Q_OBJECT
public:
    InputHandler(TouchService* touch, TextService* text, GamePad* gamePad, QLineEdit* inputLine,
        QToolButton* modeButton, QObject* parent = nullptr);

    bool eventFilter(QObject* obj, QEvent* event) override;

    // While the connect code is shown the display takes no touches.
    void setBlocked(bool blocked) { mBlocked = blocked; }
    // Text typed before the session starts is never sent.
    void setBypassMode(bool bypass) { mBypassMode = bypass; }
    bool isTextConnected() const { return mTextConnected; }
    QTimer* touchTimer() const { return mTouchTimer; }

    // Masked: the text takes the background's colour, so what is typed stays invisible.
    void setInputLineStyle(bool enabled, bool masked);
    // Back to keyboard input with the idle icon (the session ended).
    void resetInputMode();

public slots:
    void dispMousePressEvent(QMouseEvent* event);
    void dispMouseMoveEvent(QMouseEvent* event);
    void dispMouseReleaseEvent(QMouseEvent* event);
    void dispMouseWheelEvent(QWheelEvent* ev);
    void sendMappingKey(bool press, int keyCode, int modifier = 0);
    void sendInputText();
    void switchGamePad();
    void gamePadStartStopSlot(int isStart);
    void textConnected(bool isConnected);

    void triggerHomeKey();
    void triggerBackKey();
    void triggerAppSwitch();
    void triggerPowerKey();
    void triggerVolumeUpKey();
    void triggerVolumeDownKey();

private slots:
    void touchTimerTimeout();

private:
    void updateInputModeIcon(bool gamepad);

    TouchService* mTouch;
    TextService* mText;
    GamePad* mGamePad;
    QLineEdit* mInputLine;
    QToolButton* mInputModeButton;
    QTimer* mTouchTimer;
    bool mBlocked = false;
    bool mBypassMode = true;
    bool mTextConnected = false;
    bool mMousePressed = false;
    bool mShiftPressed = false;
    QPoint mLastPoint;
    int mWheelRemainder = 0;
    int mLastKey = 0;
};
