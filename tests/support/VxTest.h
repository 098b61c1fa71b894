#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>

// Shared helpers of the test suite.
namespace vxtest {

// Refuses to run outside tests/support/run-test.sh, so no test can reach the user's real
// settings; registers the program's meta-types and resources.
void prepare();

// "08 01 1a ff" -> bytes; spaces are ignored.
QByteArray fromHex(const char* hex);
// Bytes -> "08 01 1a ff".
QString toHex(const QByteArray& bytes);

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
