/* The grammar of the script language. There is no compile step: each top-level statement is
 * evaluated as soon as it is reduced, then freed; a function definition is stored when its
 * closing brace is read.
 *
 * The C skeleton is used on purpose: its stack limit (200 entries, doubled up to 10000) and
 * the wording of its messages ("syntax error, unexpected X, expecting Y or Z", "memory
 * exhausted") are what scripts are diagnosed with. The order in which the tokens are declared
 * below is the order of the expected tokens in those messages. */

%code requires {
struct AstNode;
struct Symbol;
struct SymList;
}

%{
#include "script/ScriptAst.h"
#include "script/ScriptHost.h"
#include "script/ScriptScanner.h"

#include <cstdio>
#include <cstdlib>

namespace {

/* A syntax message is data: it reaches yyerror as an argument, never as its format. Once the
 * input was cut short (a read error, no memory, a full symbol table, too many errors) the reason
 * has been reported; the syntax error that the cut makes is not reported as a fault of its own. */
void syntaxError(const char* message)
{
    if (!script_scan_failed())
        (yyerror)("%s", message);
}

} // namespace

#define yyerror(message) syntaxError(message)

/* Builds a node into $$; a constructor that refused a tree nested too deeply has reported it,
 * and the parse stops there. */
#define BUILD(target, node)                                                                        \
    do {                                                                                           \
        (target) = (node);                                                                         \
        if (gTreeTooDeep)                                                                          \
            YYABORT;                                                                               \
    } while (0)
%}

%skeleton "yacc.c"
%define parse.error verbose

%union {
    AstNode* a;
    double d;
    Symbol* s;
    SymList* sl;
    int fn;
    char* str;
}

%token END 0 "$end"
%token <d> NUMBER
%token <s> NAME
%token <fn> FUNC
%token <str> TEXT
%token EOL
%token IF ELSE WHILE DEF POSITION REGION PRESS RELEASE MOVE

%right '='
%left AND OR
%left '+' '-'
%left '*' '/' '%'
%nonassoc <fn> CMP
%token <fn> CTRL
%token RETURN
%nonassoc UMINUS
%token '(' ')' '{' '}' ';' ','

%type <a> exp stmt list explist cond
%type <sl> symlist

%destructor { treefree($$); } <a>
%destructor { symlistfree($$); } <sl>
%destructor { free($$); } <str>

/* The dangling else, in its three forms: an ELSE belongs to the nearest IF without one (the
 * shift). */
%expect 3

%start calclist

%%

calclist: %empty
    | calclist stmt {
            eval($2);
            treefree($2);
            if (gControlFlags & FLAG_FATAL)
                YYABORT;
        }
    | calclist DEF NAME '(' symlist ')' '{' list '}' { dodef($3, $5, $8); }
    | calclist DEF NAME '(' ')' '{' list '}' { dodef($3, nullptr, $7); }
    | calclist error EOL { fputs("> ", stdout); yyerrok; }
    ;

stmt: IF cond '{' list '}' { BUILD($$, new_flow(NODE_IF, $2, $4, nullptr)); }
    | IF cond '{' list '}' ELSE '{' list '}' { BUILD($$, new_flow(NODE_IF, $2, $4, $8)); }
    | IF cond '{' list '}' ELSE '{' '}' { BUILD($$, new_flow(NODE_IF, $2, $4, nullptr)); }
    | IF cond '{' '}' { BUILD($$, new_flow(NODE_IF, $2, nullptr, nullptr)); }
    | IF cond '{' '}' ELSE '{' list '}' { BUILD($$, new_flow(NODE_IF, $2, nullptr, $7)); }
    | IF cond '{' '}' ELSE '{' '}' { BUILD($$, new_flow(NODE_IF, $2, nullptr, nullptr)); }
    | IF cond stmt { BUILD($$, new_flow(NODE_IF, $2, $3, nullptr)); }
    | IF cond stmt ELSE '{' list '}' { BUILD($$, new_flow(NODE_IF, $2, $3, $6)); }
    | IF cond stmt ELSE '{' '}' { BUILD($$, new_flow(NODE_IF, $2, $3, nullptr)); }
    | IF cond stmt ELSE stmt { BUILD($$, new_flow(NODE_IF, $2, $3, $5)); }
    | IF cond '{' list '}' ELSE stmt { BUILD($$, new_flow(NODE_IF, $2, $4, $7)); }
    | IF cond '{' '}' ELSE stmt { BUILD($$, new_flow(NODE_IF, $2, nullptr, $6)); }
    | WHILE cond '{' list '}' { BUILD($$, new_flow(NODE_WHILE, $2, $4, nullptr)); }
    | WHILE cond '{' '}' { BUILD($$, new_flow(NODE_WHILE, $2, nullptr, nullptr)); }
    | WHILE cond stmt { BUILD($$, new_flow(NODE_WHILE, $2, $3, nullptr)); }
    | exp ';' { $$ = $1; }
    | RETURN exp ';' { BUILD($$, new_ast(NODE_RETURN, $2, nullptr)); }
    ;

cond: '(' exp ')' { $$ = $2; }
    ;

list: stmt { $$ = $1; }
    | stmt list { BUILD($$, $2 ? new_ast(NODE_LIST, $1, $2) : $1); }
    ;

exp: exp CMP exp { BUILD($$, new_cmp($2, $1, $3)); }
    | exp '+' exp { BUILD($$, new_ast(NODE_ADD, $1, $3)); }
    | exp '-' exp { BUILD($$, new_ast(NODE_SUB, $1, $3)); }
    | exp '*' exp { BUILD($$, new_ast(NODE_MUL, $1, $3)); }
    | exp '/' exp { BUILD($$, new_ast(NODE_DIV, $1, $3)); }
    | exp '%' exp { BUILD($$, new_ast(NODE_MOD, $1, $3)); }
    | exp AND exp { BUILD($$, new_ast(NODE_AND, $1, $3)); }
    | exp OR exp { BUILD($$, new_ast(NODE_OR, $1, $3)); }
    | '(' exp ')' { $$ = $2; }
    | '-' exp %prec UMINUS { BUILD($$, new_ast(NODE_NEG, $2, nullptr)); }
    | NUMBER { $$ = new_num($1); }
    | NAME { $$ = new_ref($1); }
    | NAME '=' exp { BUILD($$, new_asgn($1, $3)); }
    | NAME '(' explist ')' { BUILD($$, new_call($1, $3)); }
    | NAME '(' ')' { BUILD($$, new_call($1, nullptr)); }
    | FUNC '(' explist ')' { BUILD($$, new_func($1, $3)); }
    | CTRL { $$ = new_control($1); }
    | POSITION '(' explist ')' { BUILD($$, new_ast(NODE_POSITION, $3, nullptr)); }
    | REGION '(' explist ')' { BUILD($$, new_ast(NODE_REGION, $3, nullptr)); }
    | TEXT { $$ = new_text($1); free($1); }
    ;

explist: exp { $$ = $1; }
    | exp ',' explist { BUILD($$, new_ast(NODE_LIST, $1, $3)); }
    ;

symlist: NAME { $$ = new_symlist($1, nullptr); }
    | NAME ',' symlist { $$ = new_symlist($1, $3); }
    ;

%%
