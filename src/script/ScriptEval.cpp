#include "script/ScriptAst.h"

#include "script/ScriptHost.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <pthread.h>

namespace {

// Evaluation recurses with the nesting of the script. A single statement's tree is at most
// kMaxTreeDepth deep; user calls multiply that, and these limits bound the whole. What a level
// takes of the stack depends on the node kind, the compiler and its options (a sanitizer build
// takes several times as much), and the thread that parses may have any stack (a new thread
// gets the process's stack limit, 2 MiB when that is unlimited). So evaluation also stops, with
// the same kind of error, when less than kStackReserve of the thread's stack is left: room for
// the host calls and the error reports below the deepest level.
constexpr int kMaxEvalDepth = 12000;
constexpr int kMaxCallDepth = 1000;
constexpr uintptr_t kStackReserve = 256 * 1024;

struct LocalSymbol
{
    Symbol* sym; // the global slot of the same name stands for the name
    ScriptValue value;
    LocalSymbol* next = nullptr;
};

struct CallFrame
{
    LocalSymbol* first = nullptr;
    LocalSymbol* last = nullptr;
    CallFrame* caller = nullptr;
};

struct RetNode
{
    ScriptValue value;
    RetNode* next = nullptr;
};

CallFrame* gFrame = nullptr;
RetNode* gRetStack = nullptr;
int gEvalDepth = 0;
int gCallDepth = 0;
// The lowest stack address evaluation may reach on the parsing thread; 0: not known.
uintptr_t gStackFloor = 0;

// The stack's lowest address plus the reserve, for the calling thread (stacks grow down).
uintptr_t threadStackFloor()
{
    thread_local const uintptr_t floor = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return uintptr_t(0);
        void* low = nullptr;
        size_t size = 0;
        const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
        pthread_attr_destroy(&attr);
        if (!known || !low)
            return uintptr_t(0);
        return reinterpret_cast<uintptr_t>(low) + std::min<uintptr_t>(kStackReserve, size / 4);
    }();
    return floor;
}

const double kInfinity = std::numeric_limits<double>::infinity();

void note(const char* text)
{
    fputs(text, stdout);
    fputc('\n', stdout);
}

LocalSymbol* appendSymbol(CallFrame* frame, Symbol* sym)
{
    auto* s = new (std::nothrow) LocalSymbol {sym, ScriptValue()};
    if (!s) {
        eval_error("Out of memory, cannot allocate newNode for insertSymNode");
        return nullptr;
    }
    if (frame->last)
        frame->last->next = s;
    else
        frame->first = s;
    frame->last = s;
    return s;
}

// The frame's local of that name, created empty at the end of the frame when missing.
LocalSymbol* frameSymbol(CallFrame* frame, Symbol* sym)
{
    for (LocalSymbol* s = frame->first; s; s = s->next) {
        if (s->sym == sym)
            return s;
    }
    return appendSymbol(frame, sym);
}

void freeFrame(CallFrame* frame)
{
    LocalSymbol* s = frame->first;
    while (s) {
        LocalSymbol* next = s->next;
        delete s;
        s = next;
    }
    delete frame;
}

void pushReturn(const ScriptValue& v)
{
    auto* node = new (std::nothrow) RetNode {v};
    if (!node) {
        eval_error("Out of memory, cannot alloc retNode.");
        return;
    }
    node->next = gRetStack;
    gRetStack = node;
}

ScriptValue popReturn()
{
    if (!gRetStack) {
        eval_error("No retNode to get, something wrong?");
        return ScriptValue();
    }
    RetNode* node = gRetStack;
    gRetStack = node->next;
    ScriptValue v = std::move(node->value);
    delete node;
    return v;
}

// The checks every node passes before it is evaluated: a pending break, continue or return,
// a fatal error or evaluation switched off make it yield the empty value; then the host is
// polled for a stop request. Returns whether the node is to be evaluated.
bool enterNode()
{
    if (gControlFlags & (FLAG_BREAK | FLAG_CONTINUE | FLAG_RETURN))
        return false;
    if (gControlFlags & FLAG_FATAL) {
        note("Fatal flag is set, return immediately");
        return false;
    }
    if (gControlFlags & FLAG_STOP)
        return false;
    if (handleParserEvent(PARSER_EVENT_IS_INTERRUPT, nullptr, 0)) {
        note("External Interrupt flag is set, return immediately");
        gControlFlags |= FLAG_STOP;
        return false;
    }
    return true;
}

bool sameNumberTypes(const ScriptValue& l, const ScriptValue& r)
{
    return l.dataType == r.dataType && l.dataType == DATA_TYPE_NUMBER;
}

__attribute__((noinline)) ScriptValue evalArithmetic(AstNode* a)
{
    ScriptValue l = eval(a->l);
    ScriptValue r = eval(a->r);
    if (!sameNumberTypes(l, r))
        eval_error("Error: Type Mismatch!");

    double result = 0;
    switch (a->nodetype) {
    case NODE_ADD:
        result = l.number + r.number;
        break;
    case NODE_SUB:
        result = l.number - r.number;
        break;
    case NODE_MUL:
        result = l.number * r.number;
        break;
    case NODE_DIV:
        result = r.number == 0 ? kInfinity : l.number / r.number;
        break;
    case NODE_MOD: {
        const int dividend = trunc_to_int(l.number);
        const int divisor = trunc_to_int(r.number);
        if (divisor == 0)
            result = kInfinity;
        else if (divisor == -1)
            result = 0; // INT_MIN % -1 traps on the hardware; every x % -1 is 0
        else
            result = dividend % divisor;
        break;
    }
    case NODE_AND:
        result = (l.number != 0 && r.number != 0) ? 1 : 0;
        break;
    case NODE_OR:
        result = (l.number != 0 || r.number != 0) ? 1 : 0;
        break;
    default:
        break;
    }
    if (a->nodetype == NODE_AND || a->nodetype == NODE_OR)
        return ScriptValue::fromNumber(result);
    l.number = result;
    return l;
}

// Texts compare by content, positions and regions by their points; everything else, and
// values of different types, by the number parts.
bool valuesEqual(const ScriptValue& l, const ScriptValue& r)
{
    if (l.dataType == r.dataType) {
        switch (l.dataType) {
        case DATA_TYPE_TEXT:
            return strcmp(l.textOrEmpty(), r.textOrEmpty()) == 0;
        case DATA_TYPE_POSITION:
            return l.x1 == r.x1 && l.y1 == r.y1;
        case DATA_TYPE_REGION:
            return l.x1 == r.x1 && l.y1 == r.y1 && l.x2 == r.x2 && l.y2 == r.y2;
        default:
            break;
        }
    }
    return l.number == r.number;
}

__attribute__((noinline)) ScriptValue evalCompare(AstNode* a)
{
    ScriptValue l = eval(a->l);
    ScriptValue r = eval(a->r);
    const bool ordering = a->nodetype != NODE_CMP_NE && a->nodetype != NODE_CMP_EQ;
    if (l.dataType != r.dataType || (ordering && l.dataType != DATA_TYPE_NUMBER))
        eval_error("Error: Type Mismatch!");

    bool result = false;
    switch (a->nodetype) {
    case NODE_CMP_GT:
        result = l.number > r.number;
        break;
    case NODE_CMP_LT:
        result = l.number < r.number;
        break;
    case NODE_CMP_GE:
        result = l.number >= r.number;
        break;
    case NODE_CMP_LE:
        result = l.number <= r.number;
        break;
    case NODE_CMP_NE:
        result = !valuesEqual(l, r);
        break;
    case NODE_CMP_EQ:
        result = valuesEqual(l, r);
        break;
    default:
        break;
    }
    return ScriptValue::fromNumber(result ? 1 : 0);
}

void checkCondition(const ScriptValue& cond)
{
    if (cond.dataType != DATA_TYPE_NUMBER)
        eval_error("The condition type (0x%x) is incorrect", cond.dataType);
}

__attribute__((noinline)) ScriptValue evalIf(AstNode* a)
{
    ScriptValue cond = eval(a->l);
    checkCondition(cond);
    if (cond.number != 0) {
        if (a->r)
            return eval(a->r);
        note("Empty if-then");
    } else if (a->el) {
        return eval(a->el);
    }
    return cond;
}

__attribute__((noinline)) ScriptValue evalWhile(AstNode* a)
{
    if (!a->r)
        return ScriptValue();
    ScriptValue v = eval(a->l);
    checkCondition(v);
    while (v.number != 0) {
        v = eval(a->r);
        if (handleParserEvent(PARSER_EVENT_IS_INTERRUPT, nullptr, 0)) {
            gControlFlags |= FLAG_STOP;
            return v;
        }
        if (gControlFlags & FLAG_BREAK) {
            gControlFlags &= ~FLAG_BREAK;
            break;
        }
        if (gControlFlags & FLAG_CONTINUE)
            gControlFlags &= ~FLAG_CONTINUE;
        if (gControlFlags & FLAG_RETURN)
            break;
        if (gControlFlags & FLAG_FATAL) {
            note("Fatal in the while, break it");
            break;
        }
        v = eval(a->l);
        checkCondition(v);
    }
    return v;
}

// pos and reg: the arguments fill 2 or 4 numbered slots; a number fills one, a position two,
// a region (reg only) four.
__attribute__((noinline)) ScriptValue evalSlots(AstNode* args, bool region)
{
    const char* name = region ? "evalulate_region" : "evalulate_pos";
    const int slotCount = region ? 4 : 2;
    double slots[4] = {0, 0, 0, 0};
    int current = 0;

    auto fill = [&](const ScriptValue& v) {
        int width = 0;
        if (v.dataType == DATA_TYPE_NUMBER) {
            width = 1;
        } else if (v.dataType == DATA_TYPE_POSITION) {
            width = 2;
            if (!region && current != 0)
                eval_error("Too many arguments for %s", name);
            else if (region && current % 2 != 0)
                eval_error("Incorrect value for %s", name);
        } else if (v.dataType == DATA_TYPE_REGION && region) {
            width = 4;
            if (current != 0)
                eval_error("Too many arguments for %s", name);
        } else {
            eval_error("Unsupported dataType 0x%x, something wrong?", v.dataType);
        }
        const double parts[4] = {width == 1 ? v.number : v.x1, v.y1, v.x2, v.y2};
        for (int i = 0; i < width; ++i) {
            if (current + i < slotCount)
                slots[current + i] = parts[i];
        }
        current += width;
    };

    AstNode* rest = args;
    while (current < slotCount) {
        if (!rest) {
            if (region)
                eval_error("Too few arguments for %s", name);
            else
                printf("Too few arguments for %s, is giving position?\n", name);
            eval(nullptr);
            break;
        }
        fill(eval(next_argument(&rest)));
    }
    // One argument too many is still evaluated and tested (before the report, which would stop
    // its evaluation); the rest are not.
    if (current >= slotCount && rest) {
        fill(eval(next_argument(&rest)));
        eval_error("Too many arguments for %s", name);
    }

    ScriptValue v;
    v.dataType = region ? DATA_TYPE_REGION : DATA_TYPE_POSITION;
    v.x1 = slots[0];
    v.y1 = slots[1];
    if (region) {
        v.x2 = slots[2];
        v.y2 = slots[3];
    }
    return v;
}

__attribute__((noinline)) ScriptValue calluser(AstNode* a)
{
    Symbol* fn = a->sym;
    if (!fn->func) {
        eval_error("call to undefined function");
    } else if (gCallDepth >= kMaxCallDepth) {
        eval_error(
            "Recursion too deep in call to %s (more than %d calls)", fn->name, kMaxCallDepth);
    } else {
        int nargs = 0;
        for (SymList* sl = fn->syms; sl; sl = sl->next)
            ++nargs;

        auto* frame = new (std::nothrow) CallFrame;
        if (!frame) {
            eval_error("calluser: out of memory");
        } else {
            // Arguments are evaluated in the caller's scope, only as many as there are
            // parameters.
            bool complete = true;
            AstNode* rest = a->l;
            SymList* param = fn->syms;
            for (int i = 0; i < nargs; ++i, param = param->next) {
                if (!rest) {
                    eval_error("Too few arguments in call to %s", fn->name);
                    complete = false;
                    break;
                }
                ScriptValue v = eval(next_argument(&rest));
                if (LocalSymbol* local = appendSymbol(frame, param->sym))
                    local->value = std::move(v);
            }
            if (complete) {
                frame->caller = gFrame;
                gFrame = frame;
                ++gCallDepth;
                eval(fn->func);
                --gCallDepth;
                gFrame = frame->caller;
            }
            freeFrame(frame);
        }
    }

    if (gControlFlags & FLAG_RETURN) {
        gControlFlags &= ~FLAG_RETURN;
        return popReturn();
    }
    return ScriptValue::fromNumber(0);
}

// The handlers below are kept out of line: evaluation recurses through them, and only the
// frame of the kind being evaluated should sit on the stack at each level.
#define VX_EVAL_HANDLER __attribute__((noinline)) ScriptValue

VX_EVAL_HANDLER evalNeg(AstNode* a)
{
    ScriptValue v = eval(a->l);
    v.number = -v.number;
    return v;
}

VX_EVAL_HANDLER evalAssign(AstNode* a)
{
    ScriptValue v = eval(a->l);
    if (gFrame) {
        if (LocalSymbol* local = frameSymbol(gFrame, a->sym))
            local->value = v;
    } else {
        a->sym->value = v;
    }
    if (v.dataType == DATA_TYPE_EMPTY)
        eval_error("Cannot assign to non-given value");
    return v;
}

VX_EVAL_HANDLER evalRef(AstNode* a)
{
    if (gFrame) {
        LocalSymbol* local = frameSymbol(gFrame, a->sym);
        return local ? local->value : ScriptValue();
    }
    return a->sym->value;
}

VX_EVAL_HANDLER evalReturn(AstNode* a)
{
    ScriptValue v = eval(a->l);
    gControlFlags |= FLAG_RETURN;
    pushReturn(v);
    return v;
}

VX_EVAL_HANDLER evalControl(AstNode* a)
{
    if (a->op == CTRL_BREAK)
        gControlFlags |= FLAG_BREAK;
    else if (a->op == CTRL_CONTINUE)
        gControlFlags |= FLAG_CONTINUE;
    else
        printf("internal error: unsupported control flag 0x%x\n", a->op);
    return ScriptValue();
}

// A list is first, then rest; its value is the rest's. The chain of rests is walked in a loop,
// each list node passing the same entry checks as eval gives it, so that a long statement
// list does not nest the evaluation once per statement.
VX_EVAL_HANDLER evalList(AstNode* a)
{
    for (;;) {
        eval(a->l);
        AstNode* rest = a->r;
        if (!rest || rest->nodetype != NODE_LIST)
            return eval(rest);
        if (!enterNode())
            return ScriptValue();
        a = rest;
    }
}

ScriptValue evalNode(AstNode* a)
{
    switch (a->nodetype) {
    case NODE_NUMBER:
        return ScriptValue::fromNumber(a->number);
    case NODE_TEXT:
        return ScriptValue::fromText(a->text);
    case NODE_ADD:
    case NODE_SUB:
    case NODE_MUL:
    case NODE_DIV:
    case NODE_MOD:
    case NODE_AND:
    case NODE_OR:
        return evalArithmetic(a);
    case NODE_CMP_GT:
    case NODE_CMP_LT:
    case NODE_CMP_GE:
    case NODE_CMP_LE:
    case NODE_CMP_NE:
    case NODE_CMP_EQ:
        return evalCompare(a);
    case NODE_NEG:
        return evalNeg(a);
    case NODE_ASSIGN:
        return evalAssign(a);
    case NODE_REF:
        return evalRef(a);
    case NODE_LIST:
        return evalList(a);
    case NODE_CONTROL:
        return evalControl(a);
    case NODE_RETURN:
        return evalReturn(a);
    case NODE_IF:
        return evalIf(a);
    case NODE_WHILE:
        return evalWhile(a);
    case NODE_POSITION:
        return evalSlots(a->l, false);
    case NODE_REGION:
        return evalSlots(a->l, true);
    case NODE_USER_CALL:
        return calluser(a);
    case NODE_BUILTIN:
        return callbuiltin(a);
    default:
        printf("internal error: bad node %c\n", a->nodetype);
        return ScriptValue();
    }
}

#undef VX_EVAL_HANDLER

} // namespace

AstNode* next_argument(AstNode** rest)
{
    AstNode* arg = *rest;
    if (arg && arg->nodetype == NODE_LIST) {
        *rest = arg->r;
        return arg->l;
    }
    *rest = nullptr;
    return arg;
}

void eval_error(const char* format, ...)
{
    if (eval_stopped())
        return;
    va_list args;
    va_start(args, format);
    vyyerror(format, args);
    va_end(args);
}

int trunc_to_int(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (d >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(d);
}

ScriptValue eval(AstNode* a)
{
    if (!a) {
        eval_error("Internal error, null eval");
        return ScriptValue();
    }
    if (!enterNode())
        return ScriptValue();
    if (gEvalDepth >= kMaxEvalDepth) {
        eval_error("Script nested too deeply (more than %d levels)", kMaxEvalDepth);
        return ScriptValue();
    }
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < gStackFloor) {
        eval_error("Script nested too deeply (%d levels fill the stack)", gEvalDepth);
        return ScriptValue();
    }

    if (a->line)
        handleParserEvent(PARSER_EVENT_LINE_STATUS, nullptr, a->line * 4 + LINE_STATUS_RUNNING);
    ++gEvalDepth;
    ScriptValue v = evalNode(a);
    --gEvalDepth;
    if (a->line)
        handleParserEvent(PARSER_EVENT_LINE_STATUS, nullptr, a->line * 4 + LINE_STATUS_DONE);
    return v;
}

void reset_eval_state()
{
    // Frames are always unwound by the calls that made them; a value a top-level return left
    // behind can never be popped again, so it is dropped here rather than kept for good.
    while (gRetStack) {
        RetNode* next = gRetStack->next;
        delete gRetStack;
        gRetStack = next;
    }
    gEvalDepth = 0;
    gCallDepth = 0;
    gStackFloor = threadStackFloor();
}
