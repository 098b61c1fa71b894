/*
 * Gives each script value sole ownership of a malloc'd text buffer: copying duplicates it, moving
 * hands it over, and the destructor frees it. The factories start from a default value and fill in
 * only the fields their type uses.
 */
#include "script/ScriptValue.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// A failed copy leaves the value without text; readers then see "".
char* copyText(const char* chars, size_t size)
{
    if (!chars)
        return nullptr;
    // The extra byte holds the terminator, so a size of 3 allocates 4 bytes.
    auto* copy = static_cast<char*>(malloc(size + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, chars, size);
    copy[size] = '\0';
    return copy;
}

} // namespace

ScriptValue::ScriptValue(const ScriptValue& other)
    : dataType(other.dataType)
    , number(other.number)
    , text(other.text ? copyText(other.text, strlen(other.text)) : nullptr)
    , x1(other.x1)
    , y1(other.y1)
    , x2(other.x2)
    , y2(other.y2)
{ }

// The source's pointer becomes null, so its destructor frees nothing.
ScriptValue::ScriptValue(ScriptValue&& other) noexcept
    : dataType(other.dataType)
    , number(other.number)
    , text(std::exchange(other.text, nullptr))
    , x1(other.x1)
    , y1(other.y1)
    , x2(other.x2)
    , y2(other.y2)
{ }

ScriptValue& ScriptValue::operator=(const ScriptValue& other)
{
    if (this != &other) {
        // Duplicates first, then leaves releasing the old text to the move assignment.
        ScriptValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ScriptValue& ScriptValue::operator=(ScriptValue&& other) noexcept
{
    // On self-assignment, free would release the very text about to be taken over.
    if (this != &other) {
        free(text);
        dataType = other.dataType;
        number = other.number;
        text = std::exchange(other.text, nullptr);
        x1 = other.x1;
        y1 = other.y1;
        x2 = other.x2;
        y2 = other.y2;
    }
    return *this;
}

ScriptValue::~ScriptValue()
{
    free(text);
}

ScriptValue ScriptValue::fromNumber(double number)
{
    ScriptValue v;
    v.dataType = DATA_TYPE_NUMBER;
    v.number = number;
    return v;
}

ScriptValue ScriptValue::fromText(const char* chars, size_t size)
{
    ScriptValue v;
    v.dataType = DATA_TYPE_TEXT;
    // Null chars force size 0, giving an allocated empty string whatever size was passed.
    v.text = copyText(chars ? chars : "", chars ? size : 0);
    return v;
}

ScriptValue ScriptValue::fromText(const char* chars)
{
    return fromText(chars, chars ? strlen(chars) : 0);
}

ScriptValue ScriptValue::fromPosition(double x, double y)
{
    ScriptValue v;
    v.dataType = DATA_TYPE_POSITION;
    v.x1 = x;
    v.y1 = y;
    return v;
}
