/*
 * Pins the two lookups that turn a Qt key into the number sent to the phone: androidKeyCode() and
 * hidUsage(). Each test function runs once per row of its _data() partner, which lists keys with
 * the expected number, including keys that have none. The two tables mark a missing key
 * differently, -1 in one and 0 in the other, so the expected values cannot be swapped between
 * them. hidUsage() also takes the modifiers, because a few keypad keys have numbers of their own.
 */
#include "VxTest.h"
#include "main/KeyTables.h"

class TestKeyTables : public QObject
{
    Q_OBJECT

private slots:
    // -1: not in the table (the caller sends the Qt key itself).
    void android_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("code");
        // A shifted symbol shares the code of the key it is printed on in the US layout: ")" and 0
        // are both 7, "(" and 9 both 16. Letters run without gaps, so A at 29 puts M at 29 + 12 =
        // 41 and Z at 29 + 25 = 54.
        const QList<QPair<int, int>> rows {
            {Qt::Key_0, 7},
            {Qt::Key_5, 12},
            {Qt::Key_9, 16},
            {Qt::Key_A, 29},
            {Qt::Key_M, 41},
            {Qt::Key_Z, 54},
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
            // Not in the table.
            {Qt::Key_Escape, -1},
            {Qt::Key_F1, -1},
            {Qt::Key_Home, -1},
            {Qt::Key_Alt, -1},
        };
        // The row is named after the key in hexadecimal, so a failure for Key_A shows as 0x41.
        for (const auto& row : rows)
            QTest::addRow("0x%x", row.first) << row.first << row.second;
    }

    void android()
    {
        QFETCH(int, key);
        QFETCH(int, code);
        QCOMPARE(KeyTables::androidKeyCode(key), code);
    }

    // 0: not in the table (not sent).
    void hid_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("keypad");
        QTest::addColumn<int>("usage");
        // Digits are ordered differently from the Android table: 1 to 9 take 30 to 38 and 0 comes
        // last with 39, so ")" is 39 here. Letters start at 4, which puts Z at 4 + 25 = 29.
        const QList<QPair<int, int>> rows {
            {Qt::Key_A, 4},
            {Qt::Key_Z, 29},
            {Qt::Key_1, 30},
            {Qt::Key_9, 38},
            {Qt::Key_0, 39},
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
            // Not in the table.
            {Qt::Key_F1, 0},
            {Qt::Key_Home, 0},
            {Qt::Key_Alt, 0},
        };
        // The whole table runs without the keypad flag; the rows below set it.
        for (const auto& row : rows)
            QTest::addRow("0x%x", row.first) << row.first << false << row.second;
        // Only the keypad's * and + have keypad usages; other keypad keys stay the same.
        QTest::newRow("keypad *") << int(Qt::Key_Asterisk) << true << 85;
        // The int() casts are needed because QTest takes the type of each value as given, and a
        // Qt::Key would not match the int column.
        QTest::newRow("keypad +") << int(Qt::Key_Plus) << true << 87;
        // With the keypad flag "=" shares 87 with "+", just as both share 46 without it.
        QTest::newRow("keypad =") << int(Qt::Key_Equal) << true << 87;
        // The flag makes no difference here: 1, Enter and "-" keep the 30, 40 and 45 of the main
        // table.
        QTest::newRow("keypad 1") << int(Qt::Key_1) << true << 30;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << true << 40;
        QTest::newRow("keypad -") << int(Qt::Key_Minus) << true << 45;
    }

    void hid()
    {
        QFETCH(int, key);
        QFETCH(bool, keypad);
        QFETCH(int, usage);
        // Shift is set in both cases to show that it does not change the usage: Key_A still gives
        // 4 and Key_1 still gives 30. Shift has a usage of its own, 225.
        const Qt::KeyboardModifiers modifiers = keypad ? Qt::KeypadModifier | Qt::ShiftModifier
                                                       : Qt::KeyboardModifiers(Qt::ShiftModifier);
        QCOMPARE(KeyTables::hidUsage(key, modifiers), usage);
    }
};

VX_TEST_MAIN(TestKeyTables)
#include "tst_keytables.moc"
