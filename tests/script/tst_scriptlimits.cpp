// Scripts of every shape up to the size Load accepts, through both drivers: long chains of each
// operator, deep nesting, long argument and statement lists, long texts, names and lines. Each
// ends with the right result or a clear script error, and the process goes on.

#include "ScriptTranscript.h"
#include "VxTest.h"

#include "script/ScriptDriver.h"

#include <QRegularExpression>

namespace {

const QString kFailed = QStringLiteral("out PARSING FAILED!");
const QString kTooDeep
    = QStringLiteral("Statement too long or nested too deeply (more than 10000 levels)");
const QString kExhausted = QStringLiteral("memory exhausted");

QString err(int line, const QString& message)
{
    return QStringLiteral("ERR %1 ").arg(line) + message;
}

QByteArray rep(const QByteArray& unit, int count)
{
    return unit.repeated(count);
}

// "2 op 1 op 1 ..." with `terms` terms.
QByteArray chain(const QByteArray& op, int terms)
{
    return "2" + rep(op + "1", terms - 1);
}

// Both passes fail with the same error and run nothing after it.
void addRefused(const char* name, const QByteArray& script, int line, const QString& message,
    const QStringList& ranBefore = {})
{
    QTest::newRow(name) << script << QStringList {err(line, message), kFailed, "V -1"}
                        << (ranBefore + QStringList {err(line, message), kFailed, "R -1"});
}

// The verify pass finds nothing; the run prints these lines.
void addRuns(const char* name, const QByteArray& script, const QStringList& printed)
{
    QStringList run;
    for (const QString& line : printed)
        run << QStringLiteral("print ") + line;
    QTest::newRow(name) << script << QStringList {"V 0"} << (run + QStringList {"R 0"});
}

QString shown(const QStringList& transcript)
{
    return transcript.join(QStringLiteral(" | "));
}

// Letters from a fixed sequence: names that all differ.
QByteArray scrambledLetters(int count)
{
    QByteArray out(count, 'a');
    quint32 state = 1;
    for (char& c : out) {
        state = state * 1103515245u + 12345u;
        c = char('a' + (state >> 16) % 26);
    }
    return out;
}

} // namespace

class TestScriptLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ScriptTranscript::install(); }
    void cleanup() { clear_symbols(); }

    void shapes_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("verify");
        QTest::addColumn<QStringList>("run");

        // A chain of a left-associative operator grows the tree, not the parser's stack: it is
        // refused as it is built, in the verify pass as in the run, after what ran before it.
        const QStringList printed {"print 7.000000"};
        addRefused("+ chain of 1,000,000 terms", "print(7);\nx = " + chain("+", 1000000) + ";\n", 2,
            kTooDeep, printed);
        addRefused("- chain of 1,000,000 terms", "print(7);\nx = " + chain("-", 1000000) + ";\n", 2,
            kTooDeep, printed);
        addRefused("* chain of 400,000 factors", "print(7);\nx = " + chain("*", 400000) + ";\n", 2,
            kTooDeep, printed);
        addRefused("/ chain of 1,000,000 terms", "print(7);\nx = " + chain("/", 1000000) + ";\n", 2,
            kTooDeep, printed);
        addRefused("% chain of 1,000,000 terms", "print(7);\nx = " + chain("%", 1000000) + ";\n", 2,
            kTooDeep, printed);
        addRefused("&& chain of 1,000,000 terms", "print(7);\nx = " + chain("&&", 1000000) + ";\n",
            2, kTooDeep, printed);
        addRefused("|| chain of 1,000,000 terms", "print(7);\nx = " + chain("||", 1000000) + ";\n",
            2, kTooDeep, printed);
        // Comparisons do not chain, but bind tighter than a sum of them.
        addRefused("sum of 1,000,000 comparisons", "x = 1 > 0" + rep(" + 1 > 0", 999999) + ";", 1,
            kTooDeep);
        addRefused("chain as an argument", "print(" + chain("+", 1000000) + ");", 1, kTooDeep);
        addRefused("chain in a function body",
            "def f() { return " + chain("+", 1000000) + "; }\nprint(f());", 1, kTooDeep);
        // Nesting and a chain add up.
        addRefused("negations and a chain together",
            "x = " + rep("-", 6000) + chain("+", 5000) + ";", 1, kTooDeep);
        // The limit itself: print over a chain of 9,999 terms is 10,000 levels deep.
        addRuns("chain at the limit", "print(" + chain("+", 9999) + ");", {"10000.000000"});
        addRefused("chain one over the limit", "print(" + chain("+", 10000) + ");", 1, kTooDeep);

        // Nesting is bounded by the parser's stack (10,000 entries).
        addRuns("9,000 parentheses", "x = " + rep("(", 9000) + "1" + rep(")", 9000) + "; print(x);",
            {"1.000000"});
        addRefused("20,000 parentheses", "x = " + rep("(", 20000) + "1" + rep(")", 20000) + ";", 1,
            kExhausted);
        addRuns("9,000 negations", "x = " + rep("-", 9000) + "1; print(x);", {"1.000000"});
        addRuns("3,000 nested blocks",
            rep("if (1) { ", 3000) + "print(1); " + rep("} ", 3000) + "\nx = 0;", {"1.000000"});
        addRefused("4,000 nested blocks", rep("if (1) { ", 4000) + "print(1); " + rep("} ", 4000),
            1, kExhausted);
        addRuns("3,000 nested loops",
            "i = 0; " + rep("while (i < 1) { ", 3000) + "i = 1; " + rep("} ", 3000) + "print(i);",
            {"1.000000"});
        QByteArray elseIf = "x = 1499; ";
        for (int i = 0; i < 1500; ++i)
            elseIf += "if (x == " + QByteArray::number(i) + ") { print(" + QByteArray::number(i)
                + "); } else ";
        addRuns("1,500 else-ifs", elseIf + "print(-1);", {"1499.000000"});
        addRuns("4,000 nested calls",
            "def f(a) { return a + 1; } print(" + rep("f(", 4000) + "0" + rep(")", 4000) + ");",
            {"4000.000000"});

        // Lists are walked in a loop; inside parentheses or braces the stack bounds them.
        addRuns("4,000 arguments", "print(" + rep("1, ", 3999) + "1);",
            {QStringLiteral("1.000000 , ").repeated(3999) + "1.000000"});
        addRefused("6,000 arguments", "print(" + rep("1, ", 5999) + "1);", 1, kExhausted);
        addRuns("9,000 statements in a block",
            "x = 0; if (1) { " + rep("x = x + 1; ", 9000) + "} print(x);", {"9000.000000"});
        addRefused("12,000 statements in a block",
            "x = 0; if (1) { " + rep("x = x + 1; ", 12000) + "}", 1, kExhausted);
        addRuns("9,000 statements in a function",
            "def g() { x = 0; " + rep("x = x + 1; ", 9000) + "return x; } print(g());",
            {"9000.000000"});
        addRuns("200,000 statements", "x = 0;\n" + rep("x = x + 1;\n", 200000) + "print(x);",
            {"200000.000000"});

        // Long tokens, comments and lines.
        const QByteArray text = rep("a", 4 << 20);
        addRuns("4 MiB text", "t = \"" + text + "\"; print(t == \"" + text + "\");", {"1.000000"});
        addRuns("8 MiB block comment", "/* " + rep("x", 8 << 20) + " */ print(1);", {"1.000000"});
        addRuns("8 MiB line comment", "// " + rep("x", 8 << 20) + "\nprint(1);", {"1.000000"});
        addRuns("1,000,000 digits", "print(" + rep("9", 1000000) + ");", {"inf"});
        // NUL bytes scan as SUB (0x1A) does: flex would scan a token again at each of them.
        addRuns("16 MiB comment of NUL bytes",
            "// " + rep(QByteArray(1, '\0'), (16 << 20) - 16) + "\nprint(1);", {"1.000000"});
        addRuns("NUL bytes in a text", QByteArray("print(\"a\0\0b\");", 14),
            {QStringLiteral("a\x1a\x1a") + "b"});
        const QString strayNul = err(1, QStringLiteral("Mystery character \x1a\n"));
        QTest::newRow("a NUL byte in the text")
            << QByteArray("\0print(1);", 10) << QStringList {strayNul, "V -1"}
            << QStringList {strayNul, "out Fatal flag is set, return immediately", kFailed, "R -1"};
        addRefused("1 MiB name", rep("n", 1 << 20) + " = 1;", 1,
            QStringLiteral("syntax error, unexpected NAME"));
        QTest::newRow("1,000,000 lines")
            << rep("\n", 1000000) + "y = q;" << QStringList {"V 0"}
            << QStringList {err(1000001, QStringLiteral("Cannot assign to non-given value")),
                   kFailed, "R -1"};
        // Parts of a long name that all differ would fill the symbol table: that ends the input
        // once, rather than searching the full table and reporting it again for every part.
        const QStringList scrambled {err(1, QStringLiteral("syntax error, unexpected NAME")),
            err(1, QStringLiteral("symbol table overflow\n")), kFailed};
        QTest::newRow("2 MiB name of differing parts")
            << scrambledLetters(2 << 20) + " = 1;" << (scrambled + QStringList {"V -1"})
            << (scrambled + QStringList {"R -1"});
        // A pass reports 1,000 errors at most, then reads no further.
        QStringList stray;
        for (int i = 0; i < 1000; ++i)
            stray << err(1, QStringLiteral("Mystery character @\n"));
        stray << err(
            1, QStringLiteral("Too many errors (1000), the rest of the script is not read"))
              << kFailed;
        QTest::newRow("16 MiB of stray characters")
            << rep("@", (16 << 20) - 1) << (stray + QStringList {"V -1"})
            << (stray + QStringList {"R -1"});
    }

    void shapes()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, verify);
        QFETCH(QStringList, run);

        clear_symbols();
        QCOMPARE(shown(ScriptTranscript::verify(script)), shown(verify));
        QCOMPARE(
            ScriptTranscript::standardError(), ScriptTranscript::expectedStandardError(verify));
        clear_symbols();
        QCOMPARE(shown(ScriptTranscript::run(script)), shown(run));
        QCOMPARE(ScriptTranscript::standardError(), ScriptTranscript::expectedStandardError(run));
        // The next parse starts clean.
        QCOMPARE(ScriptTranscript::run("print(1);"), (QStringList {"print 1.000000", "R 0"}));
    }

    // A file that is no script (a picture opened by mistake) as large as Load takes: each pass
    // reports its first 1,000 errors and the note that it stopped there.
    void bytesThatAreNoScript()
    {
        QByteArray bytes(16 << 20, '\0');
        quint32 state = 7;
        for (char& c : bytes) {
            state = state * 1103515245u + 12345u;
            c = char(state >> 24);
        }
        for (const bool verify : {true, false}) {
            clear_symbols();
            const QStringList transcript
                = verify ? ScriptTranscript::verify(bytes) : ScriptTranscript::run(bytes);
            const QStringList errors = transcript.filter(QRegularExpression("^ERR "));
            QCOMPARE(errors.size(), 1001);
            QVERIFY2(errors.last().endsWith(
                         "Too many errors (1000), the rest of the script is not read"),
                qPrintable(errors.last()));
            QCOMPARE(transcript.mid(transcript.size() - 2),
                (QStringList {kFailed, verify ? "V -1" : "R -1"}));
        }
        clear_symbols();
    }
};

VX_TEST_MAIN_NOAPP(TestScriptLimits)
#include "tst_scriptlimits.moc"
