#include "script/ScriptAst.h"

#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int kDefaultHoldMs = 100;

// Once a stop request has switched evaluation off, a built-in still running (its arguments
// came back empty) sends nothing: a touch at a point no script computed must not reach the
// phone after the user stopped the run.
int raiseEvent(ParserEventType type, ScriptValue* value, int number)
{
    if (eval_stopped())
        return 0;
    return handleParserEvent(type, value, number);
}

// Whether the arguments a built-in has evaluated so far failed: an error was reported while
// they were evaluated (it stops the run after this statement; the built-in itself started with
// a clear control word), or a stop request came. What they yielded is then half computed (an
// empty value read as the number 0, a point with one coordinate missing), and the built-in
// acts on nothing: no touch, key, text, wheel step, wait or image search. print still prints
// the line, which shows what the failed arguments gave.
bool argumentsFailed()
{
    return (gControlFlags & (FLAG_FATAL | FLAG_STOP)) != 0;
}

// Evaluates the remaining arguments in order; the last one is the argument.
ScriptValue lastArgument(AstNode* rest)
{
    ScriptValue v;
    do
        v = eval(next_argument(&rest));
    while (rest);
    return v;
}

void appendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(std::string* out, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int size = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (size < 0)
        return;
    if (static_cast<size_t>(size) < sizeof buffer) {
        out->append(buffer, static_cast<size_t>(size));
        return;
    }
    std::string big(static_cast<size_t>(size) + 1, '\0');
    va_start(args, format);
    vsnprintf(&big[0], big.size(), format, args);
    va_end(args);
    out->append(big.data(), static_cast<size_t>(size));
}

// The built-ins are kept out of line: evaluation recurses through them, and only the frame of
// the one being called should sit on the stack at each level.
#define VX_BUILTIN __attribute__((noinline)) ScriptValue

VX_BUILTIN builtinPrint(AstNode* args)
{
    std::string line;
    ScriptValue last;
    AstNode* rest = args;
    bool first = true;
    while (rest) {
        ScriptValue v = eval(next_argument(&rest));
        if (!first)
            line += " , ";
        first = false;
        switch (v.dataType) {
        case DATA_TYPE_NUMBER:
            appendFormat(&line, "%f", v.number);
            break;
        case DATA_TYPE_TEXT:
            line += v.textOrEmpty();
            break;
        case DATA_TYPE_POSITION:
            appendFormat(&line, "[(%f, %f)]", v.x1, v.y1);
            break;
        case DATA_TYPE_REGION:
            appendFormat(&line, "[(%f, %f), (%f, %f)]", v.x1, v.y1, v.x2, v.y2);
            break;
        default:
            appendFormat(&line, "Unsupported print type 0x%x\n", v.dataType);
            break;
        }
        last = std::move(v);
    }
    ScriptValue out = ScriptValue::fromText(line.data(), line.size());
    raiseEvent(PARSER_EVENT_PRINT, &out, 0);
    return last;
}

// A target or a hold time of the wrong type is reported and nothing is sent: there is no point
// or no hold time to send.
VX_BUILTIN builtinClick(AstNode* args, bool twice)
{
    AstNode* rest = args;
    ScriptValue target = eval(next_argument(&rest));
    if (argumentsFailed())
        return ScriptValue();
    if (target.dataType == DATA_TYPE_TEXT) {
        ScriptValue query = target;
        if (raiseEvent(PARSER_EVENT_GET_CLICK_POS, &query, 0) < 1) {
            eval_error("calling CLICK with incorrect image info: %s", target.textOrEmpty());
            gControlFlags |= FLAG_FATAL;
            return ScriptValue();
        }
        target = ScriptValue::fromPosition(query.x1, query.y1);
    } else if (target.dataType == DATA_TYPE_REGION) {
        target
            = ScriptValue::fromPosition((target.x1 + target.x2) / 2, (target.y1 + target.y2) / 2);
    }
    if (target.dataType != DATA_TYPE_POSITION) {
        eval_error("calling CLICK with incorrect postition dataType 0x%x", target.dataType);
        return ScriptValue();
    }

    int holdMs = kDefaultHoldMs;
    if (rest) {
        const ScriptValue hold = lastArgument(rest);
        if (argumentsFailed())
            return ScriptValue();
        if (hold.dataType != DATA_TYPE_NUMBER) {
            eval_error("calling CLICK with incorrect interval dataType 0x%x", hold.dataType);
            return ScriptValue();
        }
        holdMs = trunc_to_int(hold.number);
    }
    raiseEvent(twice ? PARSER_EVENT_DCLICK : PARSER_EVENT_CLICK, &target, holdMs);
    return ScriptValue();
}

// A single argument is the point, with direction 0, as reported; a point of the wrong type is
// reported and nothing is sent. The direction's type is not tested.
VX_BUILTIN builtinWheel(AstNode* args)
{
    AstNode* rest = args;
    ScriptValue direction = eval(next_argument(&rest));
    ScriptValue position;
    const bool single = !rest;
    if (!single)
        position = lastArgument(rest);
    if (argumentsFailed())
        return ScriptValue();
    if (single) {
        eval_error("Calling WHEEL event with single parameter");
        position = std::move(direction);
        direction = ScriptValue::fromNumber(0);
    }
    if (position.dataType != DATA_TYPE_POSITION)
        eval_error("calling WHEEL with incorrect postition dataType 0x%x", position.dataType);
    else
        raiseEvent(PARSER_EVENT_WHEEL, &position, trunc_to_int(direction.number));
    return ScriptValue();
}

VX_BUILTIN builtinFind(AstNode* args)
{
    ScriptValue v = lastArgument(args);
    if (argumentsFailed())
        return ScriptValue::fromNumber(0);
    if (v.dataType != DATA_TYPE_TEXT) {
        // Without a path there is nothing the host could search for.
        eval_error("calling FIND with incorrect dataType 0x%x", v.dataType);
        return ScriptValue::fromNumber(0);
    }
    const int answer = raiseEvent(PARSER_EVENT_FIND_IMAGE, &v, 0);
    if (answer < 0) {
        eval_error("calling find fail, error code %d, path: %s", answer, v.textOrEmpty());
        gControlFlags |= FLAG_FATAL;
    }
    return ScriptValue::fromNumber(answer > 0 ? 1 : 0);
}

// msleep, keycode and input pass a number or a text, press, release and move a point; a value
// of another type carries none, so after the report nothing is sent.
VX_BUILTIN builtinSimple(int id, AstNode* args)
{
    ScriptValue v = lastArgument(args);
    if (argumentsFailed()) {
        if (id == BUILTIN_EXIT)
            gControlFlags |= FLAG_FATAL;
        return v;
    }
    switch (id) {
    case BUILTIN_MSLEEP:
        if (v.dataType != DATA_TYPE_NUMBER)
            eval_error("calling MSLEEP with incorrect dataType 0x%x", v.dataType);
        else
            raiseEvent(PARSER_EVENT_MSLEEP, &v, 0);
        break;
    case BUILTIN_PRESS:
    case BUILTIN_RELEASE:
    case BUILTIN_MOVE:
        if (v.dataType != DATA_TYPE_POSITION) {
            eval_error("calling P/R/M with incorrect postition dataType 0x%x", v.dataType);
            break;
        }
        raiseEvent(id == BUILTIN_PRESS  ? PARSER_EVENT_PRESS
                : id == BUILTIN_RELEASE ? PARSER_EVENT_RELEASE
                                        : PARSER_EVENT_MOVE,
            &v, 0);
        break;
    case BUILTIN_KEYCODE:
        if (v.dataType != DATA_TYPE_NUMBER) {
            eval_error("calling KEYCODE with incorrect dataType 0x%x", v.dataType);
            break;
        }
        // The whole part of the number is still sent.
        if (std::isnan(v.number) || v.number != std::trunc(v.number))
            eval_error("KEYCODE is not an integer, something wrong?");
        raiseEvent(PARSER_EVENT_KEYCODE, &v, 0);
        break;
    case BUILTIN_INPUT:
        if (v.dataType != DATA_TYPE_TEXT)
            eval_error("calling INPUT with incorrect dataType 0x%x", v.dataType);
        else
            raiseEvent(PARSER_EVENT_INPUT, &v, 0);
        break;
    case BUILTIN_EXIT:
        if (v.dataType != DATA_TYPE_NUMBER)
            eval_error("calling exit with incorrect dataType 0x%x", v.dataType);
        else if (v.number != 0 || std::isnan(v.number))
            eval_error("exit error code %f", v.number);
        gControlFlags |= FLAG_FATAL;
        break;
    default:
        break;
    }
    return v;
}

VX_BUILTIN builtinMath(int id, AstNode* args)
{
    ScriptValue v = lastArgument(args);
    if (v.dataType != DATA_TYPE_NUMBER)
        eval_error("callbuiltin return incorrect dataType 0x%x", v.dataType);
    switch (id) {
    case BUILTIN_SQRT:
        v.number = std::sqrt(v.number);
        return v;
    case BUILTIN_EXP:
        v.number = std::exp(v.number);
        return v;
    case BUILTIN_LOG:
        v.number = std::log(v.number);
        return v;
    default: {
        const int n = trunc_to_int(v.number);
        return ScriptValue::fromNumber(n == 0 ? 0 : script_rand() % n);
    }
    }
}

#undef VX_BUILTIN

} // namespace

ScriptValue callbuiltin(AstNode* f)
{
    switch (f->op) {
    case BUILTIN_PRINT:
        return builtinPrint(f->l);
    case BUILTIN_CLICK:
    case BUILTIN_DCLICK:
        return builtinClick(f->l, f->op == BUILTIN_DCLICK);
    case BUILTIN_WHEEL:
        return builtinWheel(f->l);
    case BUILTIN_FIND:
        return builtinFind(f->l);
    case BUILTIN_MSLEEP:
    case BUILTIN_PRESS:
    case BUILTIN_RELEASE:
    case BUILTIN_MOVE:
    case BUILTIN_KEYCODE:
    case BUILTIN_INPUT:
    case BUILTIN_EXIT:
        return builtinSimple(f->op, f->l);
    case BUILTIN_SQRT:
    case BUILTIN_EXP:
    case BUILTIN_LOG:
    case BUILTIN_RANDOM:
        return builtinMath(f->op, f->l);
    default:
        eval_error("Unknown built-in function 0x%x", f->op);
        return ScriptValue();
    }
}

int script_rand()
{
    // A 15-bit linear congruential generator with a fixed seed, one state per thread.
    thread_local uint32_t state = 1;
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7fff);
}
