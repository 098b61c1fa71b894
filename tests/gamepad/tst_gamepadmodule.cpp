#include "GoldenRecords.h"
#include "VxTest.h"
#include "gamepad/GamepadModule.h"

// The 260-byte record and the game-pad file, against records written out by hand.

namespace {

QByteArray racer()
{
    return vxtest::fromHex(kRacer);
}

ModuleLayout racerLayout()
{
    ModuleLayout layout;
    layout.centerX = 270;
    layout.centerY = 1755;
    layout.wheelEnabled = true;
    layout.radius = 40;
    layout.firstMoveMs = 30;
    layout.upKey = 'E';
    layout.downKey = 'D';
    layout.leftKey = 'S';
    layout.rightKey = 'F';
    layout.rows[0] = {'Q', 540, 1170, true};
    layout.rows[1] = {'W', -1, -1, false};
    return layout;
}

// A record with `hex` written over its bytes from `offset` on.
QByteArray patched(QByteArray record, int offset, const char* hex)
{
    const QByteArray bytes = vxtest::fromHex(hex);
    record.replace(offset, bytes.size(), bytes);
    return record;
}

QByteArray withMagic(char fill, const char* magicHex = "58 0a df 1a")
{
    QByteArray record = vxtest::fromHex(magicHex);
    record.append(QByteArray(GamepadRecord::Size - record.size(), fill));
    return record;
}

} // namespace

class TestGamepadModule : public QObject
{
    Q_OBJECT

private slots:
    void buildsTheRecordByteForByte()
    {
        GamepadModule module;
        module.setLayout(racerLayout(), 1080, 2340);
        module.initHeader("Racer");
        QCOMPARE(vxtest::toHex(module.toBytes()), vxtest::toHex(racer()));
    }

    void readsTheRecord()
    {
        const GamepadModule module = GamepadModule::fromRecord(racer().constData());
        QVERIFY(module.isValid());
        QCOMPARE(module.headerValue(), 272u);
        QCOMPARE(module.name(), QByteArray("Racer"));

        const ModuleLayout layout = module.layoutOn(1080, 2340);
        QCOMPARE(QPoint(layout.centerX, layout.centerY), QPoint(270, 1755));
        QVERIFY(layout.wheelEnabled);
        QCOMPARE(layout.radius, 40);
        QCOMPARE(layout.firstMoveMs, 30);
        QCOMPARE(QList<int>({layout.upKey, layout.downKey, layout.leftKey, layout.rightKey}),
            QList<int>({'E', 'D', 'S', 'F'}));
        QCOMPARE(layout.rows[0].key, int('Q'));
        QCOMPARE(QPoint(layout.rows[0].x, layout.rows[0].y), QPoint(540, 1170));
        QVERIFY(layout.rows[0].enabled);
        // A stored -1/1080 times 1080 is not -1 in floating point: a row without a point must
        // still come back without one.
        QCOMPARE(layout.rows[1].key, int('W'));
        QCOMPARE(QPoint(layout.rows[1].x, layout.rows[1].y), QPoint(-1, -1));
        QVERIFY(!layout.rows[1].enabled);
        for (int row = 2; row < GamepadRecord::FnKeyCount; ++row) {
            QCOMPARE(layout.rows[size_t(row)].key, -1);
            QCOMPARE(layout.rows[size_t(row)].x, -1);
            QVERIFY(layout.rows[size_t(row)].enabled);
        }

        // The same fractions on a still of another size, truncated.
        const ModuleLayout half = module.layoutOn(540, 1170);
        QCOMPARE(QPoint(half.centerX, half.centerY), QPoint(135, 877));
        QCOMPARE(QPoint(half.rows[0].x, half.rows[0].y), QPoint(270, 585));
        QCOMPARE(QPoint(half.rows[1].x, half.rows[1].y), QPoint(-1, -1));
    }

    // Untrusted ratios: whatever the phone stored, a pixel is -1 or on the still.
    void storedRatioToPixel_data()
    {
        QTest::addColumn<QByteArray>("floatHex");
        QTest::addColumn<int>("pixel");
        QTest::newRow("0.5") << QByteArray("00 00 00 3f") << 540;
        // Stored just below the pixel they came from: 318.99998 and 971.99997 are 319 and 972.
        QTest::newRow("319/1080") << QByteArray("c9 3a 97 3e") << 319;
        QTest::newRow("0.9") << QByteArray("66 66 66 3f") << 972;
        QTest::newRow("1 is the edge") << QByteArray("00 00 80 3f") << 1080;
        QTest::newRow("0") << QByteArray("00 00 00 00") << 0;
        QTest::newRow("-0") << QByteArray("00 00 00 80") << 0;
        QTest::newRow("-1") << QByteArray("00 00 80 bf") << -1;
        QTest::newRow("-1/1080") << QByteArray("d6 b9 72 ba") << -1;
        QTest::newRow("smallest negative") << QByteArray("01 00 00 80") << -1;
        QTest::newRow("just above 1") << QByteArray("01 00 80 3f") << -1;
        QTest::newRow("huge") << QByteArray("ff ff 7f 7f") << -1;
        QTest::newRow("huge negative") << QByteArray("ff ff 7f ff") << -1;
        QTest::newRow("+inf") << QByteArray("00 00 80 7f") << -1;
        QTest::newRow("-inf") << QByteArray("00 00 80 ff") << -1;
        QTest::newRow("NaN") << QByteArray("00 00 c0 7f") << -1;
        QTest::newRow("negative NaN") << QByteArray("01 00 c0 ff") << -1;
    }

    void storedRatioToPixel()
    {
        QFETCH(QByteArray, floatHex);
        QFETCH(int, pixel);
        const char* hex = floatHex.constData();
        // The same value as the centre's x and as Fn_3's x.
        QByteArray record = patched(racer(), GamepadRecord::CenterXRatio, hex);
        record = patched(record, GamepadRecord::FnKeys + 3 * GamepadRecord::FnKeySize, hex);
        const ModuleLayout layout
            = GamepadModule::fromRecord(record.constData()).layoutOn(1080, 2340);
        QCOMPARE(layout.centerX, pixel);
        QCOMPARE(layout.rows[3].x, pixel);
        QCOMPARE(layout.centerY, 1755);
    }

    void readsSignedSixteenBitValues()
    {
        QByteArray record = patched(racer(), GamepadRecord::Radius, "ff ff 00 80");
        record = patched(record, GamepadRecord::UpKey, "51 00 ff ff");
        const ModuleLayout layout = GamepadModule::fromRecord(record.constData()).layoutOn(1, 1);
        QCOMPARE(layout.radius, -1);
        QCOMPARE(layout.firstMoveMs, -32768);
        QCOMPARE(layout.upKey, int('Q'));
        QCOMPARE(layout.leftKey, -1);
    }

    void nameStaysInsideItsField()
    {
        // 32 letters and no zero byte: the name ends with the field, not in the reserved bytes.
        QByteArray record = patched(racer(), GamepadRecord::Name,
            "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50"
            "51 52 53 54 55 56 57 58 59 5a 61 62 63 64 65 66 67 68 69");
        QCOMPARE(GamepadModule::fromRecord(record.constData()).name(),
            QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"));

        // Writing keeps 31 bytes and a terminating zero, and clears what was there before.
        GamepadModule module = GamepadModule::fromRecord(record.constData());
        module.initHeader(QByteArray(40, 'n'));
        QCOMPARE(module.name(), QByteArray(31, 'n'));
        QCOMPARE(module.toBytes().at(GamepadRecord::Name + 31), '\0');
        module.initHeader("ab");
        QCOMPARE(vxtest::toHex(module.toBytes().mid(GamepadRecord::Name, 32)),
            vxtest::toHex(vxtest::fromHex("61 62 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
        // A name of exactly 31 bytes keeps one zero byte.
        module.initHeader(QByteArray(31, 'x'));
        QCOMPARE(module.name(), QByteArray(31, 'x'));
    }

    // Saved and read back on the same still, every point lands on its own pixel, round after
    // round: every x of a 1080-wide still and every y of a 2340-high one, as the centre and as
    // an Fn point.
    void pointsKeepTheirPixelRoundAfterRound()
    {
        constexpr int kWidth = 1080;
        constexpr int kHeight = 2340;
        constexpr int kRounds = 4;
        int drifted = 0;
        for (int v = 0; v < kHeight; ++v) {
            ModuleLayout start = racerLayout();
            start.centerX = v % kWidth;
            start.centerY = v;
            start.rows[0].x = v % kWidth;
            start.rows[0].y = kHeight - 1 - v;
            start.rows[2] = {'Z', kWidth - 1 - v % kWidth, v, true};
            ModuleLayout layout = start;
            for (int round = 0; round < kRounds; ++round) {
                GamepadModule module;
                module.setLayout(layout, kWidth, kHeight);
                layout = module.layoutOn(kWidth, kHeight);
            }
            const bool same = layout.centerX == start.centerX && layout.centerY == start.centerY
                && layout.rows[0].x == start.rows[0].x && layout.rows[0].y == start.rows[0].y
                && layout.rows[2].x == start.rows[2].x && layout.rows[2].y == start.rows[2].y;
            if (!same && drifted++ < 5) {
                qWarning("v = %d: centre (%d, %d), Fn_0 (%d, %d), Fn_2 (%d, %d)", v, layout.centerX,
                    layout.centerY, layout.rows[0].x, layout.rows[0].y, layout.rows[2].x,
                    layout.rows[2].y);
            }
        }
        QCOMPARE(drifted, 0);
    }

    // A name longer than the field is cut where a UTF-8 letter ends, within 31 bytes.
    void longNamesAreCutBetweenLetters_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("stored");
        const QByteArray e = "c3 a9 "; // e acute, two bytes
        const QByteArray euro = "e2 82 ac "; // three bytes
        const QByteArray face = "f0 9f 98 80 "; // four bytes
        QTest::newRow("16 two-byte letters (32 bytes)") << e.repeated(16) << e.repeated(15);
        QTest::newRow("a and 15 two-byte letters (31 bytes)")
            << "61 " + e.repeated(15) << "61 " + e.repeated(15);
        QTest::newRow("11 three-byte letters") << euro.repeated(11) << euro.repeated(10);
        QTest::newRow("8 four-byte letters") << face.repeated(8) << face.repeated(7);
        QTest::newRow("30 letters a, then a two-byte letter")
            << QByteArray("61 ").repeated(30) + e << QByteArray("61 ").repeated(30);
        QTest::newRow("31 letters a, then a two-byte letter")
            << QByteArray("61 ").repeated(31) + e << QByteArray("61 ").repeated(31);
    }

    void longNamesAreCutBetweenLetters()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, stored);
        GamepadModule module = GamepadModule::fromRecord(racer().constData());
        module.initHeader(vxtest::fromHex(name.constData()));
        QCOMPARE(vxtest::toHex(module.name()), vxtest::toHex(vxtest::fromHex(stored.constData())));
        // Zero up to the end of the field.
        const QByteArray field = module.toBytes().mid(GamepadRecord::Name, GamepadRecord::NameSize);
        QCOMPARE(field.mid(module.name().size()), QByteArray(32 - module.name().size(), '\0'));
    }

    // Without a still there is nothing to divide by: nothing that is not a number is stored.
    void noStillStoresMinusOne()
    {
        GamepadModule module;
        module.setLayout(racerLayout(), 0, 0);
        const QByteArray bytes = module.toBytes();
        QCOMPARE(vxtest::toHex(bytes.mid(GamepadRecord::CenterXRatio, 8)),
            QStringLiteral("00 00 80 bf 00 00 80 bf"));
        QCOMPARE(vxtest::toHex(bytes.mid(GamepadRecord::FnKeys, 8)),
            QStringLiteral("00 00 80 bf 00 00 80 bf"));
    }

    void readFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::addColumn<int>("consumed");

        const QByteArray a = racer();
        const QByteArray b = withMagic('b');
        const QByteArray c = withMagic('c');
        // The magic's bytes in the wrong order.
        const QByteArray bad = withMagic('x', "1a df 0a 58");

        QTest::newRow("empty") << QByteArray() << QByteArrayList() << 0;
        QTest::newRow("one record less a byte") << a.left(259) << QByteArrayList() << 0;
        QTest::newRow("two records and a byte")
            << a + b + QByteArray(1, '\x58') << QByteArrayList {a, b} << 520;
        QTest::newRow("bad record first") << bad + a << QByteArrayList() << 0;
        QTest::newRow("bad record in the middle, a good one after it")
            << a + bad + c << QByteArrayList {a} << 260;
        QTest::newRow("bad magic in a partial record is not read")
            << a + bad.left(100) << QByteArrayList {a} << 260;
    }

    void readFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArrayList, expected);
        QFETCH(int, consumed);

        int taken = -1;
        const QList<GamepadModule> modules = GamepadFile::read(file, &taken);
        QCOMPARE(taken, consumed);
        QCOMPARE(modules.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(modules.at(i).toBytes(), expected.at(i));
        // Written back, the file is what was read of it, byte for byte.
        QCOMPARE(GamepadFile::write(modules), file.left(consumed));
    }
};

VX_TEST_MAIN(TestGamepadModule)
#include "tst_gamepadmodule.moc"
