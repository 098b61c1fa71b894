#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>
#include <functional>
#include <memory>

class QProcess;
class QProcessEnvironment;
class QTemporaryDir;

// Shared helpers of the test suite.
namespace vxtest {

// Refuses to run outside tests/support/run-test.sh, so no test can reach the user's real
// settings; registers the program's meta-types and resources.
void prepare();

// Decodes the QR code in an image with Debian's zbarimg (never with our own encoder).
// Returns the decoded text, or an empty string when no code was found.
QString decodeQr(const QImage& image);

// Runs the event loop until something calls QCoreApplication::exit, starting with `action`.
// Returns the exit code, or kNoExit when nothing ended the loop within `timeoutMs`.
constexpr int kNoExit = 424242;
int runUntilExit(const std::function<void()>& action, int timeoutMs = 3000);

// "08 01 1a ff" -> bytes; spaces are ignored.
QByteArray fromHex(const char* hex);
// Bytes -> "08 01 1a ff".
QString toHex(const QByteArray& bytes);

// A channel frame as the phone writes it, by the test's own hand: the payload length as a
// big-endian 32-bit number, twice, then the payload.
QByteArray channelFrame(const QByteArray& payload);
// A video channel frame: the capture time in milliseconds (big-endian 64-bit), then the H.264
// data.
QByteArray videoFrame(qint64 timestamp, const QByteArray& h264);

// Runs a helper tool to the end with no input; one that does not finish within `timeoutMs` (an
// X call that never returns) is killed. On failure `error` gets the reason or the tool's
// standard error.
constexpr int kToolMs = 10000;
bool runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr,
    QString* error = nullptr, int timeoutMs = kToolMs);
// Runs Debian's adb client. Its output is thrown away unless `out` asks for it, and always for
// "start-server": a server the command leaves behind must not hold the test's pipes.
bool runAdb(const QStringList& args, QString* out = nullptr);

// Grabs the whole private X display (run-test.sh --xvfb, 1920 x 1080) into a PNG file with
// ffmpeg; on failure `error` says why.
bool grabScreen(const QString& path, QString* error = nullptr);
// Asks a window on the private X display to close, the way a window manager does when the user
// closes it (WM_DELETE_WINDOW). `windowId` as xdotool prints it.
bool closeWindow(const QString& windowId, QString* error = nullptr);
// The environment for a black-box run of the real program (in sanitizer builds it keeps Mesa's
// GL driver loaded in the program as well, like the tests themselves).
QProcessEnvironment programEnvironment();
// Prints every thread's stack of a running program and the last lines of its in-memory log,
// through gdb (tests/support/program-log.py).
void printProgramState(qint64 pid);
// Ends a black-box run of the real program: kills it if it still runs and, when the current
// test failed, prints its state while it still runs (printProgramState), keeps `shots` (the folder
// of its screen grabs) and prints where, with the program's output. The program is gone afterwards.
void endProgram(std::unique_ptr<QProcess>& program, QTemporaryDir* shots = nullptr);

// Makes the test streams with tests/peers/make-streams.sh in the test's own "streams" folder and
// returns that folder; empty, with `error` saying why, when the script fails.
QString makeStreams(QString* error);

// Runs the current test function (its current data row) again in a child process of this test
// binary, started through `wrapper`: a command that runs the rest of its arguments, as setpriv
// and unshare do. The child also gets the environment `assignments` ("NAME=value"), and in it
// isRerun() is true. False, with what the child printed in `output`, unless the child ran the
// test and passed it.
bool rerunTest(const QStringList& wrapper, const QStringList& assignments, QString* output,
    int timeoutMs = 120000);
bool isRerun();

// Writes the whole file; false when it cannot be opened or written.
bool writeFile(const QString& path, const QByteArray& bytes);

// The offscreen and X platforms log notes ("This plugin does not support raise()", "... support
// propagateSizeHints()") for the windows a test shows; they are no fault there.
constexpr char kPlatformHint[] = "This plugin does not support ";
constexpr char kSizeHintsNote[] = "This plugin does not support propagateSizeHints";
// Drops every message that starts with `prefix` and hands the others on to the handler installed
// before; keepPlatformHints() puts that handler back.
void dropPlatformHints(const char* prefix = kPlatformHint);
void keepPlatformHints();

// The child of `parent` named `name`; a missing one is fatal.
template<typename T>
T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Records every message logged while it exists and hands each on to the handler before it
// (Qt Test's, so QTest::ignoreMessage keeps working). One at a time.
class MessageWatch
{
public:
    MessageWatch();
    ~MessageWatch();
    MessageWatch(const MessageWatch&) = delete;
    MessageWatch& operator=(const MessageWatch&) = delete;

    bool seen(const QString& text) const;
    QStringList messages() const;
};

} // namespace vxtest

// Like QTEST_MAIN with a QApplication, plus vxtest::prepare().
#define VX_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        vxtest::prepare();                                                                         \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// For tests that build their own QApplication (the restart loop) or need none.
#define VX_TEST_MAIN_NOAPP(TestObject)                                                             \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        vxtest::prepare();                                                                         \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
