/*
 * Turns Qt key values into the codes a phone understands, with one function for Android key codes
 * and one for USB HID usages. Both work out the runs of letters and digits by arithmetic and look
 * the remaining keys up in a hash. The shifted and unshifted characters of a key share one code,
 * and Shift has an entry of its own, so the Shift state is not part of a result. A key found
 * nowhere gives -1 on the Android side and 0 on the HID side.
 */
#include "main/KeyTables.h"

#include <QHash>

namespace KeyTables {

namespace {

// Keys outside the letter and digit ranges.
const QHash<int, int>& androidTable()
{
    // Built at the first call, which C++ makes thread-safe for a local static, and shared by later
    // calls, so the returned reference stays valid.
    static const QHash<int, int> table {
        // Shifted digits travel as the digit on the same key.
        {Qt::Key_ParenRight, 7},
        {Qt::Key_Exclam, 8},
        {Qt::Key_At, 9},
        {Qt::Key_NumberSign, 10},
        {Qt::Key_Dollar, 11},
        {Qt::Key_Percent, 12},
        {Qt::Key_AsciiCircum, 13},
        {Qt::Key_Ampersand, 14},
        {Qt::Key_Asterisk, 15},
        {Qt::Key_ParenLeft, 16},
        {Qt::Key_Space, 62},
        {Qt::Key_Return, 66},
        {Qt::Key_Enter, 66},
        {Qt::Key_Backspace, 67},
        {Qt::Key_Delete, 112},
        {Qt::Key_Tab, 61},
        {Qt::Key_Up, 19},
        {Qt::Key_Down, 20},
        {Qt::Key_Left, 21},
        {Qt::Key_Right, 22},
        {Qt::Key_PageUp, 92},
        {Qt::Key_PageDown, 93},
        {Qt::Key_Shift, 59},
        {Qt::Key_Control, 113},
        {Qt::Key_Comma, 55},
        {Qt::Key_Less, 55},
        {Qt::Key_Period, 56},
        {Qt::Key_Greater, 56},
        {Qt::Key_Slash, 76},
        {Qt::Key_Question, 76},
        {Qt::Key_Semicolon, 74},
        {Qt::Key_Colon, 74},
        {Qt::Key_Apostrophe, 75},
        {Qt::Key_QuoteDbl, 75},
        {Qt::Key_BracketLeft, 71},
        {Qt::Key_BraceLeft, 71},
        {Qt::Key_BracketRight, 72},
        {Qt::Key_BraceRight, 72},
        {Qt::Key_Backslash, 73},
        {Qt::Key_Bar, 73},
        {Qt::Key_Minus, 69},
        {Qt::Key_Underscore, 69},
        {Qt::Key_Equal, 70},
        {Qt::Key_Plus, 70},
        {Qt::Key_QuoteLeft, 68},
        {Qt::Key_AsciiTilde, 68},
    };
    return table;
}

// Key_0 needs an entry here because HID puts 0 after 9 (1 to 9 are 30 to 38, 0 is 39), while Qt
// puts it before 1. The two tables' numbers are not interchangeable: 55 is the comma in
// androidTable() and the period here.
const QHash<int, int>& hidTable()
{
    static const QHash<int, int> table {
        {Qt::Key_0, 39},
        // Shifted digits travel as the digit on the same key.
        {Qt::Key_Exclam, 30},
        {Qt::Key_At, 31},
        {Qt::Key_NumberSign, 32},
        {Qt::Key_Dollar, 33},
        {Qt::Key_Percent, 34},
        {Qt::Key_AsciiCircum, 35},
        {Qt::Key_Ampersand, 36},
        {Qt::Key_Asterisk, 37},
        {Qt::Key_ParenLeft, 38},
        {Qt::Key_ParenRight, 39},
        {Qt::Key_Return, 40},
        {Qt::Key_Enter, 40},
        {Qt::Key_Escape, 41},
        {Qt::Key_Backspace, 42},
        {Qt::Key_Tab, 43},
        {Qt::Key_Space, 44},
        {Qt::Key_Minus, 45},
        {Qt::Key_Underscore, 45},
        {Qt::Key_Equal, 46},
        {Qt::Key_Plus, 46},
        {Qt::Key_BracketLeft, 47},
        {Qt::Key_BraceLeft, 47},
        {Qt::Key_BracketRight, 48},
        {Qt::Key_BraceRight, 48},
        {Qt::Key_Backslash, 49},
        {Qt::Key_Bar, 49},
        {Qt::Key_Semicolon, 51},
        {Qt::Key_Colon, 51},
        {Qt::Key_Apostrophe, 52},
        {Qt::Key_QuoteDbl, 52},
        {Qt::Key_QuoteLeft, 53},
        {Qt::Key_AsciiTilde, 53},
        {Qt::Key_Comma, 54},
        {Qt::Key_Less, 54},
        {Qt::Key_Period, 55},
        {Qt::Key_Greater, 55},
        {Qt::Key_Slash, 56},
        {Qt::Key_Question, 56},
        {Qt::Key_Delete, 76},
        {Qt::Key_PageUp, 75},
        {Qt::Key_PageDown, 78},
        {Qt::Key_Right, 79},
        {Qt::Key_Left, 80},
        {Qt::Key_Down, 81},
        {Qt::Key_Up, 82},
        {Qt::Key_Control, 224},
        {Qt::Key_Shift, 225},
    };
    return table;
}

constexpr int kHidKeypadAsterisk = 85;
constexpr int kHidKeypadPlus = 87;

} // namespace

int androidKeyCode(int qtKey)
{
    // Qt's digit keys equal their ASCII codes: 48 - 41 = 7 for 0, up to 57 - 41 = 16 for 9.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return qtKey - 41;
    // A is 65 - 36 = 29 and Z is 90 - 36 = 54.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return qtKey - 36;
    return androidTable().value(qtKey, -1);
}

int hidUsage(int qtKey, Qt::KeyboardModifiers modifiers)
{
    // A is 65 - 61 = 4 and Z is 90 - 61 = 29.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return qtKey - 61;
    if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9)
        return 30 + (qtKey - Qt::Key_1);
    // These checks must come before the table, which holds the main block's codes for the same Qt
    // keys: an asterisk gives 85 with the Keypad modifier and 37 without it. Keypad digits 1 to 9
    // have already returned above with the main row's codes.
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (keypad && qtKey == Qt::Key_Asterisk)
        return kHidKeypadAsterisk;
    if (keypad && (qtKey == Qt::Key_Equal || qtKey == Qt::Key_Plus))
        return kHidKeypadPlus;
    return hidTable().value(qtKey, 0);
}

} // namespace KeyTables
