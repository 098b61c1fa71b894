#pragma once

// The parse drivers of the script language. One parse at a time in the process, from one
// thread; each call starts the scanner afresh. Numbers are read and printed in the C locale
// during the call, whatever the thread's locale.
//
// The symbol table (globals and user functions) is process-wide and outlives every parse: a
// run sees what earlier runs, and its own verify pass, defined.
//
// Depth: a statement's tree may be at most 10000 levels deep (a longer chain such as
// "1 + 1 + ..." or a deeper nesting is a script error, reported as the tree is built); parsing
// and freeing never recurse. Evaluation recurses with the nesting of the script, up to fixed
// limits (1000 nested user calls, 12000 levels in all), and stops with a script error too when
// the calling thread's stack has less than 256 KiB left, whatever its size.

// The run pass: parses the file and runs each top-level statement as soon as it is complete.
// Returns 0 when the file was parsed to its end, else -1.
int runScriptFile(const char* path);

// The verify pass: parses the whole file with evaluation switched off and checks the snippet
// files that find and click name as literals. Returns 0 when the file parsed without any
// diagnostic, else -1.
int verifyScriptFile(const char* path);

// The next value, 0 to 32767, of the calling thread's pseudo-random generator, which starts
// from the same seed in every thread, so a script's random numbers and the click jitter repeat
// each time the runner's thread starts.
int script_rand();

// Forgets every global and user function. Not used by the program (the table lives as long as
// the process); for tests and the fuzzer, which need runs that do not see each other. Must not
// be called during a parse.
void clear_symbols();
