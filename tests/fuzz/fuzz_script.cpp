// Feeds arbitrary bytes as a script file to both parse drivers, the verify pass and then the
// run pass, with a host table that answers at once. A script is user input: whatever it holds,
// the drivers must return 0 or -1, every host call must get sane arguments, and nothing may
// crash, hang, leak or end the process.
//
// Input: the whole input is the script, unless it begins with the byte 0x01. Then it is a recipe
// for a script far longer than an input the fuzzer grows by mutation: three bytes of a count n
// (little-endian), then five parts separated by 0x02 bytes (missing ones are empty): a prefix, a
// unit, a middle, a closing unit and a suffix. The script is the prefix, n units, the middle, n
// closing units and the suffix, cut down to at most 64 KiB by using fewer units: enough to pass
// every depth limit of the language (a tree 10000 levels deep, the parser's stack of 10000
// entries, 12000 levels of evaluation) and its limit of 1000 errors, and to make a token whose
// cost grows with the square of its length run into the time limit, while a run stays short.
// Chains, nesting beyond the parser's stack, long lists and long tokens are a few bytes away
// from each other that way.
//
// Snippet paths beginning with 'm' answer -1, with 'a' 0, any other 1. The host asks to stop
// after a budget of stop polls, which ends endless loops and runaway recursion; for a recipe it
// is large enough for evaluation to reach its own depth limits.

#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

constexpr int kPollBudget = 2000;
constexpr int kRecipePollBudget = 60000;
constexpr size_t kRecipeMaxSize = 64 << 10;
constexpr uint8_t kRecipeMark = 0x01;
constexpr uint8_t kRecipeSeparator = 0x02;

int gPolls = 0;
int gPollBudget = kPollBudget;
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
    return ++gPolls > gPollBudget;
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

// The script a recipe stands for (see the top of the file).
std::string expandRecipe(const uint8_t* data, size_t size)
{
    size_t count = 0;
    for (size_t i = 0; i < 3; ++i)
        count |= size_t(i + 1 < size ? data[i + 1] : 0) << (8 * i);
    std::string parts[5];
    size_t part = 0;
    for (size_t i = 4; i < size; ++i) {
        if (data[i] == kRecipeSeparator && part < 4)
            ++part;
        else
            parts[part] += char(data[i]);
    }
    const std::string& unit = parts[1];
    const std::string& closing = parts[3];
    const size_t fixed = parts[0].size() + parts[2].size() + parts[4].size();
    const size_t perCount = unit.size() + closing.size();
    if (fixed >= kRecipeMaxSize)
        count = 0;
    else if (perCount > 0)
        count = std::min(count, (kRecipeMaxSize - fixed) / perCount);
    std::string script;
    script.reserve(fixed + count * perCount);
    script += parts[0];
    for (size_t i = 0; i < count; ++i)
        script += unit;
    script += parts[2];
    for (size_t i = 0; i < count; ++i)
        script += closing;
    script += parts[4];
    return script;
}

bool writeScript(const void* data, size_t size)
{
    if (ftruncate(gScriptFd, 0) != 0)
        return false;
    return size == 0 || pwrite(gScriptFd, data, size, 0) == static_cast<ssize_t>(size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every diagnostic logs a line and writes one to the standard error, and the evaluator's
    // notes go to the standard output; thousands per second would drown the fuzzer's output.
    qInstallMessageHandler(silentMessageHandler);
    // Every host event has its debug line, formatted only when debug output is on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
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
    const bool recipe = size > 0 && data[0] == kRecipeMark;
    if (recipe) {
        const std::string script = expandRecipe(data, size);
        if (!writeScript(script.data(), script.size()))
            return 0;
    } else if (!writeScript(data, size)) {
        return 0;
    }
    gPollBudget = recipe ? kRecipePollBudget : kPollBudget;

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
