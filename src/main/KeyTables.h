#pragma once

#include <Qt>

// The phone's key codes for Qt keys: Android key codes on the ADB road, USB HID usages of the
// Keyboard/Keypad page on the board road, and the codes of the phone's hardware buttons.
namespace KeyTables {

// Android key code for a Qt key, or -1 when the key has no entry (the caller then sends the
// Qt key value itself). Modifiers are not part of the table.
int androidKeyCode(int qtKey);

// HID usage for a Qt key, or 0 when the key has no entry (not sent). The Keypad modifier
// chooses the keypad's `*` and `+`.
int hidUsage(int qtKey, Qt::KeyboardModifiers modifiers);

// The phone's hardware buttons, with the code for each road.
struct HardwareKey
{
    int adb;
    int board;
};
constexpr HardwareKey Home {3, 172};
constexpr HardwareKey Back {4, 241};
constexpr HardwareKey AppSwitch {187, 580};
constexpr HardwareKey Power {26, 102};
constexpr HardwareKey VolumeUp {24, 128};
constexpr HardwareKey VolumeDown {25, 129};

} // namespace KeyTables
