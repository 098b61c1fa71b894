// The script language as a whole, through its two drivers and a recording host: script text in,
// host calls, diagnostics, standard-output notes, line states and driver results out.

#include "ScriptTranscript.h"
#include "VxTest.h"

#include "script/ScriptDriver.h"

namespace {

// Closes the output of a parse that ended in a syntax error or a runtime error. Stray characters
// in a verify pass give result -1 without it, because the parse itself reaches the end.
const QString kFailed = QStringLiteral("out PARSING FAILED!");
// Noted when a node is to be evaluated after an error has been reported. An error in the last node
// to be evaluated therefore leaves none, while reg(q, 0.1, 0.2, 0.3) leaves three, one for each
// argument after q.
const QString kFatal = QStringLiteral("out Fatal flag is set, return immediately");
// A stop asked for by the host is not a failure: rows with this line still end in "R 0" and have
// no kFailed.
const QString kInterrupted
    = QStringLiteral("out External Interrupt flag is set, return immediately");

QString err(int line, const QString& message)
{
    return QStringLiteral("ERR %1 ").arg(line) + message;
}

// verify and run: the transcripts of the two passes over the same file; an empty run means
// the run pass is not made. lines: the run pass's line states, checked when given.
// interruptAt: the host asks to stop from that stop poll of the run pass on.
void addRow(const char* name, const QByteArray& script, const QStringList& verify,
    const QStringList& run, const QString& lines = QString(), int interruptAt = 0)
{
    // The values go in the order of the columns declared in conformance_data(). A null lines means
    // "not checked", which differs from an empty string.
    QTest::newRow(name) << script << verify << run << lines << interruptAt;
}

// A syntax error that both passes report alike, with nothing run.
void addSyntaxRow(const char* name, const QByteArray& script, int line, const QString& message)
{
    addRow(
        name, script, {err(line, message), kFailed, "V -1"}, {err(line, message), kFailed, "R -1"});
}

// Transcripts compare as one text, so that a failure shows both in full.
QString shown(const QStringList& transcript)
{
    // Without this a failed QCOMPARE on the lists would name just the first entry that differs.
    return transcript.join(QStringLiteral(" | "));
}

// The verify pass for a script that parses: no diagnostic, no note and no host call, even when the
// run of the same script fails.
QStringList verifyOk()
{
    return {QStringLiteral("V 0")};
}

} // namespace

class TestScriptLanguage : public QObject
{
    Q_OBJECT

private slots:
    // Once is enough here, as no test in this class installs another host table.
    void initTestCase() { ScriptTranscript::install(); }

    void conformance_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("verify");
        QTest::addColumn<QStringList>("run");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("interruptAt");

        // Syntax messages: expected tokens in declaration order, none listed from five on.
        addSyntaxRow(
            "if without parentheses", "if x", 1, "syntax error, unexpected NAME, expecting '('");
        addSyntaxRow("bad parameter", "def f(1", 1,
            "syntax error, unexpected NUMBER, expecting NAME or ')'");
        addSyntaxRow("missing semicolon at end", "x = 1", 1, "syntax error, unexpected $end");
        addSyntaxRow(
            "missing semicolon before newline", "x = 1\n", 2, "syntax error, unexpected $end");
        // The percent sign reaches the message as the unexpected token and must come out as
        // itself, not be read as a format directive.
        addSyntaxRow("percent is data", "%;", 1, "syntax error, unexpected '%'");
        // If is an ordinary name, so "If (1)" parses as a function call and the error comes at the
        // brace, where a semicolon or an operator could have followed.
        addSyntaxRow(
            "keywords are case-sensitive", "If (1) { }", 1, "syntax error, unexpected '{'");
        addSyntaxRow("built-in needs an argument", "exit();", 1, "syntax error, unexpected ')'");
        addSyntaxRow("empty function body", "def f() { }", 1, "syntax error, unexpected '}'");
        addSyntaxRow("comparisons do not chain", "a > b > c;", 1, "syntax error, unexpected CMP");
        // The scanner ends the number at 1 and reads e5 as a name, and a name cannot follow a
        // number.
        addSyntaxRow("no exponent", "1e5;", 1, "syntax error, unexpected NAME");
        // The scanner takes a limited number of characters as one name and starts a second name
        // with the rest; two names in a row are the error.
        addSyntaxRow(
            "long name is cut", QByteArray(40, 'n') + " = 1;", 1, "syntax error, unexpected NAME");
        // An assignment needs a bare name on its left. In parentheses y is already an expression,
        // so the second '=' has nothing to assign to.
        addSyntaxRow("parenthesised target", "x = (y) = 3;", 1, "syntax error, unexpected '='");
        addSyntaxRow("no empty statement", ";", 1, "syntax error, unexpected ';'");
        // Each minus waits on the parser's stack for its operand, so 20000 of them exceed its
        // depth before the 1 is read.
        addSyntaxRow(
            "parser stack limit", "x = " + QByteArray(20000, '-') + "1;", 1, "memory exhausted");
        addRow("statements before a syntax error run", "print(1);\nprint(2)\nprint(3);\n",
            {err(3, "syntax error, unexpected FUNC"), kFailed, "V -1"},
            {"print 1.000000", err(3, "syntax error, unexpected FUNC"), kFailed, "R -1"});

        // Scanner: stray characters, line ends, comments, literals, numbers, names.
        addRow("stray characters", "@ x = 1; #",
            {err(1, "Mystery character @\n"), err(1, "Mystery character #\n"), "V -1"},
            {err(1, "Mystery character @\n"), kFatal, kFailed, "R -1"});
        // A carriage return is accepted in front of a line feed; the next row has one alone, and
        // there it is a stray character.
        addRow("crlf line ends", "print(1);\r\nprint(2);\r\n", verifyOk(),
            {"print 1.000000", "print 2.000000", "R 0"});
        // The message ends with the character itself and then its own line end, hence "\r\n". The
        // verify pass reads on after it; in the run print(1) has already acted, and the next
        // statement is refused.
        addRow("lone carriage return", "print(1);\rprint(2);",
            {err(1, "Mystery character \r\n"), "V -1"},
            {"print 1.000000", err(1, "Mystery character \r\n"), kFatal, kFailed, "R -1"});
        addRow("nested comment opener", "/* a /* b */",
            {"out Line   1: Nested comments are not valid!", "V 0"},
            {"out Line   1: Nested comments are not valid!", "R 0"});
        addRow("comments do not nest", "/* a /* b */ c */",
            {"out Line   1: Nested comments are not valid!", err(1, "syntax error, unexpected '/'"),
                kFailed, "V -1"},
            {"out Line   1: Nested comments are not valid!", err(1, "syntax error, unexpected '/'"),
                kFailed, "R -1"});
        addRow("unterminated comment", "print(1);\n/* never closed\nprint(2);\n",
            {"out Line   2: Unterminated comment", "V 0"},
            {"print 1.000000", "out Line   2: Unterminated comment", "R 0"});
        addRow("comment lines count", "/* a\nb\n*/ // c\n\ny = q;\n", verifyOk(),
            {err(5, "Cannot assign to non-given value"), kFailed, "R -1"});
        addRow("backslash newline", "x = 1 \\\n+ 2; print(x);", {"out c> ", "V 0"},
            {"print 3.000000", "out c> ", "R 0"});
        // In the script the text is a\"b. The backslash keeps the quote from ending the literal
        // but is not removed from the value.
        addRow("backslash quote stays", "print(\"a\\\"b\");", verifyOk(), {"print a\\\"b", "R 0"});
        addRow("backslash quote then unclosed", "print(\"a\\\"b);\nprint(2);\n",
            {err(1, "Mystery character \"\n"), "V -1"},
            {err(1, "Mystery character \"\n"), kFatal, kFailed, "R -1"});
        addRow("number forms", "print(7L, .5, 5.);", verifyOk(),
            {"print 7.000000 , 0.500000 , 5.000000", "R 0"});
        // The longest match wins: ifx and printer are whole names and not a keyword followed by a
        // rest.
        addRow("names that begin with a keyword", "ifx = 1; printer = 2; print(ifx + printer);",
            verifyOk(), {"print 3.000000", "R 0"});
        addRow("empty file", "", verifyOk(), {"R 0"});

        // Evaluation: each statement runs when reduced; a top-level if after the next token.
        addRow("print formats", "print(1, \"a\", pos(0.5, 0.25), reg(0.1, 0.2, 0.3, 0.4));",
            verifyOk(),
            {"print 1.000000 , a , [(0.500000, 0.250000)] , "
             "[(0.100000, 0.200000), (0.300000, 0.400000)]",
                "R 0"});
        // Status 1 marks a node's start and 2 its end. The print node opens first and closes last,
        // with its argument's pair inside.
        addRow("line states nest", "print(1);", verifyOk(), {"print 1.000000", "R 0"},
            "1:1 1:1 1:2 1:2");
        // Until the parser has seen the next token it cannot know whether an else follows. Reading
        // that token here hits the stray character, which sets the fatal flag before the body has
        // run, so print(1) is missing.
        addRow("if runs after the next token", "if (1) { print(1); }\n@",
            {err(2, "Mystery character @\n"), "V -1"},
            {err(2, "Mystery character @\n"), kFatal, kFailed, "R -1"});
        // The end of the input also settles that no else follows, so the statement still runs.
        addRow("if at end of file runs", "if (1) { print(1); }", verifyOk(),
            {"print 1.000000", "R 0"});
        // The else belongs to the nearer if. On the first line the outer condition is 0, so
        // neither branch is reached; on the second the inner condition is 0 and its else prints 4.
        addRow("dangling else",
            "if (0) if (1) print(1); else print(2);\n"
            "if (1) if (0) print(3); else print(4);\nx = 0;",
            verifyOk(), {"print 4.000000", "R 0"});
        // The condition holds, so the else branch stays out; the empty branch earns a note but no
        // error.
        addRow("empty then", "if (1) { } else { print(1); }", verifyOk(),
            {"out Empty if-then", "R 0"});

        // Precedence: comparisons bind tighter than arithmetic, && and || share a level.
        addRow("precedence",
            "a = 1; b = 5; c = 3; x = 2;\n"
            "print(a + b > c, x * 2 == 4, 1 || 0 && 0, 0 && 0 || 1, -2 * 3, 7 - 2 - 1, 8 / 2 / "
            "2);\n"
            "x = y = 3; print(x, y);",
            verifyOk(),
            {"print 2.000000 , 0.000000 , 0.000000 , 1.000000 , -6.000000 , 4.000000 , 2.000000",
                "print 3.000000 , 3.000000", "R 0"});

        // Division by zero, remainder, NaN as truth value.
        addRow("division by zero", "print(1 / 0, -1 / 0, 0 / 0);", verifyOk(),
            {"print inf , inf , inf", "R 0"});
        // Both operands lose their fraction first: 0.5 becomes a zero divisor, which gives inf,
        // and 7.9 % 2.5 is 7 % 2, that is 1. The sign follows the left operand. The last case
        // would overflow in a plain int remainder and must give 0.
        addRow("remainder", "print(7 % 0.5, -7 % 3, 7 % -3, 7.9 % 2.5, -2147483648 % -1);",
            verifyOk(), {"print inf , -1.000000 , 1.000000 , 1.000000 , 0.000000", "R 0"});
        // Operands outside the int range are clamped to its ends: 2147483647 % 7 is 1 and
        // -2147483648 % 7 is -2. The true remainders would be 2 and -2.
        addRow("remainder beyond int", "print(5000000000 % 7, -5000000000 % 7);", verifyOk(),
            {"print 1.000000 , -2.000000", "R 0"});
        // NaN is not equal to zero, which makes it true in a condition and in &&. It is unequal to
        // itself too, and ordering it against 0 yields false.
        addRow("nan is true",
            "n = sqrt(-1); print(n && 1, n == n, n != n, n > 0);\n"
            "if (n) { print(9); }",
            verifyOk(),
            {"print 1.000000 , 0.000000 , 1.000000 , 0.000000", "print 9.000000", "R 0"});

        // Type errors: reported on the line the scanner has reached, the node goes on.
        addRow("type mismatch", "print(q + 1);", verifyOk(),
            {err(1, "Error: Type Mismatch!"), "print Unsupported print type 0x0\n", kFailed,
                "R -1"});
        addRow("type mismatch on the scanner's line",
            "x = 1;\nif (x) {\n  print(q + 1);\n}\n\nz = 2;\n", verifyOk(),
            {err(6, "Error: Type Mismatch!"), "print Unsupported print type 0x0\n", kFailed,
                "R -1"},
            "1:1 1:1 1:2 1:2 2:1 2:2 3:1 3:1 3:1 3:2 3:1 3:2 3:2 3:2");
        addRow("type mismatch in a body on the call's line",
            "def f(a) {\n  return a + q;\n}\n\nf(1);\n", verifyOk(),
            {err(5, "Error: Type Mismatch!"), kFailed, "R -1"});
        // Texts can be compared for equality but not ordered. After the report the comparison
        // still yields 0, and the print under way shows it before the run fails.
        addRow("texts do not order", "print(\"a\" < \"b\");", verifyOk(),
            {err(1, "Error: Type Mismatch!"), "print 0.000000", kFailed, "R -1"});
        addRow("condition must be a number", "if (\"a\") { print(1); }", verifyOk(),
            {err(1, "The condition type (0x2) is incorrect"), kFailed, "R -1"});
        addRow("assigning nothing", "y = q;", verifyOk(),
            {err(1, "Cannot assign to non-given value"), kFailed, "R -1"});

        // Texts: copied into variables, compared by content.
        addRow("text values",
            "s = \"ab\"; t = s; s = \"cd\"; print(s, t, s == t, t == \"ab\", s != \"ab\");",
            verifyOk(), {"print cd , ab , 0.000000 , 1.000000 , 1.000000", "R 0"});
        // The addition reports the mismatch and passes its left operand on, so the print still
        // shows "a".
        addRow("text in arithmetic", "print(\"a\" + 1);", verifyOk(),
            {err(1, "Error: Type Mismatch!"), "print a", kFailed, "R -1"});

        // Functions: locals only, arguments in the caller's scope and only as many as needed.
        addRow("globals are not visible in a body",
            "g = 5;\ndef f(a) { print(a, g); g = 1; return a * 2; }\nprint(f(3), g);", verifyOk(),
            {"print 3.000000 , Unsupported print type 0x0\n", "print 6.000000 , 5.000000", "R 0"});
        // The call gives 0 after the report, and the surrounding print completes with it.
        addRow("too few arguments", "def h(a, b) { return a; } print(h(1));", verifyOk(),
            {err(1, "Too few arguments in call to h"), "print 0.000000", kFailed, "R -1"});
        // k() would print 9 if it were evaluated. h() takes just its first argument and z() none,
        // so no 9 appears.
        addRow("extra arguments are not evaluated",
            "def k() { print(9); return 1; } def h(a) { return a; } def z() { return 2; }\n"
            "print(h(4, k()), z(k()));",
            verifyOk(), {"print 4.000000 , 2.000000", "R 0"});
        // The value of the last statement, 1, does not become the result.
        addRow("no return yields zero", "def nr() { x = 1; } print(nr());", verifyOk(),
            {"print 0.000000", "R 0"});
        addRow("recursion",
            "def fact(n) { if (n < 2) { return 1; } return n * fact(n - 1); }\n"
            "print(fact(10));",
            verifyOk(), {"print 3628800.000000", "R 0"});
        // The return stands in an if inside an endless loop; it has to end both and then the
        // function, at i equal to 3.
        addRow("return leaves loops",
            "def w() { i = 0; while (1) { i = i + 1; if (i == 3) { return i; } } }\nprint(w());",
            verifyOk(), {"print 3.000000", "R 0"});
        // A call to an unknown name is valid syntax, so the verify pass accepts it and the error
        // waits for the run.
        addRow("undefined function", "f_undefined_1();", verifyOk(),
            {err(1, "call to undefined function"), kFailed, "R -1"});

        // break and continue act on the innermost running loop, across calls.
        addRow("break across a call",
            "def br() { break; }\ni = 0; while (i < 5) { i = i + 1; if (i == 3) { br(); } "
            "print(i); }\nprint(99);",
            verifyOk(), {"print 1.000000", "print 2.000000", "print 99.000000", "R 0"});
        // The continue in co() reaches the caller's loop and skips the print(i) after the call in
        // each of the three passes.
        addRow("continue across a call",
            "def co() { continue; }\ni = 0; while (i < 3) { i = i + 1; co(); print(i); }\n"
            "print(99);",
            verifyOk(), {"print 99.000000", "R 0"});
        // With no loop to leave, break still ends the statements that follow: print(1) does not
        // run, and the result is 0 without an error.
        addRow("break outside a loop", "break; print(1);", verifyOk(), {"R 0"});
        // x has no value here; as a loop condition that counts as false and is not reported.
        addRow("while forms",
            "while (1) { break; } while (0) { print(1); } while (x) { }\n"
            "print(2);",
            verifyOk(), {"print 2.000000", "R 0"});

        // Interrupts: a stop poll before every node and after every loop pass.
        addRow("interrupt between statements", "print(1); print(2);", verifyOk(),
            {"print 1.000000", kInterrupted, "R 0"}, QString(), 3);
        // The stop comes inside "i + 1": the nodes still running report nothing about the
        // empty values they get, and the click waiting for its point is not sent.
        addRow("interrupt ends an endless loop", "i = 0; while (1) { i = i + 1; } print(i);",
            verifyOk(), {kInterrupted, "R 0"}, QString(), 20);
        // The third poll falls inside pos, after those of click and pos themselves. pos is left
        // without its coordinates and prints its usual note, but click sends nothing and the
        // result stays 0.
        addRow("interrupt inside arguments", "click(pos(0.5, 0.5));", verifyOk(),
            {kInterrupted, "out Too few arguments for evalulate_pos, is giving position?", "R 0"},
            QString(), 3);

        // Built-ins and their host events.
        addRow("touch events",
            "click(reg(0.1, 0.2, 0.3, 0.4)); click(pos(0.5, 0.5), 300); "
            "dclick(pos(0.1, 0.1), 50, 60);",
            verifyOk(),
            {"click 0 0.2 0.3 100", "click 0 0.5 0.5 300", "click 1 0.1 0.1 60", "R 0"});
        // Each raw event is preceded by its own 16 ms wait, separate from the script's
        // msleep(250). The wheel direction goes to the host as it is given, 0 included.
        addRow("raw events, keys, text, wheel",
            "press(pos(0.2, 0.2)); move(pos(0.3, 0.3)); release(pos(0.2, 0.2)); msleep(250); "
            "input(\"h\xc3\xa9\"); keycode(4); wheel(1, pos(0.5, 0.5)); "
            "wheel(-1, pos(0.5, 0.5)); wheel(0, pos(0.5, 0.5));",
            verifyOk(),
            {"msleep 16", "raw 4 0.2 0.2", "msleep 16", "raw 6 0.3 0.3", "msleep 16",
                "raw 5 0.2 0.2", "msleep 250", QStringLiteral("input h\u00e9"), "key 4",
                "wheel 1 0.5 0.5", "wheel -1 0.5 0.5", "wheel 0 0.5 0.5", "R 0"});
        // The error does not hold the event back: the code is cut to 3 and the key is sent before
        // the run fails.
        addRow("keycode not an integer", "keycode(3.5);", verifyOk(),
            {err(1, "KEYCODE is not an integer, something wrong?"), "key 3", kFailed, "R -1"});
        // Even exit(0) ends the run as failed, with -1; it just reports no error, unlike the
        // nonzero code in the next row.
        addRow("exit zero", "exit(0); print(1);", verifyOk(), {kFailed, "R -1"});
        addRow("exit code", "exit(2);", verifyOk(),
            {err(1, "exit error code 2.000000"), kFailed, "R -1"});
        // A single argument is taken as the point and the direction becomes 0. The event is sent
        // although the run then fails.
        addRow("wheel with one argument", "wheel(pos(0.5, 0.5));", verifyOk(),
            {err(1, "Calling WHEEL event with single parameter"), "wheel 0 0.5 0.5", kFailed,
                "R -1"});
        addRow("wrong types send nothing", "msleep(\"a\");", verifyOk(),
            {err(1, "calling MSLEEP with incorrect dataType 0x2"), kFailed, "R -1"});
        // Both ranges come to 0 as integers, and random answers 0 for that instead of dividing by
        // it.
        addRow("math", "print(sqrt(16), exp(0), log(1), random(0.5), random(0));", verifyOk(),
            {"print 4.000000 , 1.000000 , 0.000000 , 0.000000 , 0.000000", "R 0"});
        // Checks bounds and not a fixed number, since the number depends on how often this
        // thread's generator has been used before.
        addRow("random range", "r = random(10); print(r >= 0 && r < 10, r == r - r % 1);",
            verifyOk(), {"print 1.000000 , 1.000000", "R 0"});
        addRow("math type check", "sqrt(\"a\");", verifyOk(),
            {err(1, "callbuiltin return incorrect dataType 0x2"), kFailed, "R -1"});

        // pos and reg fill numbered slots.
        addRow("pos and reg forms",
            "print(pos(pos(0.1, 0.2)), reg(pos(0.1, 0.2), pos(0.3, 0.4)), "
            "reg(pos(0.1, 0.2), 0.3, 0.4), reg(0.1, 0.2, pos(0.3, 0.4)), reg(reg(1, 2, 3, 4)));",
            verifyOk(),
            {"print [(0.100000, 0.200000)] , [(0.100000, 0.200000), (0.300000, 0.400000)] , "
             "[(0.100000, 0.200000), (0.300000, 0.400000)] , "
             "[(0.100000, 0.200000), (0.300000, 0.400000)] , "
             "[(1.000000, 2.000000), (3.000000, 4.000000)]",
                "R 0"});
        addRow("pos with too many", "p = pos(1, 2, 3);", verifyOk(),
            {err(1, "Too many arguments for evalulate_pos"), kFailed, "R -1"});
        // Too few coordinates give a mere note on standard output. What fails the run is the empty
        // result that pos hands to the statement; in the next row reg reports the shortage itself
        // as an error too.
        addRow("pos with too few", "pos(1);", verifyOk(),
            {"out Too few arguments for evalulate_pos, is giving position?",
                err(1, "Internal error, null eval"), kFailed, "R -1"});
        addRow("reg with too few", "reg(1, 2);", verifyOk(),
            {err(1, "Too few arguments for evalulate_region"), err(1, "Internal error, null eval"),
                kFailed, "R -1"});
        // After the first report every later argument comes back empty, and is reported too.
        addRow("reg with a position at an odd slot", "reg(0.1, pos(0.2, 0.3), 0.4);", verifyOk(),
            {err(1, "Incorrect value for evalulate_region"), kFatal,
                err(1, "Unsupported dataType 0x0, something wrong?"),
                err(1, "Too few arguments for evalulate_region"),
                err(1, "Internal error, null eval"), kFailed, "R -1"});

        // Snippets: the verify pass checks literals of find and click only; the run asks the
        // host.
        addRow("click on a snippet", "click(\"snap.png\");", {"find snap.png", "V 0"},
            {"clickpos snap.png", "click 0 0.25 0.75 100", "R 0"});
        // The verify pass parses to the end and so has no kFailed, but the missing file makes its
        // result -1. In the run the failed query also keeps the click from being sent.
        addRow("click on a missing snippet", "click(\"missing.png\");",
            {"find missing.png", err(1, "file did not exist"), "V -1"},
            {"clickpos missing.png", err(1, "calling CLICK with incorrect image info: missing.png"),
                kFailed, "R -1"});
        // The two passes use different host queries: verify checks the literal of find with the
        // click position query, and the run uses the image search. For click it is the other way
        // round. An image that is not found is the value 0, not an error.
        addRow("find", "x = find(\"snap.png\"); y = find(\"absent.png\"); print(x, y);",
            {"clickpos snap.png", "clickpos absent.png", "V 0"},
            {"find snap.png", "find absent.png", "print 1.000000 , 0.000000", "R 0"});
        // The host's negative answer marks a failure, unlike the 0 for absent.png above, and its
        // code goes into the message.
        addRow("find fails", "find(\"missing.png\");",
            {"clickpos missing.png", err(1, "file did not exist"), "V -1"},
            {"find missing.png", err(1, "calling find fail, error code -1, path: missing.png"),
                kFailed, "R -1"});
        // None of the three is looked up in advance: the first is a dclick, the second a variable,
        // the third a click with two arguments. The empty run list ends the check after the verify
        // pass.
        addRow("only literals are checked",
            "dclick(\"missing.png\"); p = \"missing.png\"; click(p); click(\"missing.png\", 5);",
            verifyOk(), {});
    }

    void conformance()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, verify);
        QFETCH(QStringList, run);
        QFETCH(QString, lines);
        QFETCH(int, interruptAt);

        // Names outlive a parse, so each row starts from an empty table. It is not cleared between
        // the two passes: the run sees what its own verify pass has entered.
        clear_symbols();
        ScriptTranscript::setInterruptAt(0);
        QCOMPARE(shown(ScriptTranscript::verify(script)), shown(verify));
        QCOMPARE(
            ScriptTranscript::standardError(), ScriptTranscript::expectedStandardError(verify));
        // Evaluation is off in the verify pass: no node polls or reports a line.
        QCOMPARE(ScriptTranscript::interruptPolls(), 0);
        QCOMPARE(ScriptTranscript::lineStatus(), QString());
        if (run.isEmpty())
            return;

        // Set after the verify pass, so the stop concerns the run alone.
        ScriptTranscript::setInterruptAt(interruptAt);
        QCOMPARE(shown(ScriptTranscript::run(script)), shown(run));
        QCOMPARE(ScriptTranscript::standardError(), ScriptTranscript::expectedStandardError(run));
        if (!lines.isNull())
            QCOMPARE(ScriptTranscript::lineStatus(), lines);
        // Zero means no stop, which the tests that do not set it themselves rely on.
        ScriptTranscript::setInterruptAt(0);
    }

    // A built-in whose arguments failed (an error while they were evaluated) acts on nothing:
    // no touch, key, text, wheel step, wait or image search goes to the host, and the errors are
    // reported as for any other statement. A value of the wrong type for a point or a hold time
    // sends nothing either.
    void failedArgumentsActOnNothing_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("run");

        const QString unsupported = err(1, "Unsupported dataType 0x0, something wrong?");
        const QString tooFewPos = "out Too few arguments for evalulate_pos, is giving position?";
        const QString nullEval = err(1, "Internal error, null eval");
        const QString mismatch = err(1, "Error: Type Mismatch!");
        // For a bad value in the first slot of pos. q is reported, 0.5 is then refused because of
        // the fatal flag and its empty value reported as well, pos lacks its coordinates, and the
        // built-in gets nothing to act on.
        const QStringList failedX {
            unsupported, kFatal, unsupported, tooFewPos, nullEval, kFailed, "R -1"};
        // For a bad value in the last slot: nothing is left to evaluate after it, so there is one
        // report and no kFatal.
        const QStringList failedY {unsupported, tooFewPos, nullEval, kFailed, "R -1"};
        // For arithmetic that fails in the argument itself: the built-in adds no report of its own
        // to the one mismatch.
        const QStringList mismatched {mismatch, kFailed, "R -1"};

        QTest::newRow("click") << QByteArray("click(pos(q, 0.5));") << failedX;
        QTest::newRow("double click") << QByteArray("dclick(pos(0.5, q));") << failedY;
        QTest::newRow("click on a region")
            << QByteArray("click(reg(q, 0.1, 0.2, 0.3));")
            << QStringList {unsupported, kFatal, unsupported, kFatal, unsupported, kFatal,
                   unsupported, err(1, "Too few arguments for evalulate_region"), nullEval, kFailed,
                   "R -1"};
        QTest::newRow("click hold time")
            << QByteArray("click(pos(0.5, 0.5), q + 100);") << mismatched;
        // Arguments are evaluated in order, so the host is asked for the snippet's point before
        // the hold time fails. The query is on record, the click is not.
        QTest::newRow("click on a snippet, hold time")
            << QByteArray("click(\"snap.png\", 50 + q);")
            << QStringList {"clickpos snap.png", mismatch, kFailed, "R -1"};
        QTest::newRow("press") << QByteArray("press(pos(q, 0.5));") << failedX;
        QTest::newRow("move") << QByteArray("move(pos(0.5, q));") << failedY;
        // The second q is refused unevaluated like any other argument after an error, so the
        // transcript equals that of pos(q, 0.5).
        QTest::newRow("release") << QByteArray("release(pos(q, q));") << failedX;
        QTest::newRow("key") << QByteArray("keycode(4 + q);") << mismatched;
        QTest::newRow("text") << QByteArray("input(\"a\" + q);") << mismatched;
        QTest::newRow("wheel point") << QByteArray("wheel(1, pos(q, 0.5));") << failedX;
        // The direction fails first, and then pos is refused as a whole. That gives one kFatal and
        // none of the reports about its coordinates.
        QTest::newRow("wheel direction") << QByteArray("wheel(q + 1, pos(0.5, 0.5));")
                                         << QStringList {mismatch, kFatal, kFailed, "R -1"};
        QTest::newRow("wait") << QByteArray("msleep(100 + q);") << mismatched;
        // The argument is an expression and not a literal, so the verify pass does not ask the
        // host about snap.png either.
        QTest::newRow("image search") << QByteArray("x = find(\"snap.png\" + q);") << mismatched;
        QTest::newRow("error inside a called function")
            << QByteArray("def g() { return q + 0.5; }\nclick(pos(0.5, g()));")
            << QStringList {err(2, "Error: Type Mismatch!"),
                   err(2, "Unsupported dataType 0x0, something wrong?"), tooFewPos,
                   err(2, "Internal error, null eval"), kFailed, "R -1"};
        QTest::newRow("statements before it act")
            << QByteArray("click(pos(0.1, 0.1));\nclick(pos(0.5, q));\nclick(pos(0.2, 0.2));")
            << QStringList {"click 0 0.1 0.1 100",
                   err(2, "Unsupported dataType 0x0, something wrong?"), tooFewPos,
                   err(2, "Internal error, null eval"), kFailed, "R -1"};

        // From here on the arguments evaluate without error, and the built-in itself rejects the
        // type: 0x1 is a number, 0x2 a text.
        QTest::newRow("press on a number")
            << QByteArray("press(5);")
            << QStringList {
                   err(1, "calling P/R/M with incorrect postition dataType 0x1"), kFailed, "R -1"};
        QTest::newRow("click on a number")
            << QByteArray("click(5);")
            << QStringList {
                   err(1, "calling CLICK with incorrect postition dataType 0x1"), kFailed, "R -1"};
        QTest::newRow("click with a text hold time")
            << QByteArray("click(pos(0.5, 0.5), \"x\");")
            << QStringList {
                   err(1, "calling CLICK with incorrect interval dataType 0x2"), kFailed, "R -1"};
        QTest::newRow("wheel on a number")
            << QByteArray("wheel(1, 5);")
            << QStringList {
                   err(1, "calling WHEEL with incorrect postition dataType 0x1"), kFailed, "R -1"};
    }

    void failedArgumentsActOnNothing()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, run);

        clear_symbols();
        // These scripts are valid syntax, and the verify pass evaluates nothing, so all the errors
        // belong to the run.
        QCOMPARE(ScriptTranscript::verify(script), QStringList {"V 0"});
        QCOMPARE(shown(ScriptTranscript::run(script)), shown(run));
        QCOMPARE(ScriptTranscript::standardError(), ScriptTranscript::expectedStandardError(run));
    }

    // Globals and functions outlive a parse: the run sees what an earlier run, and a verify
    // pass, left behind.
    void symbolTablePersists()
    {
        // Cleared once and not between the steps below, as what each step leaves behind is what
        // the next one tests.
        clear_symbols();
        QCOMPARE(ScriptTranscript::run("def f9() { return 7; } g9 = 3;"), QStringList {"R 0"});
        QCOMPARE(ScriptTranscript::run("print(f9(), g9);"),
            (QStringList {"print 7.000000 , 3.000000", "R 0"}));

        // A definition takes effect while the script is parsed, so even a pass that evaluates
        // nothing leaves the function ready to call.
        QCOMPARE(ScriptTranscript::verify("def v9(a) { return a + 1; }"), QStringList {"V 0"});
        QCOMPARE(ScriptTranscript::run("print(v9(1));"), (QStringList {"print 2.000000", "R 0"}));

        // A later definition replaces the earlier one.
        QCOMPARE(ScriptTranscript::run("def f9() { return 8; } print(f9());"),
            (QStringList {"print 8.000000", "R 0"}));
    }
};

VX_TEST_MAIN_NOAPP(TestScriptLanguage)
#include "tst_scriptlanguage.moc"
