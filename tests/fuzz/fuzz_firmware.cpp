// Feeds firmware image files to the image check and unpack, the way the updater window runs it:
// the file is written to disk, checked, and its images unpacked into a private folder. A plain
// model of the file layout predicts every result, so a check that passes a bad image, fails a
// good one, unpacks the wrong bytes or writes outside its folder fails here, not only one that
// crashes. A passed check is then checked again, untouched and with one unpacked byte changed.
//
// Input: the whole image file.

#include "updater/FirmwareImage.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

constexpr qint64 kBlock = Firmware::FIRMWARE_BLOCK_SIZE;

// Removed with its contents when the fuzzer exits.
std::unique_ptr<QTemporaryDir> gWork;

struct Model
{
    FirmwareCheck::Result result = FirmwareCheck::Unreadable;
    QList<QByteArray> images; // the image bytes, in file order
    QStringList partitions;
};

quint32 le32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

QByteArray le32Bytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// What the file layout says the check must give.
Model predict(const QByteArray& file)
{
    Model model;
    if (file.size() < kBlock)
        return model;
    if (!file.startsWith("VEXORDUN")) {
        model.result = FirmwareCheck::WrongTag;
        return model;
    }
    const quint32 sizes[] = {le32(file, 12), le32(file, 16)};
    const char* names[] = {"bootloader", "boot"};
    QCryptographicHash digest(QCryptographicHash::Sha1);
    qint64 at = kBlock;
    for (int i = 0; i < 2; ++i) {
        const qint64 size = sizes[i];
        if (size == 0)
            continue;
        const qint64 blocks = (size + kBlock - 1) / kBlock;
        if (at + blocks * kBlock > file.size()) {
            model.result = FirmwareCheck::SizeMismatch;
            return model;
        }
        const QByteArray image = file.mid(int(at), int(size));
        digest.addData(image);
        digest.addData(le32Bytes(sizes[i]));
        model.images.append(image);
        model.partitions.append(QString::fromLatin1(names[i]));
        at += blocks * kBlock;
    }
    model.result = digest.result() == file.mid(20, 20) ? FirmwareCheck::Passed
                                                       : FirmwareCheck::DigestMismatch;
    return model;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void silentMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(silentMessageHandler);
    // Every run writes and unpacks a file: in memory where there is such a file system.
    const QString shm = QStringLiteral("/dev/shm");
    gWork = std::make_unique<QTemporaryDir>(
        QFileInfo(shm).isWritable() ? shm + QStringLiteral("/fuzz_firmware-XXXXXX") : QString());
    if (!gWork->isValid())
        gWork = std::make_unique<QTemporaryDir>();
    CHECK(gWork->isValid());
    CHECK(QDir().mkpath(gWork->filePath(QStringLiteral("unpack"))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString imagePath = gWork->filePath(QStringLiteral("image.bimg"));
    {
        QFile out(imagePath);
        CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        CHECK(out.write(file) == file.size());
    }
    const QDir unpack(gWork->filePath(QStringLiteral("unpack")));
    for (const QString& name : {Firmware::kBootloaderTempName, Firmware::kBootTempName})
        QFile::remove(unpack.filePath(name));

    const Model model = predict(file);
    const FirmwareCheck check = FirmwareImage::checkAndUnpack(imagePath, unpack.path());
    CHECK(check.result == model.result);
    CHECK(check.fileSize == file.size());
    CHECK(check.partitionList.size() == check.filePathList.size());
    CHECK(check.partitionList.size() == check.imageSizes.size());

    // Nothing is written but the two unpacked images, and only into the unpack folder.
    const QStringList written
        = unpack.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : written)
        CHECK(name == Firmware::kBootloaderTempName || name == Firmware::kBootTempName);
    CHECK(QDir(gWork->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        == QStringList({"image.bimg", "unpack"}));

    if (check.result != FirmwareCheck::Passed) {
        CHECK(!FirmwareImage::verifyUnpacked(check));
        return 0;
    }
    CHECK(check.partitionList == model.partitions);
    CHECK(check.version == le32(file, 8));
    for (int i = 0; i < model.images.size(); ++i) {
        CHECK(QFileInfo(check.filePathList.at(i)).absolutePath() == QDir(unpack).absolutePath());
        CHECK(readAll(check.filePathList.at(i)) == model.images.at(i));
        CHECK(check.imageSizes.at(i) == quint32(model.images.at(i).size()));
    }
    CHECK(FirmwareImage::verifyUnpacked(check));
    if (!model.images.isEmpty()) {
        const QString first = check.filePathList.first();
        QByteArray changed = model.images.first();
        changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 0x01);
        QFile out(first);
        CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        CHECK(out.write(changed) == changed.size());
        out.close();
        CHECK(!FirmwareImage::verifyUnpacked(check));
    }
    return 0;
}
