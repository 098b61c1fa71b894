/*
 * Builds and frees the syntax tree and keeps the script's names in a fixed hash table. A
 * constructor given subtrees owns them from the call on: they end up in the new node or are freed
 * with it, so a caller must not touch them after a null result. Such constructors finish in
 * checkDepth, which works out a node's depth from children completed earlier. Nodes and parameter
 * lists point at table slots without owning them, while a slot owns the body and parameters that
 * dodef gives it.
 */
#include "script/ScriptAst.h"

#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

int gControlFlags = 0;
bool gTreeTooDeep = false;

namespace {

constexpr int NHASH = 9997;

Symbol gSymtab[NHASH];

// The zeroed memory matters: checkDepth and treefree look at the child and text pointers of every
// kind of node, so unused ones must be null.
AstNode* allocNode(int nodetype, bool withLine, const char* oomText)
{
    auto* a = static_cast<AstNode*>(calloc(1, sizeof(AstNode)));
    if (!a) {
        yyerror("%s", oomText);
        return nullptr;
    }
    a->nodetype = nodetype;
    a->line = withLine ? yylineno : 0;
    a->depth = 1;
    return a;
}

int depthOf(const AstNode* a)
{
    return a ? a->depth : 0;
}

// Sets the depth of a node whose children are in place; a node that makes its tree deeper than
// the limit is reported (once: the parser stops at the first) and freed with its children.
AstNode* checkDepth(AstNode* a)
{
    int below = depthOf(a->l);
    if (a->r) {
        // A list's rest is walked in the same loop as the list itself.
        const bool sameLoop = a->nodetype == NODE_LIST && a->r->nodetype == NODE_LIST;
        below = std::max(below, a->r->depth - (sameLoop ? 1 : 0));
    }
    below = std::max(below, depthOf(a->el));
    // A list whose item has depth 3 and whose rest is a list of depth 4 gets max(3, 4 - 1) + 1 =
    // 4, so a further item adds no level.
    a->depth = below + 1;
    if (a->depth <= kMaxTreeDepth)
        return a;
    if (!gTreeTooDeep) {
        gTreeTooDeep = true;
        yyerror("Statement too long or nested too deeply (more than %d levels)", kMaxTreeDepth);
    }
    treefree(a);
    return nullptr;
}

// Emptying a single slot would cut the probe sequence that lookup follows and hide names stored
// beyond it, so this is for clearing the whole table.
void clearSymbol(Symbol* sp)
{
    free(sp->name);
    sp->name = nullptr;
    sp->value = ScriptValue();
    treefree(sp->func);
    sp->func = nullptr;
    symlistfree(sp->syms);
    sp->syms = nullptr;
}

// Unsigned arithmetic lets the hash wrap harmlessly. Reading signed bytes gives the same result
// whether or not plain char is signed. For "ab" it goes 97, then 873 ^ 98 = 779.
unsigned symhash(const char* sym)
{
    unsigned int hash = 0;
    for (const signed char* c = reinterpret_cast<const signed char*>(sym); *c; ++c)
        hash = (hash * 9) ^ static_cast<unsigned int>(*c);
    return hash;
}

} // namespace

AstNode* new_ast(int nodetype, AstNode* l, AstNode* r)
{
    AstNode* a = allocNode(nodetype, nodetype != NODE_LIST, "new_ast: out of memory");
    if (!a) {
        treefree(l);
        treefree(r);
        return nullptr;
    }
    a->l = l;
    a->r = r;
    return checkDepth(a);
}

AstNode* new_num(double d)
{
    AstNode* a = allocNode(NODE_NUMBER, true, "new_num: out of memory");
    if (a)
        a->number = d;
    return a;
}

AstNode* new_text(const char* literal)
{
    AstNode* a = allocNode(NODE_TEXT, true, "new_text: out of memory");
    if (!a)
        return nullptr;
    // Drops the first and last character and copies the rest as it stands: a literal of size 4
    // leaves 2 characters. Null, or fewer than two characters, gives an empty text.
    const size_t size = literal ? strlen(literal) : 0;
    const size_t inner = size >= 2 ? size - 2 : 0;
    a->text = static_cast<char*>(malloc(inner + 1));
    if (!a->text) {
        free(a);
        yyerror("%s", "new_text: out of memory");
        return nullptr;
    }
    if (inner)
        memcpy(a->text, literal + 1, inner);
    a->text[inner] = '\0';
    return a;
}

AstNode* new_cmp(int cmptype, AstNode* l, AstNode* r)
{
    // The comparison code becomes a character code: CMP_GE, 3, gives '3', which is NODE_CMP_GE.
    AstNode* a = allocNode('0' + cmptype, true, "new_cmp: out of memory");
    if (!a) {
        treefree(l);
        treefree(r);
        return nullptr;
    }
    a->l = l;
    a->r = r;
    return checkDepth(a);
}

AstNode* new_func(int functype, AstNode* l)
{
    AstNode* a = allocNode(NODE_BUILTIN, true, "new_func: out of memory");
    if (!a) {
        treefree(l);
        return nullptr;
    }
    a->l = l;
    a->op = functype;
    // A refused node has taken l with it, so the check below must not be reached.
    if (!checkDepth(a))
        return nullptr;

    // With evaluation off (the verify pass) the snippet a find or a click names as its only
    // argument, a literal, is checked now, since it will never be evaluated.
    if ((gControlFlags & FLAG_STOP) && l && l->nodetype == NODE_TEXT
        && (functype == BUILTIN_FIND || functype == BUILTIN_CLICK)) {
        ScriptValue v = ScriptValue::fromText(l->text);
        const ParserEventType type
            = functype == BUILTIN_FIND ? PARSER_EVENT_GET_CLICK_POS : PARSER_EVENT_FIND_IMAGE;
        // A negative answer is reported, but the node is still returned.
        if (handleParserEvent(type, &v, 0) < 0)
            yyerror("file did not exist");
    }
    return a;
}

AstNode* new_call(Symbol* s, AstNode* l)
{
    AstNode* a = allocNode(NODE_USER_CALL, true, "new_call: out of memory");
    if (!a) {
        treefree(l);
        return nullptr;
    }
    a->l = l;
    // The slot is borrowed: treefree leaves it alone, and slots never move because the table is a
    // fixed array.
    a->sym = s;
    return checkDepth(a);
}

AstNode* new_ref(Symbol* s)
{
    AstNode* a = allocNode(NODE_REF, true, "new_ref: out of memory");
    if (a)
        a->sym = s;
    return a;
}

AstNode* new_asgn(Symbol* s, AstNode* v)
{
    AstNode* a = allocNode(NODE_ASSIGN, true, "new_asgn: out of memory");
    if (!a) {
        treefree(v);
        return nullptr;
    }
    a->sym = s;
    a->l = v;
    return checkDepth(a);
}

AstNode* new_flow(int nodetype, AstNode* cond, AstNode* tl, AstNode* el)
{
    AstNode* a = allocNode(nodetype, false, "new_flow: out of memory");
    if (!a) {
        treefree(cond);
        treefree(tl);
        treefree(el);
        return nullptr;
    }
    a->l = cond;
    a->r = tl;
    a->el = el;
    return checkDepth(a);
}

AstNode* new_control(int op)
{
    AstNode* a = allocNode(NODE_CONTROL, true, "new_control: out of memory");
    if (a)
        a->op = op;
    return a;
}

// Puts sym in front of next and takes over next, which is freed if there is no memory.
SymList* new_symlist(Symbol* sym, SymList* next)
{
    auto* sl = static_cast<SymList*>(malloc(sizeof(SymList)));
    if (!sl) {
        yyerror("out of space");
        symlistfree(next);
        return nullptr;
    }
    sl->sym = sym;
    sl->next = next;
    return sl;
}

void treefree(AstNode* a)
{
    // The nodes still to free form a chain through freeNext: no recursion, whatever the shape.
    if (a)
        a->freeNext = nullptr;
    while (a) {
        AstNode* next = a->freeNext;
        // The children must be chained before their parent is freed. With all three present the
        // order becomes el, r, l, then the earlier chain. Each node needs exactly one parent, or
        // it would be freed twice.
        for (AstNode* child : {a->l, a->r, a->el}) {
            if (child) {
                child->freeNext = next;
                next = child;
            }
        }
        free(a->text);
        free(a);
        a = next;
    }
}

void symlistfree(SymList* sl)
{
    while (sl) {
        SymList* next = sl->next;
        free(sl);
        sl = next;
    }
}

void dodef(Symbol* name, SymList* syms, AstNode* func)
{
    // Without a symbol, as after a failed lookup, nobody would own the definition, so it is freed
    // here.
    if (!name) {
        symlistfree(syms);
        treefree(func);
        return;
    }
    // The old definition goes first, so the arguments must not be the lists or trees the symbol
    // already holds. Its value is untouched.
    symlistfree(name->syms);
    treefree(name->func);
    name->syms = syms;
    name->func = func;
}

Symbol* lookup(const char* sym)
{
    Symbol* sp = &gSymtab[symhash(sym) % NHASH];
    // Tries neighbouring slots from the hashed one on, wrapping from 9996 to 0, and gives up after
    // visiting each slot once.
    for (int scount = NHASH; scount > 0; --scount) {
        if (sp->name && strcmp(sp->name, sym) == 0)
            return sp;
        // A nameless slot ends the search, since the name would have been stored here at the
        // latest. The slot keeps its own copy of the name, so the caller's buffer may be reused.
        if (!sp->name) {
            sp->name = strdup(sym);
            if (!sp->name)
                break;
            sp->value = ScriptValue();
            sp->func = nullptr;
            sp->syms = nullptr;
            return sp;
        }
        if (++sp >= gSymtab + NHASH)
            sp = gSymtab;
    }
    yyerror("symbol table overflow\n");
    return nullptr;
}

void clear_symbols()
{
    for (Symbol& sp : gSymtab) {
        if (sp.name) // a slot without a name was never claimed
            clearSymbol(&sp);
    }
}
