// The script language's edges: the host table and its events, how diagnostics are reported,
// the drivers' failures, the platform adaptations (locale, generator) and the limits that keep
// any script from ending the program.

#include "ScriptTranscript.h"
#include "VxTest.h"

#include "script/ScriptDriver.h"
#include "script/ScriptHost.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <atomic>
#include <locale.h>
#include <thread>

namespace {

// A table whose every entry writes what it got into gCalls.
QStringList gCalls;
// The answer findImage() and getClickPos() return and isInterrupt() reduces to a bool. init() puts
// it back to 1 before each test, and a test changes it to see whether the host's answer comes
// through handleParserEvent() unaltered.
int gAnswer = 1;

void clickEvent(int type, double x, double y, int ms)
{
    gCalls << QStringLiteral("click %1 %2 %3 %4").arg(type).arg(x).arg(y).arg(ms);
}
void rawEvent(int type, double x, double y)
{
    gCalls << QStringLiteral("raw %1 %2 %3").arg(type).arg(x).arg(y);
}
void keyEvent(int code)
{
    gCalls << QStringLiteral("key %1").arg(code);
}
void inputString(const char* text)
{
    gCalls << QStringLiteral("input %1").arg(QString::fromUtf8(text));
}
// The point differs from the one getClickPos() writes, so the coordinates alone tell which of the
// two entries was called.
int findImage(const char* path, double* x, double* y)
{
    gCalls << QStringLiteral("find %1").arg(QString::fromUtf8(path));
    *x = 0.125;
    *y = 0.5;
    return gAnswer;
}
int getClickPos(const char* path, double* x, double* y)
{
    gCalls << QStringLiteral("clickpos %1").arg(QString::fromUtf8(path));
    *x = 0.75;
    *y = 0.25;
    return gAnswer;
}
void msleep(int ms)
{
    gCalls << QStringLiteral("msleep %1").arg(ms);
}
void print(const char* text)
{
    gCalls << QStringLiteral("print %1").arg(QString::fromUtf8(text));
}
// Any positive gAnswer counts as a stop, so the event can answer just 1 or 0, unlike the two
// snippet queries, which hand the number on.
bool isInterrupt()
{
    gCalls << QStringLiteral("interrupt");
    return gAnswer > 0;
}
void updateLineStatus(int line, int status)
{
    gCalls << QStringLiteral("line %1 %2").arg(line).arg(status);
}
void wheelEvent(int direction, double x, double y)
{
    gCalls << QStringLiteral("wheel %1 %2 %3").arg(direction).arg(x).arg(y);
}

// The functions are matched to the entries by position. Several share a signature (rawEvent and
// wheelEvent, inputString and print, findImage and getClickPos), so swapping two of those still
// compiles; the differing first words in gCalls are what reveals it.
const ScriptHostCallbacks kFullTable = {"Calls", clickEvent, rawEvent, keyEvent, inputString,
    findImage, getClickPos, msleep, print, isInterrupt, updateLineStatus, wheelEvent};

ScriptValue positionValue(double x, double y)
{
    return ScriptValue::fromPosition(x, y);
}

// The value is a copy that dies with this call, so whatever an event writes into it is lost. Tests
// that read a point back call handleParserEvent() with a variable of their own.
int sendEvent(ParserEventType type, ScriptValue value = ScriptValue(), int number = 0)
{
    return handleParserEvent(type, &value, number);
}

// Entry and event type for each of the table's eleven entries.
struct EntryCase
{
    ParserEventType type;
    const char* entry;
};

// The position in this array is the index that tableWithout() switches on, so the two must keep
// the same order. The names also appear in the expected log message and must be spelled as
// handleParserEvent() reports them.
const EntryCase kEntries[] = {
    {PARSER_EVENT_CLICK, "dispatchClickEvent"},
    {PARSER_EVENT_PRESS, "dispatchRawEvent"},
    {PARSER_EVENT_KEYCODE, "dispatchKeyEvent"},
    {PARSER_EVENT_INPUT, "dispatchInputString"},
    {PARSER_EVENT_FIND_IMAGE, "findImage"},
    {PARSER_EVENT_GET_CLICK_POS, "getClickPos"},
    {PARSER_EVENT_MSLEEP, "msleep"},
    {PARSER_EVENT_PRINT, "print"},
    {PARSER_EVENT_IS_INTERRUPT, "isInterrupt"},
    {PARSER_EVENT_LINE_STATUS, "updateLineStatus"},
    {PARSER_EVENT_WHEEL, "dispatchWheelEvent"},
};

// The full table with entry `index` (in table order) left out.
ScriptHostCallbacks tableWithout(int index)
{
    // Works on a copy, as kFullTable is shared by the other tests. An index outside 0 to 10 would
    // leave the table complete.
    ScriptHostCallbacks table = kFullTable;
    switch (index) {
    case 0:
        table.dispatchClickEvent = nullptr;
        break;
    case 1:
        table.dispatchRawEvent = nullptr;
        break;
    case 2:
        table.dispatchKeyEvent = nullptr;
        break;
    case 3:
        table.dispatchInputString = nullptr;
        break;
    case 4:
        table.findImage = nullptr;
        break;
    case 5:
        table.getClickPos = nullptr;
        break;
    case 6:
        table.msleep = nullptr;
        break;
    case 7:
        table.print = nullptr;
        break;
    case 8:
        table.isInterrupt = nullptr;
        break;
    case 9:
        table.updateLineStatus = nullptr;
        break;
    case 10:
        table.dispatchWheelEvent = nullptr;
        break;
    }
    return table;
}

QStringList repeated(int count, const QString& line)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << line;
    return lines;
}

// The message is appended, not put in with a second arg(), so a percent sign in it is plain text.
QString err(int line, const QString& message)
{
    return QStringLiteral("ERR %1 ").arg(line) + message;
}

} // namespace

class TestScriptHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ScriptTranscript::install(); }

    void init()
    {
        gCalls.clear();
        gAnswer = 1;
        ScriptTranscript::clearLogLines();
    }

    // Runs after each test and each data row, also when a failed QCOMPARE has returned early.
    // Tests here install tables of their own, and ScriptTranscript's must be back before the next
    // test runs a script.
    void cleanup() { ScriptTranscript::install(); }

    void eventsReachTheirEntries()
    {
        setParserCallbacks(&kFullTable);
        QCOMPARE(sendEvent(PARSER_EVENT_CLICK, positionValue(0.5, 0.25), 300), 1);
        // A double click goes through the same entry as a click and is told apart by type 1
        // instead of 0.
        QCOMPARE(sendEvent(PARSER_EVENT_DCLICK, positionValue(0.5, 0.25), 60), 1);
        // Times lose their fraction toward zero: 2.9 becomes 2 and -2.9 becomes -2, not -3. Key
        // codes do likewise, 4.7 giving 4.
        QCOMPARE(sendEvent(PARSER_EVENT_MSLEEP, ScriptValue::fromNumber(2.9)), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_MSLEEP, ScriptValue::fromNumber(-2.9)), 1);
        // Press, release and move each wait 16 ms through the msleep entry before the raw event,
        // so these three events leave six lines in gCalls.
        QCOMPARE(sendEvent(PARSER_EVENT_PRESS, positionValue(0.1, 0.2)), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_RELEASE, positionValue(0.1, 0.2)), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_MOVE, positionValue(0.1, 0.2)), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_PRINT, ScriptValue::fromText("line")), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_KEYCODE, ScriptValue::fromNumber(4.7)), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_INPUT, ScriptValue::fromText("h\xc3\xa9")), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_LINE_STATUS, ScriptValue(), 29), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_LINE_STATUS, ScriptValue(), 30), 1);
        QCOMPARE(sendEvent(PARSER_EVENT_WHEEL, positionValue(0.5, 0.5), -1), 1);
        // The stop poll carries no value, so a null pointer must be accepted here.
        QCOMPARE(handleParserEvent(PARSER_EVENT_IS_INTERRUPT, nullptr, 0), 1);
        gAnswer = 0;
        QCOMPARE(handleParserEvent(PARSER_EVENT_IS_INTERRUPT, nullptr, 0), 0);

        // The snippet queries answer what the host answers and write the point into the value.
        ScriptValue snippet = ScriptValue::fromText("res/a.png");
        // 7, and -3 below, show that the answer is neither cut to 0 or 1 nor stripped of its sign.
        // The same snippet serves both queries: writing the point into it must leave its path
        // intact, as the second query still sends it.
        gAnswer = 7;
        QCOMPARE(handleParserEvent(PARSER_EVENT_FIND_IMAGE, &snippet, 0), 7);
        QCOMPARE(snippet.x1, 0.125);
        QCOMPARE(snippet.y1, 0.5);
        gAnswer = -3;
        QCOMPARE(handleParserEvent(PARSER_EVENT_GET_CLICK_POS, &snippet, 0), -3);
        QCOMPARE(snippet.x1, 0.75);
        QCOMPARE(snippet.y1, 0.25);

        const QStringList expected {"click 0 0.5 0.25 300", "click 1 0.5 0.25 60", "msleep 2",
            "msleep -2", "msleep 16", "raw 4 0.1 0.2", "msleep 16", "raw 5 0.1 0.2", "msleep 16",
            "raw 6 0.1 0.2", "print line", QStringLiteral("key 4"), QStringLiteral("input h\u00e9"),
            "line 7 1", "line 7 2", "wheel -1 0.5 0.5", "interrupt", "interrupt", "find res/a.png",
            "clickpos res/a.png"};
        QCOMPARE(gCalls, expected);
        QVERIFY(ScriptTranscript::logLines().isEmpty());
    }

    void unknownEventsAnswerZero()
    {
        setParserCallbacks(&kFullTable);
        // The casts make values the handler has no case for. Each must fall through to the log
        // line and answer 0 without touching an entry.
        QCOMPARE(sendEvent(static_cast<ParserEventType>(2)), 0);
        QCOMPARE(sendEvent(static_cast<ParserEventType>(15)), 0);
        QCOMPARE(sendEvent(static_cast<ParserEventType>(-1)), 0);
        QVERIFY(gCalls.isEmpty());
        QCOMPARE(ScriptTranscript::logLines(),
            repeated(3, QStringLiteral("info No supported function")));
    }

    void missingTableAnswersZero()
    {
        setParserCallbacks(nullptr);
        // With no table a stop poll answers 0, which reads as "keep running", so a script is not
        // stopped by the lack of a host.
        QCOMPARE(sendEvent(PARSER_EVENT_IS_INTERRUPT), 0);
        QCOMPARE(sendEvent(PARSER_EVENT_FIND_IMAGE, ScriptValue::fromText("a.png")), 0);
        QCOMPARE(ScriptTranscript::logLines(),
            repeated(2, QStringLiteral("critical handleParserEvent callback function is null!")));
    }

    void missingEntriesAnswerZero_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(sizeof kEntries / sizeof kEntries[0]); ++i)
            QTest::newRow(kEntries[i].entry) << i;
    }

    void missingEntriesAnswerZero()
    {
        QFETCH(int, index);
        const ScriptHostCallbacks table = tableWithout(index);
        setParserCallbacks(&table);
        // One position value serves all rows, even those whose entry takes text or a number,
        // because the event ends at the absent entry.
        QCOMPARE(sendEvent(kEntries[index].type, positionValue(0.5, 0.5), 5), 0);
        QCOMPARE(ScriptTranscript::logLines(),
            QStringList {QStringLiteral("critical handleParserEvent callback %1 is null!")
                             .arg(QLatin1String(kEntries[index].entry))});
        // A press still waits the 16 ms before it finds no raw-event entry.
        QCOMPARE(gCalls,
            kEntries[index].type == PARSER_EVENT_PRESS ? QStringList {"msleep 16"} : QStringList());
        // Replaces the local table while it still exists. When a check above fails and returns
        // early, cleanup() does the replacing.
        setParserCallbacks(&kFullTable);
    }

    // The language's mutex is held across each host call: installing a table waits for it.
    void installingWaitsForARunningEvent()
    {
        // Static, so that the msleep lambda can reach them without a capture; a lambda with a
        // capture does not convert to the plain function pointer the table holds.
        static QSemaphore entered;
        static QSemaphore release;
        ScriptHostCallbacks blocking = kFullTable;
        blocking.msleep = [](int) {
            entered.release();
            release.acquire();
        };
        setParserCallbacks(&blocking);

        std::thread runner([] { sendEvent(PARSER_EVENT_MSLEEP, ScriptValue::fromNumber(1)); });
        // Waits until the event is inside the host call; installing earlier could win the race and
        // prove nothing. The timeout keeps a lost event from hanging the test.
        QVERIFY(entered.tryAcquire(1, 5000));
        std::atomic<bool> installed {false};
        std::thread installer([&installed] {
            setParserCallbacks(&kFullTable);
            installed = true;
        });
        // Here running out of time is the success: for 200 ms the installer must not get through
        // while the callback is blocked.
        QVERIFY(!QTest::qWaitFor([&installed] { return installed.load(); }, 200));
        // Lets the callback return, which ends the event and frees the mutex for the installer.
        // Both threads are joined before the locals they use, blocking and installed, go away.
        release.release();
        QTRY_VERIFY(installed.load());
        runner.join();
        installer.join();
    }

    // Every diagnostic goes to the error reporter, the log at critical level and the standard
    // error, with the scanner's line.
    void errorsReachReporterLogAndStandardError()
    {
        const QByteArray script = QByteArray(11, '\n') + "x = ;";
        const QString message = QStringLiteral("syntax error, unexpected ';'");
        QCOMPARE(ScriptTranscript::verify(script),
            (QStringList {err(12, message), "out PARSING FAILED!", "V -1"}));
        QCOMPARE(ScriptTranscript::logLines(), QStringList {"critical [Line: 12]: " + message});
        QCOMPARE(ScriptTranscript::standardError(),
            QByteArray("[Line: 12]: error: syntax error, unexpected ';'\n"));
    }

    void longMessagesAreCut()
    {
        // The prefix has 41 characters and the snippet 2007, together 2048; cut to 1023 bytes, the
        // message keeps the first 982 of the snippet. The line end on standard error is added
        // after the cut and must survive it.
        const QByteArray snippet = "missing" + QByteArray(2000, 'x');
        const QStringList transcript = ScriptTranscript::run("click(\"" + snippet + "\");");
        const QByteArray message
            = ("calling CLICK with incorrect image info: " + snippet).left(1023);
        // Entry 0 is the host's own query line. value() yields an empty string when the list is
        // too short, so a missing error fails the comparison instead of asserting.
        QCOMPARE(transcript.value(1), err(1, QString::fromLatin1(message)));
        QCOMPARE(ScriptTranscript::standardError(), "[Line: 1]: error: " + message + '\n');
    }

    void driverFailures_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("expected"); // without the result

        // Static because this function returns before the first row runs, and the folder must
        // still exist then.
        static QTemporaryDir folder;
        const QByteArray dir = QFile::encodeName(folder.path());
        QTest::newRow("null path") << QByteArray() << QStringList {"out Given NULL script"};
        QTest::newRow("missing file") << QByteArray("/nonexistent/a.vxs")
                                      << QStringList {"out Cannot open file at /nonexistent/a.vxs"};
        QTest::newRow("folder") << dir << QStringList {"out Cannot open file at " + dir};
        // Opens, but every read fails: the scanner's fatal error becomes a script error.
        QTest::newRow("read error")
            << QByteArray("/proc/self/mem")
            << QStringList {err(1, "input in flex scanner failed"), "out PARSING FAILED!"};
    }

    void driverFailures()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, expected);
        // constData() of a null QByteArray points to an empty string, so the null path has to be
        // turned into a null pointer by hand.
        const char* cpath = path.isNull() ? nullptr : path.constData();

        QCOMPARE(ScriptTranscript::verifyPath(cpath), expected + QStringList {"V -1"});
        QCOMPARE(ScriptTranscript::runPath(cpath), expected + QStringList {"R -1"});
        // The next parse starts clean.
        QCOMPARE(ScriptTranscript::run("print(1);"), (QStringList {"print 1.000000", "R 0"}));
        QCOMPARE(ScriptTranscript::lineStatus(), QStringLiteral("1:1 1:1 1:2 1:2"));
    }

    void parsesStartCleanAfterExhaustion()
    {
        // The open parentheses pile up on the parser's stack until it refuses to grow. The run
        // after it must not inherit that stack or the unread input.
        const QStringList exhausted = ScriptTranscript::run("x = " + QByteArray(20000, '(') + "1;");
        QCOMPARE(
            exhausted, (QStringList {err(1, "memory exhausted"), "out PARSING FAILED!", "R -1"}));
        QCOMPARE(ScriptTranscript::run("print(1);"), (QStringList {"print 1.000000", "R 0"}));
    }

    // Numbers are read and printed with a decimal point whatever the thread's locale.
    void numbersUseTheCLocale()
    {
        QTemporaryDir locales;
        if (!vxtest::runTool(QStringLiteral("localedef"),
                {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                    QStringLiteral("UTF-8"), locales.filePath(QStringLiteral("de_DE.UTF-8"))},
                nullptr, nullptr, 60000))
            QSKIP("cannot build a locale with a decimal comma (localedef)");
        // glibc looks for locales in LOCPATH. It is set just around newlocale(), so nothing later
        // in the process picks it up.
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        const locale_t german
            = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
        qunsetenv("LOCPATH");
        if (!german)
            QSKIP("the decimal-comma locale does not load");

        const locale_t previous = uselocale(german);
        char check[16];
        // Proves that the comma is in force in this thread; without it the script's output would
        // look right for the wrong reason.
        snprintf(check, sizeof check, "%.1f", 1.5);
        const QByteArray inGerman(check);
        const QStringList transcript = ScriptTranscript::run("x = 1.5; print(x, x * 2, 2.25);");
        // uselocale() returns the locale it replaces, so this one call restores the old locale and
        // shows which one the run left in force. The checks wait until after it, since a failed
        // QCOMPARE returns at once and would leave the thread in German.
        const locale_t after = uselocale(previous);
        freelocale(german);

        QCOMPARE(inGerman, QByteArray("1,5"));
        QCOMPARE(transcript, (QStringList {"print 1.500000 , 3.000000 , 2.250000", "R 0"}));
        QCOMPARE(after, german); // the thread's own locale is back
    }

    // The generator starts from the same seed in every thread.
    void randomRepeatsPerThread()
    {
        // Joins at once, so the threads run one after the other and a repeated sequence can only
        // come from each one's fresh state.
        auto inThread = [](const std::function<void()>& work) {
            std::thread thread(work);
            thread.join();
        };
        QList<int> first;
        QList<int> second;
        inThread([&first] {
            for (int i = 0; i < 5; ++i)
                first << script_rand();
        });
        inThread([&second] {
            for (int i = 0; i < 5; ++i)
                second << script_rand();
        });
        QCOMPARE(first, (QList<int> {41, 18467, 6334, 26500, 19169}));
        QCOMPARE(second, first);

        QStringList runs[2];
        for (QStringList& run : runs)
            inThread(
                [&run] { run = ScriptTranscript::run("print(random(1000), random(-1000));"); });
        // These are the first two numbers above, reduced by the range: 41 % 1000 is 41 and 18467 %
        // -1000 is 467, as the remainder takes the sign of the dividend.
        QCOMPARE(runs[0], (QStringList {"print 41.000000 , 467.000000", "R 0"}));
        QCOMPARE(runs[1], runs[0]);
    }

    void recursionDepthIsLimited()
    {
        QCOMPARE(ScriptTranscript::run("def r(n) { return r(n + 1); }\nr(0);\nprint(1);"),
            (QStringList {err(2, "Recursion too deep in call to r (more than 1000 calls)"),
                "out PARSING FAILED!", "R -1"}));
        // Nesting within one statement counts as well.
        const QByteArray nested
            = "def d(n) { return " + QByteArray(5000, '-') + "d(n - 1); }\nd(3);\n";
        // Each call of d() adds about 5000 levels, so the third one, near 15000, passes the limit
        // of 12000 long before 1000 calls are reached.
        QCOMPARE(ScriptTranscript::run(nested),
            (QStringList {err(2, "Script nested too deeply (more than 12000 levels)"),
                "out PARSING FAILED!", "R -1"}));
    }

    // A full symbol table ends the input with an error, in both passes: the names after it are
    // not searched for, and the statement it cuts short is no syntax error of its own.
    void fullSymbolTableIsAnError()
    {
        // The table outlives a parse, so names left by earlier tests would bring the overflow
        // forward to another line.
        clear_symbols();
        QByteArray script;
        for (int i = 0; i < 9996; ++i)
            script += "a" + QByteArray::number(i) + " = 0;\n";
        script += "x = y + 1;\nprint(1);\n";
        for (int i = 0; i < 10000; ++i)
            script += "b" + QByteArray::number(i) + " = 0;\n";
        const QString overflow = err(9997, QStringLiteral("symbol table overflow\n"));
        QCOMPARE(ScriptTranscript::verify(script),
            (QStringList {overflow, "out PARSING FAILED!", "V -1"}));
        QCOMPARE(
            ScriptTranscript::run(script), (QStringList {overflow, "out PARSING FAILED!", "R -1"}));
        // Without this the names of the long script would still fill the table and x could not be
        // entered.
        clear_symbols();
        QCOMPARE(
            ScriptTranscript::run("x = 2; print(x);"), (QStringList {"print 2.000000", "R 0"}));
    }
};

VX_TEST_MAIN_NOAPP(TestScriptHost)
#include "tst_scripthost.moc"
