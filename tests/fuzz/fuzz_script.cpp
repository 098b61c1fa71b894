// Feeds arbitrary bytes as a script file to both parse drivers, the verify pass and then the
// run pass, with a host table that answers at once. A script is user input: whatever it holds,
// the drivers must return 0 or -1, every host call must get sane arguments, and nothing may
// crash, hang, leak or end the process.
//
// Input: the whole input is the script. Snippet paths beginning with 'm' answer -1, with 'a' 0,
// any other 1. The host asks to stop after a budget of stop polls, which ends endless loops
// and runaway recursion.

#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"

#include <QtGlobal>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

constexpr int kPollBudget = 2000;

int gPolls = 0;
int gScriptFd = -1;
char gScriptPath[64];
FILE* gDevNull = nullptr;

// Texts reach the host zero-terminated; reading one whole lets the sanitizer check it.
void touchText(const char* text)
{
    CHECK(text != nullptr);
    volatile size_t size = strlen(text);
    (void)size;
}

void clickEvent(int type, double, double, int)
{
    CHECK(type == 0 || type == 1);
}

void rawEvent(int type, double, double)
{
    CHECK(type >= 4 && type <= 6);
}

void keyEvent(int) { }

void inputString(const char* text)
{
    touchText(text);
}

int snippetAnswer(const char* path, double* x, double* y)
{
    touchText(path);
    CHECK(x && y);
    if (path[0] == 'm')
        return -1;
    if (path[0] == 'a')
        return 0;
    *x = 0.5;
    *y = 0.5;
    return 1;
}

void msleep(int) { }

void print(const char* text)
{
    touchText(text);
}

bool isInterrupt()
{
    return ++gPolls > kPollBudget;
}

void updateLineStatus(int line, int status)
{
    CHECK(line >= 1);
    CHECK(status == 1 || status == 2);
}

void wheelEvent(int, double, double) { }

const ScriptHostCallbacks kTable = {"Fuzzer", clickEvent, rawEvent, keyEvent, inputString,
    snippetAnswer, snippetAnswer, msleep, print, isInterrupt, updateLineStatus, wheelEvent};

void silentMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every diagnostic logs a line and writes one to the standard error, and the evaluator's
    // notes go to the standard output; thousands per second would drown the fuzzer's output.
    qInstallMessageHandler(silentMessageHandler);
    gDevNull = fopen("/dev/null", "w");
    if (!gDevNull || !freopen("/dev/null", "w", stdout))
        return 1;
    gScriptFd = memfd_create("fuzz_script", 0);
    if (gScriptFd < 0)
        return 1;
    snprintf(gScriptPath, sizeof gScriptPath, "/proc/self/fd/%d", gScriptFd);
    setParserCallbacks(&kTable);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ftruncate(gScriptFd, 0) != 0)
        return 0;
    if (size > 0 && pwrite(gScriptFd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;

    // Each input starts from an empty symbol table, so that a finding reproduces from the
    // input alone.
    clear_symbols();
    FILE* realStderr = stderr;
    stderr = gDevNull;
    gPolls = 0;
    const int verified = verifyScriptFile(gScriptPath);
    gPolls = 0;
    const int ran = runScriptFile(gScriptPath);
    stderr = realStderr;

    CHECK(verified == 0 || verified == -1);
    CHECK(ran == 0 || ran == -1);
    clear_symbols();
    return 0;
}
