/*
 * Both entry points share one parse routine, which differs only in the control word it starts with
 * and in whether a verify error counts as failure. It opens the file, resets the evaluator and
 * error state, lets the parser pull from the scanner, then tears down in reverse.
 */
#include "script/ScriptDriver.h"

#include "script/ScriptAst.h"
#include "script/ScriptScanner.h"

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <sys/stat.h>

int yyparse(void);

namespace {

// Scripts spell numbers with a decimal point and print them the same way, whatever locale
// the thread that runs them has.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

class CLocaleScope
{
public:
    CLocaleScope()
        : previous(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(nullptr))
    { }
    ~CLocaleScope()
    {
        // Null means the switch never happened, so there is nothing to restore.
        if (previous)
            uselocale(previous);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous;
};

// A folder opens for reading on this platform, but is no script.
FILE* openScript(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        fclose(file);
        return nullptr;
    }
    return file;
}

int parseFile(const char* path, bool verify)
{
    // Starting with FLAG_STOP makes eval() return empty values at once, so verifying a script
    // sends no touches.
    gControlFlags = verify ? FLAG_STOP : 0;
    yylineno = 1;
    if (!path) {
        puts("Given NULL script");
        return -1;
    }

    CLocaleScope locale;
    FILE* file = openScript(path);
    if (!file) {
        printf("Cannot open file at %s\n", path);
        return -1;
    }
    // Must run on the parsing thread before yyparse, since it sets the stack limit that eval()
    // checks.
    reset_eval_state();
    reset_script_errors();
    gTreeTooDeep = false;
    // Stays 1, a failure, when the scanner cannot start.
    int result = 1;
    if (script_scan_begin(file))
        result = yyparse();
    const bool scanFailed = script_scan_failed();
    script_scan_end();
    fclose(file);
    // Frees values that a top-level return left on the return stack.
    reset_eval_state();
    fflush(stdout);

    if (result != 0 || scanFailed) {
        puts("PARSING FAILED!");
        fflush(stdout);
        return -1;
    }
    if (verify && (gControlFlags & FLAG_VERIFY_ERROR))
        return -1;
    return 0;
}

} // namespace

int runScriptFile(const char* path)
{
    return parseFile(path, false);
}

int verifyScriptFile(const char* path)
{
    return parseFile(path, true);
}
