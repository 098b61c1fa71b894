#pragma once

// Inside of the script language: the syntax tree, the symbol table, the control word and the
// evaluator, shared by the grammar, the scanner and the evaluator. Hosts use ScriptHost.h and
// ScriptDriver.h only.

#include "script/ScriptValue.h"

#include <cstdarg>

enum BuiltinFunction {
    BUILTIN_SQRT = 1,
    BUILTIN_EXP = 2,
    BUILTIN_LOG = 3,
    BUILTIN_PRINT = 4,
    BUILTIN_RANDOM = 5,
    BUILTIN_CLICK = 6,
    BUILTIN_DCLICK = 7,
    BUILTIN_MSLEEP = 8,
    BUILTIN_FIND = 9,
    BUILTIN_PRESS = 10,
    BUILTIN_RELEASE = 11,
    BUILTIN_MOVE = 12,
    BUILTIN_KEYCODE = 13,
    BUILTIN_INPUT = 14,
    BUILTIN_EXIT = 15,
    BUILTIN_WHEEL = 16,
};

enum CtrlOp {
    CTRL_BREAK = 1,
    CTRL_CONTINUE = 2,
};

enum CmpOp {
    CMP_GT = 1,
    CMP_LT = 2,
    CMP_GE = 3,
    CMP_LE = 4,
    CMP_NE = 5,
    CMP_EQ = 6,
};

// A node's kind is a character code.
enum NodeType {
    NODE_ADD = '+',
    NODE_SUB = '-',
    NODE_MUL = '*',
    NODE_DIV = '/',
    NODE_MOD = '%',
    NODE_AND = '&',
    NODE_OR = '|',
    NODE_NEG = 'M',
    NODE_CMP_GT = '0' + CMP_GT,
    NODE_CMP_LT = '0' + CMP_LT,
    NODE_CMP_GE = '0' + CMP_GE,
    NODE_CMP_LE = '0' + CMP_LE,
    NODE_CMP_NE = '0' + CMP_NE,
    NODE_CMP_EQ = '0' + CMP_EQ,
    NODE_LIST = 'L',
    NODE_RETURN = 'V',
    NODE_POSITION = 'P',
    NODE_REGION = 'R',
    NODE_NUMBER = 'K',
    NODE_TEXT = 'S',
    NODE_REF = 'N',
    NODE_ASSIGN = '=',
    NODE_BUILTIN = 'F',
    NODE_USER_CALL = 'U',
    NODE_CONTROL = 'C',
    NODE_IF = 'I',
    NODE_WHILE = 'W',
};

enum ControlFlag {
    FLAG_BREAK = 0x1,
    FLAG_CONTINUE = 0x2,
    FLAG_RETURN = 0x4,
    FLAG_FATAL = 0x8, // an error stops the run
    FLAG_STOP = 0x10, // evaluation off: the verify pass, or a run after a stop request
    FLAG_VERIFY_ERROR = 0x20, // a diagnostic in the verify pass
};

struct AstNode;
struct SymList;

// A slot of the global symbol table. The value and the function definition are independent.
struct Symbol
{
    char* name = nullptr;
    ScriptValue value;
    AstNode* func = nullptr; // user-function body
    SymList* syms = nullptr; // its parameters
};

struct SymList
{
    Symbol* sym;
    SymList* next;
};

// One record for every kind; each kind uses the fields its constructor names.
struct AstNode
{
    int nodetype; // NodeType
    int line; // 0: none
    // How many levels a walk down from here recurses through: a leaf is 1. A list's rest adds
    // none, since lists are walked along their rest in a loop.
    int depth;
    AstNode* l; // left, operand, first, argument list, condition, expression
    AstNode* r; // right, rest, then-part or body
    AstNode* el; // else-part
    Symbol* sym;
    double number;
    char* text;
    int op; // BuiltinFunction or CtrlOp
    AstNode* freeNext; // treefree's chain of nodes still to free
};

// The deepest tree a statement or a function body may have. A chain of a left-associative
// operator ("1 + 1 + ...") grows the tree one level per term without growing the parser's
// stack, so only this bounds it; every other nesting the parser's stack (10000 entries) already
// bounds about as much. A deeper tree is refused as it is built: the constructor reports it,
// frees what it was given and returns null, and the parser stops.
constexpr int kMaxTreeDepth = 10000;
// Set when a constructor refused a tree; the parser checks it after each one. Cleared at the
// start of every parse.
extern bool gTreeTooDeep;

// The scanner's line counter.
extern int yylineno;
// The control word (ControlFlag bits).
extern int gControlFlags;

// Constructors; each stores the current line unless its kind has none. On allocation failure
// they report their out-of-memory text and return null, which evaluation reports in turn; a
// tree deeper than kMaxTreeDepth they refuse (see there).
AstNode* new_ast(int nodetype, AstNode* l, AstNode* r);
AstNode* new_num(double d);
// `literal` is the text literal as written, outer quotes included.
AstNode* new_text(const char* literal);
AstNode* new_cmp(int cmptype, AstNode* l, AstNode* r);
AstNode* new_func(int functype, AstNode* l);
AstNode* new_call(Symbol* s, AstNode* l);
AstNode* new_ref(Symbol* s);
AstNode* new_asgn(Symbol* s, AstNode* v);
AstNode* new_flow(int nodetype, AstNode* cond, AstNode* tl, AstNode* el);
AstNode* new_control(int op);
SymList* new_symlist(Symbol* sym, SymList* next);

// Frees a tree in a loop, however deep it is.
void treefree(AstNode* a);
void symlistfree(SymList* sl);
// Frees the symbol's previous parameters and body and keeps the new ones.
void dodef(Symbol* name, SymList* syms, AstNode* func);
// The symbol of that name, claimed when new. Null when the table is full: that is reported
// once per parse, and the scanner then ends the input.
Symbol* lookup(const char* name);

ScriptValue eval(AstNode* a);

// yyerror with a va_list.
void vyyerror(const char* format, va_list args);
// Each parse may report a fixed number of errors; this starts the count afresh.
void reset_script_errors();

// A diagnostic of the evaluator. Dropped once a stop request has switched evaluation off: the
// nodes still running then see empty values that no script produced, and their checks would
// report faults that are not there.
void eval_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether evaluation has been switched off; built-ins then send nothing more to the host.
inline bool eval_stopped()
{
    return (gControlFlags & FLAG_STOP) != 0;
}
ScriptValue callbuiltin(AstNode* f);

// Evaluation state that each parse starts from afresh, on the thread that parses (whose stack
// evaluation measures).
void reset_eval_state();

// Arguments come as a single node or as a list: takes the next one and advances `rest`.
AstNode* next_argument(AstNode** rest);

// Truncates toward zero into an int; NaN gives 0, values beyond the int range the nearest end.
int trunc_to_int(double d);
