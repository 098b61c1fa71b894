// The firmware image check and unpack: tag, version, sizes, digest, whole blocks, the unpacked
// images in the folder given, and the second check before flashing.
#include "FirmwareBuilder.h"
#include "VxTest.h"
#include "updater/FirmwareImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace fwtest;
// Lets the enum be a column of a test table. The macro has to stand outside any namespace and
// ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(FirmwareCheck::Result)

namespace {

// Bootloader of exactly two blocks, boot image of one byte: the smallest file holds 4 blocks.
const QByteArray kBootloader = pattern(4096, 1);
const QByteArray kBoot = QByteArrayLiteral("\x5a");

// The result is four blocks of 2048 bytes: the header at 0, the bootloader from 2048 to 6143 and
// the boot block from 6144 to 8191. The offsets and cuts in check_data rest on this layout.
QByteArray goodImage()
{
    ImageSpec spec;
    spec.bootloader = kBootloader;
    spec.boot = kBoot;
    return build(spec);
}

// Takes the bytes by value and returns the changed copy, so the caller's image stays intact and
// calls can be nested to change several bytes.
QByteArray with(QByteArray bytes, int offset, char value)
{
    bytes[offset] = value;
    return bytes;
}

} // namespace

class TestFirmwareImage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir mWork;
    // Shared by image files and unpack folders, and raised before each use, so no name comes twice
    // and no check sees what an earlier one unpacked.
    int mCount = 0;

    // A fresh image file and a fresh unpack folder for each check.
    QString imageFile(const QByteArray& bytes)
    {
        const QString path = mWork.filePath(QStringLiteral("image%1.bimg").arg(++mCount));
        if (!write(path, bytes))
            return QString();
        return path;
    }

    QString unpackFolder()
    {
        const QString path = mWork.filePath(QStringLiteral("unpack%1").arg(++mCount));
        QDir().mkpath(path);
        return path;
    }

    // The unpacked files have names that begin with a dot, so a listing without QDir::Hidden would
    // miss them and the checks on the folder would pass for nothing.
    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void partitionNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "unknown";
        QTest::newRow("1") << 1 << "bootloader";
        QTest::newRow("2") << 2 << "boot";
        QTest::newRow("3") << 3 << "system";
        QTest::newRow("4") << 4 << "data";
        QTest::newRow("5") << 5 << "cache";
        QTest::newRow("6") << 6 << "recovery";
        QTest::newRow("7") << 7 << "misc";
        QTest::newRow("8") << 8 << "unknown";
        QTest::newRow("-1") << -1 << "unknown";
    }

    void partitionNames()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QCOMPARE(Firmware::partitionName(type), name);
        // The way back from name to number works for 1 to 7. The types 0, 8 and -1 share the name
        // "unknown", which gives 0. Upper case gives 0 as well, so names are matched by case.
        QCOMPARE(Firmware::partitionType(name), type >= 1 && type <= 7 ? type : 0);
        QCOMPARE(Firmware::partitionType(name.toUpper()), 0);
    }

    // One image written out byte by byte: boot image "AB", version 1.2.3.4.
    void handWrittenImage()
    {
        // Numbers are stored with the low byte first: 04 03 02 01 is 0x01020304, shown as
        // v1.2.3.4. The tag takes bytes 0 to 7, the version 8 to 11, the two sizes 12 to 19 and
        // the digest 20 to 39; zeros fill the rest of the header block.
        const QByteArray header = QByteArray::fromHex("5645584f5244554e" // VEXORDUN
                                                      "04030201" // version
                                                      "00000000" // no bootloader
                                                      "02000000" // boot: 2 bytes
                                                      "deb5b5a7b7efe861974dc80c8c38b39b4a94ffac")
                                      .leftJustified(kBlock, '\0');
        // The two image bytes are filled up to a whole block with 0xff. The unpacked file must
        // hold "AB" alone, so the size in the header, not the block, decides how much is written.
        const QByteArray boot = QByteArray::fromHex("4142").leftJustified(kBlock, '\xff');
        const QString folder = unpackFolder();
        // 4096 bytes are the header block and one boot block: a bootloader of size 0 takes up no
        // block at all.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^fileSize to unpack: 4096$"));
        QTest::ignoreMessage(QtInfoMsg, "Unpack done!");
        const FirmwareCheck check = FirmwareImage::checkAndUnpack(imageFile(header + boot), folder);
        QCOMPARE(check.result, FirmwareCheck::Passed);
        QCOMPARE(Firmware::versionText(check.version), QStringLiteral("v1.2.3.4"));
        QCOMPARE(check.partitionList, QStringList {"boot"});
        QCOMPARE(check.filePathList,
            QStringList {QDir(folder).absoluteFilePath(".tmp_vx_device_unpack_boot")});
        QCOMPARE(read(check.filePathList.first()), QByteArrayLiteral("AB"));
        // An image of size 0 leaves no empty file behind, and it is missing from the partition
        // list too.
        QCOMPARE(entries(folder), QStringList {".tmp_vx_device_unpack_boot"});
    }

    void check_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<FirmwareCheck::Result>("result");
        // The partitions the check had listed when it ended. Failed checks can have entries too,
        // so the list alone does not tell whether an image may be flashed.
        QTest::addColumn<QStringList>("partitions");

        const QByteArray good = goodImage();
        const QStringList both {"bootloader", "boot"};
        const QStringList none;
        const int bootByte = kBlock + 2 * kBlock; // the boot image's one byte
        const int lastByte = good.size() - 1; // padding of the boot block

        QTest::newRow("both images") << good << FirmwareCheck::Passed << both;
        {
            ImageSpec spec;
            spec.bootloader = pattern(3000, 2);
            QTest::newRow("bootloader only")
                << build(spec) << FirmwareCheck::Passed << QStringList {"bootloader"};
        }
        // Two sizes of 0 are valid as long as the digest matches; the check passes with empty
        // lists.
        QTest::newRow("no images, digest of nothing")
            << build(ImageSpec()) << FirmwareCheck::Passed << none;
        QTest::newRow("trailing bytes ignored")
            << good + QByteArray(5000, '\x11') << FirmwareCheck::Passed << both;
        // Padding is outside the digest: the last byte of the file may change without any effect
        // on the result.
        QTest::newRow("padding changed")
            << with(good, lastByte, 0) << FirmwareCheck::Passed << both;
        QTest::newRow("reserved header byte changed")
            << with(good, 2047, 1) << FirmwareCheck::Passed << both;
        // The digest has 20 bytes and starts at offset 20, so 40 is the first byte behind it.
        // Bytes 40 and 51 do not affect the result.
        QTest::newRow("unused digest bytes set")
            << with(with(good, 40, 1), 51, 1) << FirmwareCheck::Passed << both;

        QTest::newRow("tag in lower case") << with(good, 1, 'e') << FirmwareCheck::WrongTag << none;
        QTest::newRow("last tag byte") << with(good, 7, 'M') << FirmwareCheck::WrongTag << none;
        {
            ImageSpec spec;
            spec.bootloader = kBootloader;
            spec.boot = kBoot;
            spec.badDigest = true;
            // Both partitions are listed despite the failure, so the images are gone through
            // before the digest is compared.
            QTest::newRow("bad digest") << build(spec) << FirmwareCheck::DigestMismatch << both;
        }
        QTest::newRow("image byte changed")
            << with(good, bootByte, 0x5b) << FirmwareCheck::DigestMismatch << both;
        // Offset 16 is the low byte of the boot size, raised here from 1 to 2. Two bytes still fit
        // in one block, so the file is long enough and only the digest can reveal the change.
        QTest::newRow("size byte changed")
            << with(good, 16, 2) << FirmwareCheck::DigestMismatch << both;
        {
            ImageSpec spec;
            spec.badDigest = true;
            QTest::newRow("no images, wrong digest")
                << build(spec) << FirmwareCheck::DigestMismatch << none;
        }

        // The boot image's single byte is present, but its block is one byte short, and a block
        // has to be there whole. The bootloader before it was complete and is already listed.
        QTest::newRow("ends in the last block's padding")
            << good.left(good.size() - 1) << FirmwareCheck::SizeMismatch
            << QStringList {"bootloader"};
        QTest::newRow("ends inside the bootloader")
            << good.left(kBlock + 100) << FirmwareCheck::SizeMismatch << none;
        // Bytes 12 to 15 make the bootloader size 4294967295. Rounded up to whole blocks in 32
        // bits it would wrap round to 0 and look like no image, so the size has to be handled in a
        // wider type.
        QTest::newRow("size of 4 GiB, short file")
            << with(with(with(with(good, 12, '\xff'), 13, '\xff'), 14, '\xff'), 15, '\xff')
            << FirmwareCheck::SizeMismatch << none;
        // At 2047 bytes there is no whole header to read, so the result is Unreadable and not
        // WrongTag or SizeMismatch.
        QTest::newRow("shorter than the header")
            << good.left(kBlock - 1) << FirmwareCheck::Unreadable << none;
        QTest::newRow("empty file") << QByteArray() << FirmwareCheck::Unreadable << none;
    }

    void check()
    {
        QFETCH(QByteArray, file);
        QFETCH(FirmwareCheck::Result, result);
        QFETCH(QStringList, partitions);
        if (result == FirmwareCheck::SizeMismatch)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("^Image block cannot be read whole"));
        if (result == FirmwareCheck::Unreadable)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("^Firmware is shorter than its header"));

        const QString cwd = QDir::currentPath();
        const QString path = imageFile(file);
        const QString folder = unpackFolder();
        const FirmwareCheck check = FirmwareImage::checkAndUnpack(path, folder);
        QCOMPARE(check.result, result);
        QCOMPARE(check.partitionList, partitions);
        // The size of the whole file is reported for failed checks too, and it includes trailing
        // bytes that belong to no image.
        QCOMPARE(check.fileSize, qint64(file.size()));
        QCOMPARE(QDir::currentPath(), cwd);
        // Nothing is unpacked next to the image.
        QCOMPARE(entries(QFileInfo(path).absolutePath()).filter(".tmp_vx"), QStringList());
        // Applies to failed checks as well: files may be left in the folder, but under no names
        // other than these two.
        for (const QString& written : entries(folder))
            QVERIFY2(written == ".tmp_vx_device_unpack_bootloader"
                    || written == ".tmp_vx_device_unpack_boot",
                qPrintable(written));

        if (result != FirmwareCheck::Passed)
            return;
        // The version the builder writes when a spec sets none, as in the rows of this table.
        QCOMPARE(check.version, 0x01020304u);
        QCOMPARE(check.filePathList.size(), partitions.size());
        for (int i = 0; i < partitions.size(); ++i) {
            const QByteArray unpacked = read(check.filePathList.at(i));
            // The lists run in parallel, so one index names the partition, its file and its size.
            // The file has the exact image size: the boot image is 1 byte long, not the 2048 of
            // its block.
            QCOMPARE(qint64(unpacked.size()), qint64(check.imageSizes.at(i)));
            QCOMPARE(
                QFileInfo(check.filePathList.at(i)).absolutePath(), QDir(folder).absolutePath());
        }
        if (partitions == QStringList {"bootloader", "boot"}) {
            QCOMPARE(read(check.filePathList.at(0)), kBootloader);
            QCOMPARE(read(check.filePathList.at(1)), kBoot);
        }
        // The second check must accept whatever the first one passed, the image without partitions
        // included.
        QVERIFY(FirmwareImage::verifyUnpacked(check));
    }

    void missingOrEmptyPath()
    {
        QCOMPARE(FirmwareImage::checkAndUnpack(QString(), unpackFolder()).result,
            FirmwareCheck::EmptyPath);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot open firmware "));
        QCOMPARE(
            FirmwareImage::checkAndUnpack(mWork.filePath("nothing.bimg"), unpackFolder()).result,
            FirmwareCheck::Unreadable);
    }

    // An unpacked image that cannot be written fails the check instead of leaving a short file
    // to be flashed.
    void writeFailureFailsTheCheck()
    {
        const QString folder = unpackFolder();
        // A folder in the place of the temp file makes the open fail even for root, whom missing
        // write permission would not stop.
        QVERIFY(QDir(folder).mkdir(".tmp_vx_device_unpack_boot"));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Cannot create temp file @ .*unpack_boot: "));
        const FirmwareCheck check = FirmwareImage::checkAndUnpack(imageFile(goodImage()), folder);
        QCOMPARE(check.result, FirmwareCheck::WriteFailed);
        // The bootloader comes first and was written, so it is listed; boot is not, because its
        // file could not be made.
        QCOMPARE(check.partitionList, QStringList {"bootloader"});
        QVERIFY(!FirmwareImage::verifyUnpacked(check));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot create temp file @ "));
        // The folder "gone" does not exist and is not created by the check, so the caller has to
        // provide the unpack folder.
        QCOMPARE(
            FirmwareImage::checkAndUnpack(imageFile(goodImage()), mWork.filePath("gone")).result,
            FirmwareCheck::WriteFailed);
    }

    void secondCheckBeforeFlashing_data()
    {
        // The number picks the change made to the unpacked bootloader between the two checks; 0
        // matches no case below and leaves the file as it was.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("passes");
        QTest::newRow("untouched") << 0 << true;
        QTest::newRow("a byte changed") << 1 << false;
        QTest::newRow("cut short") << 2 << false;
        QTest::newRow("a byte added") << 3 << false;
        QTest::newRow("removed") << 4 << false;
    }

    void secondCheckBeforeFlashing()
    {
        QFETCH(int, change);
        QFETCH(bool, passes);
        const FirmwareCheck check
            = FirmwareImage::checkAndUnpack(imageFile(goodImage()), unpackFolder());
        QVERIFY(check.passed());
        const QString bootloader = check.filePathList.first();
        QByteArray bytes = read(bootloader);
        switch (change) {
        case 1:
            // Flipping a bit gives a different byte whatever the value was. The length stays 4096,
            // so this change can be found only by looking at the contents.
            bytes[1000] = char(bytes.at(1000) ^ 0x40);
            QVERIFY(write(bootloader, bytes));
            break;
        case 2:
            // One byte less, 4095, and one more in the next case, 4097: the file must match the
            // size from the first check in both directions.
            QVERIFY(write(bootloader, bytes.left(bytes.size() - 1)));
            break;
        case 3:
            QVERIFY(write(bootloader, bytes + 'x'));
            break;
        case 4:
            QVERIFY(QFile::remove(bootloader));
            break;
        }
        if (!passes)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unpacked image"));
        QCOMPARE(FirmwareImage::verifyUnpacked(check), passes);
    }

    void failedCheckIsNeverFlashable()
    {
        ImageSpec spec;
        spec.boot = kBoot;
        spec.badDigest = true;
        const FirmwareCheck check
            = FirmwareImage::checkAndUnpack(imageFile(build(spec)), unpackFolder());
        QCOMPARE(check.result, FirmwareCheck::DigestMismatch);
        // Nothing touches the files after the first check, yet the second one refuses them: a
        // failed check cannot be turned into a flash by checking again.
        QVERIFY(!FirmwareImage::verifyUnpacked(check));
    }
};

VX_TEST_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
