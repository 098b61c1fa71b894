#pragma once

#include <cstddef>

// The value of the script language: what every evaluation yields and what every host event
// carries. Positions and regions are fractions of the phone screen (0 to 1 from the left and
// top edges); the language itself does not limit them.

enum DataType {
    DATA_TYPE_EMPTY = 0,
    DATA_TYPE_NUMBER = 1,
    DATA_TYPE_TEXT = 2,
    DATA_TYPE_POSITION = 3,
    DATA_TYPE_REGION = 4,
};

// A fixed-size record passed by copy. A text value owns its own zero-terminated copy of the
// characters, so copying a value copies the text and destroying one frees it: a script that
// builds texts in a long loop does not keep them all.
struct ScriptValue
{
    int dataType = DATA_TYPE_EMPTY;
    double number = 0; // also the truth value: 0 false, anything else (NaN too) true
    char* text = nullptr;
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;

    ScriptValue() = default;
    ScriptValue(const ScriptValue& other);
    ScriptValue(ScriptValue&& other) noexcept;
    ScriptValue& operator=(const ScriptValue& other);
    ScriptValue& operator=(ScriptValue&& other) noexcept;
    ~ScriptValue();

    static ScriptValue fromNumber(double number);
    // Copies `size` bytes of `chars` (which need not be zero-terminated).
    static ScriptValue fromText(const char* chars, size_t size);
    static ScriptValue fromText(const char* chars);
    static ScriptValue fromPosition(double x, double y);

    // The text, or "" for a value that has none (a number, or a copy that could not be made).
    const char* textOrEmpty() const { return text ? text : ""; }
};
