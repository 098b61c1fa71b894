/*
 * Splits a firmware file into its bootloader and boot images and checks them against the SHA-1
 * digest in the header. The file is read front to back: one header block, then each image in whole
 * blocks. checkAndUnpack() writes the images out while it feeds the digest, and verifyUnpacked()
 * later rebuilds the same digest from the written files. Both have to feed it identically: for
 * each image its bytes, then its size as four little-endian bytes, in the order of the lists.
 */
#include "updater/FirmwareImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace Firmware {

namespace {
const char kTag[kTagSize + 1] = "VEXORDUN";
// The position plus one is the partition's type number, so "boot" is 2. Reordering the names would
// change what partitionName() and partitionType() answer, and with them the flash time limits.
const char* const kPartitionNames[] = {
    "bootloader",
    "boot",
    "system",
    "data",
    "cache",
    "recovery",
    "misc",
};
constexpr int kPartitionCount = int(sizeof kPartitionNames / sizeof kPartitionNames[0]);
} // namespace

bool isFirmwareTag(const QByteArray& header)
{
    return header.size() >= kTagSize && header.startsWith(QByteArray(kTag, kTagSize));
}

QString partitionName(int type)
{
    if (type < PARTITION_BOOTLOADER || type > kPartitionCount)
        return QStringLiteral("unknown");
    return QString::fromLatin1(kPartitionNames[type - 1]);
}

// The match is exact and case-sensitive; 0 is free to mean "unknown" because types start at 1.
int partitionType(const QString& name)
{
    for (int i = 0; i < kPartitionCount; ++i) {
        if (name == QLatin1String(kPartitionNames[i]))
            return i + 1;
    }
    return 0;
}

QString versionText(quint32 version)
{
    return QStringLiteral("v%1.%2.%3.%4")
        .arg(version >> 24)
        .arg((version >> 16) & 0xFF)
        .arg((version >> 8) & 0xFF)
        .arg(version & 0xFF);
}

} // namespace Firmware

namespace {

using namespace Firmware;

quint32 readLe32(const QByteArray& header, int offset)
{
    // Does no bounds check: the caller must have made sure that the header is a full block.
    return qFromLittleEndian<quint32>(header.constData() + offset);
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Copies one image of `size` bytes from its whole blocks in `image` to a new file at `path`,
// adding the image's bytes and then its size bytes to the digest.
FirmwareCheck::Result unpackOne(
    QFile& image, quint32 size, const QString& path, QCryptographicHash& digest)
{
    // Removing an old file first means a new one is created, instead of writing through a link
    // left at that path.
    QFile::remove(path);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning(
            "Cannot create temp file @ %s: %s", qPrintable(path), qPrintable(out.errorString()));
        return FirmwareCheck::WriteFailed;
    }
    char block[FIRMWARE_BLOCK_SIZE];
    quint64 remaining = size;
    while (remaining > 0) {
        // A whole block is read even when the image fills only part of it, which leaves the file
        // at the start of the next image. An image of one and a half blocks takes two reads, but
        // only one and a half blocks are written and digested.
        if (image.read(block, FIRMWARE_BLOCK_SIZE) != FIRMWARE_BLOCK_SIZE) {
            qWarning("Image block cannot be read whole, %llu bytes of the image left",
                static_cast<unsigned long long>(remaining));
            return FirmwareCheck::SizeMismatch;
        }
        const qint64 used = qMin<quint64>(remaining, FIRMWARE_BLOCK_SIZE);
        if (out.write(block, used) != used) {
            qWarning(
                "Cannot write temp file @ %s: %s", qPrintable(path), qPrintable(out.errorString()));
            return FirmwareCheck::WriteFailed;
        }
        digest.addData(block, static_cast<int>(used));
        remaining -= static_cast<quint64>(used);
    }
    // write() may only fill a buffer, so a full disk can first show here; close() returns no
    // result to test.
    if (!out.flush()) {
        qWarning(
            "Cannot write temp file @ %s: %s", qPrintable(path), qPrintable(out.errorString()));
        return FirmwareCheck::WriteFailed;
    }
    out.close();
    digest.addData(le32(size));
    return FirmwareCheck::Passed;
}

} // namespace

namespace FirmwareImage {

FirmwareCheck checkAndUnpack(const QString& imagePath, const QString& folder)
{
    FirmwareCheck check;
    if (imagePath.isEmpty()) {
        check.result = FirmwareCheck::EmptyPath;
        return check;
    }
    QFile image(imagePath);
    check.fileSize = QFileInfo(imagePath).size();
    qInfo("fileSize to unpack: %lld", check.fileSize);
    if (!image.open(QIODevice::ReadOnly)) {
        qWarning(
            "Cannot open firmware %s: %s", qPrintable(imagePath), qPrintable(image.errorString()));
        check.result = FirmwareCheck::Unreadable;
        return check;
    }
    // This read also moves the file to the first image, where unpackOne() carries on.
    const QByteArray header = image.read(FIRMWARE_BLOCK_SIZE);
    if (header.size() != FIRMWARE_BLOCK_SIZE) {
        qWarning("Firmware is shorter than its header: %d bytes", static_cast<int>(header.size()));
        check.result = FirmwareCheck::Unreadable;
        return check;
    }
    if (!isFirmwareTag(header)) {
        check.result = FirmwareCheck::WrongTag;
        return check;
    }
    check.version = readLe32(header, kVersionOffset);
    check.digest = header.mid(kDigestOffset, kDigestSize);

    const QDir dir(folder);
    const struct
    {
        quint32 size;
        const QString& tempName;
        int type;
    } images[] = {
        {readLe32(header, kBootloaderSizeOffset), kBootloaderTempName, PARTITION_BOOTLOADER},
        {readLe32(header, kBootSizeOffset), kBootTempName, PARTITION_BOOT},
    };
    QCryptographicHash digest(QCryptographicHash::Sha1);
    // The order of the entries is the order of the images in the file and in the digest, and it
    // becomes the flash order. An image of size 0 is skipped entirely: it adds no file, no list
    // entry and not even its size to the digest.
    for (const auto& entry : images) {
        if (entry.size == 0)
            continue;
        const QString path = dir.absoluteFilePath(entry.tempName);
        check.result = unpackOne(image, entry.size, path, digest);
        // Images unpacked before the failure are already in the lists and on disk, so the lists
        // count only with a Passed result.
        if (check.result != FirmwareCheck::Passed)
            return check;
        check.partitionList.append(partitionName(entry.type));
        check.filePathList.append(path);
        check.imageSizes.append(entry.size);
    }
    // The digest covers all images together, so it can be compared only after the last one has
    // been written.
    if (digest.result() != check.digest) {
        check.result = FirmwareCheck::DigestMismatch;
        return check;
    }
    check.result = FirmwareCheck::Passed;
    qInfo("Unpack done!");
    return check;
}

bool verifyUnpacked(const FirmwareCheck& check)
{
    // The three lists run in parallel by index; unequal lengths would pair a file with another
    // image's size or partition.
    if (!check.passed() || check.filePathList.size() != check.imageSizes.size()
        || check.filePathList.size() != check.partitionList.size())
        return false;
    QCryptographicHash digest(QCryptographicHash::Sha1);
    for (int i = 0; i < check.filePathList.size(); ++i) {
        QFile file(check.filePathList.at(i));
        // Comparing the size first rejects a replaced or cut file without reading it.
        if (!file.open(QIODevice::ReadOnly) || file.size() != qint64(check.imageSizes.at(i))) {
            qWarning("Unpacked image %s is missing or changed its size",
                qPrintable(check.filePathList.at(i)));
            return false;
        }
        char block[FIRMWARE_BLOCK_SIZE];
        qint64 total = 0;
        for (;;) {
            const qint64 n = file.read(block, FIRMWARE_BLOCK_SIZE);
            if (n < 0) {
                qWarning("Cannot read unpacked image %s", qPrintable(check.filePathList.at(i)));
                return false;
            }
            if (n == 0)
                break;
            digest.addData(block, static_cast<int>(n));
            total += n;
        }
        // Counts what was really read, since the file could change between the size test and the
        // end of the loop.
        if (total != qint64(check.imageSizes.at(i))) {
            qWarning("Unpacked image %s changed its size", qPrintable(check.filePathList.at(i)));
            return false;
        }
        // The recorded size closes each image's share of the digest, just as in unpackOne();
        // without it the result could not match the header.
        digest.addData(le32(check.imageSizes.at(i)));
    }
    if (digest.result() != check.digest) {
        qWarning("Unpacked images no longer match the firmware's digest");
        return false;
    }
    return true;
}

} // namespace FirmwareImage
