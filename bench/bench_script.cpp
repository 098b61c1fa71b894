// The script language's evaluator over a long loop: a 1,000,000-iteration while loop with
// arithmetic, a user function call and a text assignment, run through runScriptFile with a host
// table that answers at once. Prints the run time and the resident memory before and after:
// the memory must not grow with the iterations (every statement is freed after it ran, every
// text value when it is replaced).
//
// Each node raises a stop poll and two line-state events, and the language logs one debug line
// per event when debug output is on. The main figure is taken with debug output filtered out
// (as a release installation's log rules would); a shorter run with it on shows its cost.

#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

QByteArray gPrinted;

void print(const char* text)
{
    gPrinted = text;
}

bool isInterrupt()
{
    return false;
}

void updateLineStatus(int, int) { }

const ScriptHostCallbacks kTable = {"Bench", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, print, isInterrupt, updateLineStatus, nullptr};

long residentKiB()
{
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long size = 0;
    long resident = 0;
    const int got = fscanf(statm, "%ld %ld", &size, &resident);
    fclose(statm);
    return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

QByteArray loopScript(long iterations)
{
    return "def step(a, b) { return a * 2 + b % 7; }\n"
           "i = 0;\n"
           "acc = 0;\n"
           "while (i < "
        + QByteArray::number(qlonglong(iterations))
        + ") {\n"
          "  acc = acc + step(i, 3) - i * 2;\n"
          "  s = \"a text value that is replaced in every iteration\";\n"
          "  i = i + 1;\n"
          "}\n"
          "print(i, acc);\n";
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    FILE* file = fopen(path.toLocal8Bit().constData(), "wb");
    if (!file)
        return false;
    const bool ok
        = fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    return fclose(file) == 0 && ok;
}

// Runs the loop; returns the milliseconds, or -1 when the script failed.
double runLoop(const QString& dir, long iterations)
{
    const QString path = dir + QStringLiteral("/loop.vxs");
    if (!writeFile(path, loopScript(iterations)))
        return -1;
    QElapsedTimer timer;
    timer.start();
    const int result = runScriptFile(path.toLocal8Bit().constData());
    const double ms = timer.nsecsElapsed() / 1e6;
    return result == 0 ? ms : -1;
}

void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        fprintf(stderr, "bench_script: no temporary folder\n");
        return 1;
    }
    setParserCallbacks(&kTable);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    // A short run first, so that the allocator's pools exist before the figure is taken.
    if (runLoop(dir.path(), 10000) < 0) {
        fprintf(stderr, "bench_script: the warm-up script failed\n");
        return 1;
    }

    const long iterations = 1000000;
    const long before = residentKiB();
    const double ms = runLoop(dir.path(), iterations);
    const long after = residentKiB();
    // A second run of the same length: memory that grew with the iterations would show here.
    const double againMs = runLoop(dir.path(), iterations);
    const long afterAgain = residentKiB();
    if (ms < 0 || againMs < 0) {
        fprintf(stderr, "bench_script: the loop script failed\n");
        return 1;
    }
    printf("while loop, %ld iterations (function call, arithmetic, text value): %.0f ms, "
           "%.2f us per iteration (second run %.0f ms)\n",
        iterations, ms, ms * 1000 / iterations, againMs);
    printf("printed: %s\n", gPrinted.constData());
    printf("resident memory: %ld KiB before, %ld KiB after the first run (%+ld KiB), "
           "%ld KiB after the second (%+ld KiB)\n",
        before, after, after - before, afterAgain, afterAgain - after);

    // The same loop, shorter, with the per-event debug line formatted (and thrown away).
    const long debugIterations = 100000;
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    qInstallMessageHandler(discardMessage);
    const double debugMs = runLoop(dir.path(), debugIterations);
    printf("with debug output on: %ld iterations in %.0f ms, %.2f us per iteration\n",
        debugIterations, debugMs, debugMs * 1000 / debugIterations);
    return 0;
}
