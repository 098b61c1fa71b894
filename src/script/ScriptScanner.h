#pragma once

// The scanner's entry points besides yylex, for the parse drivers.

#include <cstdio>

// The next token for the parser; its value goes into yylval.
int yylex(void);

// Points the scanner at `file`, from its first line, outside any comment. False when the
// scanner could not be set up (the error has been reported).
bool script_scan_begin(FILE* file);
// Frees the scanner's buffers.
void script_scan_end(void);
// Whether a fatal scanner error (a read error, no memory, a full symbol table) or too many
// errors ended the input early.
bool script_scan_failed(void);
// Ends the input at the next token: the parse then fails.
void script_scan_stop(void);
