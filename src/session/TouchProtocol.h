#pragma once

#include <QtGlobal>

// Wire constants of the touch and key channel and of the text channel.

// Touch channel payloads (PC to phone only): big-endian 16-bit type, then the body.
enum class TouchMsgType : quint16 {
    Size = 0x8000, // width, height: unsigned 32-bit big-endian each (board road only)
    Action = 0x8001, // bean.TouchAction
};

// Values of TouchAction.action.
enum TouchActionCode : int {
    TOUCH_ACTION_DOWN = 0,
    TOUCH_ACTION_UP = 1,
    TOUCH_ACTION_MOVE = 2,
    TOUCH_ACTION_TEXT = 103,
    TOUCH_ACTION_WHEEL_UP = 104,
    TOUCH_ACTION_WHEEL_DOWN = 105,
    TOUCH_ACTION_SCROLL_UP = 106,
    TOUCH_ACTION_SCROLL_DOWN = 107,
    TOUCH_ACTION_SCROLL_LEFT = 108,
    TOUCH_ACTION_SCROLL_RIGHT = 109,
};

// Actions at or above this value are not pointer touches and never use the pointer table.
constexpr int kTouchActionFirstSpecial = 100;

// Caller codes (TouchAction.code before the pointer id replaces it).
namespace TouchCode {
constexpr int Mouse = 0; // the mouse, and script clicks
constexpr int ScriptRaw = 1; // the script's raw touch events
constexpr int Joystick = 2; // the game pad's virtual joystick
constexpr int FirstFnKey = 3; // the game pad's Fn keys: 3 to 12
constexpr int Text = 5; // with a text action: TouchAction.text is filled
constexpr int Wheel = 6; // wheel and scroll actions
constexpr int PointerSlots = 16; // size of the pointer table
} // namespace TouchCode

// Text channel, phone to PC: big-endian 16-bit type, then a body that is ignored.
enum class TextMsgType : quint16 {
    ImeDisconnected = 0x1000,
    ImeConnected = 0x1001,
};
