#include "GamePad.h"
#include "ServiceManager.h"
#include "VxTest.h"

namespace {
// One 260-byte record: the given first word, header value 272, then `fill` up to the end.
QByteArray record(const char* firstWordHex, char fill)
{
    QByteArray bytes = vxtest::fromHex(firstWordHex) + vxtest::fromHex("10 01 00 00");
    bytes.append(QByteArray(260 - bytes.size(), fill));
    return bytes;
}

const char* const kMagic = "58 0a df 1a"; // 0x1ADF0A58, little endian
const char* const kBadMagic = "1a df 0a 58"; // the same bytes in the wrong order
} // namespace

class TestGamePad : public QObject
{
    Q_OBJECT

private slots:
    void init() { pad = new GamePad; }

    void cleanup()
    {
        delete pad;
        pad = nullptr;
        ServiceManager::destroyInstance();
    }

    void loadGamepadFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArrayList>("expected");

        const QByteArray a = record(kMagic, 'a');
        const QByteArray b = record(kMagic, 'b');
        const QByteArray c = record(kMagic, 'c');
        const QByteArray bad = record(kBadMagic, 'x');

        QTest::newRow("empty file") << QByteArray() << QByteArrayList();
        QTest::newRow("one record less a byte") << a.left(259) << QByteArrayList();
        QTest::newRow("two records") << a + b << QByteArrayList {a, b};
        QTest::newRow("trailing partial record ignored")
            << a + b + QByteArray(1, '\x58') << QByteArrayList {a, b};
        QTest::newRow("bad magic first drops all") << bad + a << QByteArrayList();
        QTest::newRow("bad magic second keeps only the first, even with a valid third")
            << a + bad + c << QByteArrayList {a};
        QTest::newRow("bad magic in a trailing partial record is not read")
            << a + bad.left(100) << QByteArrayList {a};
    }

    void loadGamepadFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArrayList, expected);

        const QByteArray logLine
            = "loadGamepadFile, data length: " + QByteArray::number(file.size());
        QTest::ignoreMessage(QtInfoMsg, logLine.constData());
        pad->loadGamepadFile(QSharedPointer<QByteArray>::create(file));

        QCOMPARE(pad->moduleCount(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(pad->moduleRecord(i), expected.at(i));
    }

    void loadGamepadFileIgnoresNull()
    {
        pad->loadGamepadFile({});
        QCOMPARE(pad->moduleCount(), 0);
    }

    void runningFlag()
    {
        QVERIFY(!pad->isRunning());
        pad->setStarted();
        QVERIFY(pad->isRunning());
        pad->setStopped();
        QVERIFY(!pad->isRunning());
    }

    void resetModulesEmptiesTheList()
    {
        QTest::ignoreMessage(QtInfoMsg, "loadGamepadFile, data length: 260");
        pad->loadGamepadFile(QSharedPointer<QByteArray>::create(record(kMagic, 'a')));
        QCOMPARE(pad->moduleCount(), 1);
        pad->resetModules();
        QCOMPARE(pad->moduleCount(), 0);
    }

private:
    GamePad* pad = nullptr;
};

VX_TEST_MAIN(TestGamePad)
#include "tst_gamepad.moc"
