#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The accessory box's firmware image (".bimg"): a 2048-byte header (tag, version, the bootloader
// and boot image sizes, a SHA-1 digest), then the bootloader and boot images in whole 2048-byte
// blocks. All numbers are little-endian. Only Qt Core is used here, so the check can be fuzzed on
// its own.
namespace Firmware {

constexpr int FIRMWARE_BLOCK_SIZE = 2048;
constexpr int kTagSize = 8;
constexpr int kVersionOffset = 8;
constexpr int kBootloaderSizeOffset = 12;
constexpr int kBootSizeOffset = 16;
constexpr int kDigestOffset = 20;
constexpr int kDigestSize = 20; // SHA-1; the header's digest field has 12 unused bytes after it

// The names by which the flashing worker knows a partition; an image carries only the first two.
enum PartitionType : int {
    PARTITION_BOOTLOADER = 1,
    PARTITION_BOOT = 2,
    PARTITION_SYSTEM = 3,
    PARTITION_DATA = 4,
    PARTITION_CACHE = 5,
    PARTITION_RECOVERY = 6,
    PARTITION_MISC = 7,
};

// Names of the unpacked images inside the unpack folder.
inline const QString kBootloaderTempName = QStringLiteral(".tmp_vx_device_unpack_bootloader");
inline const QString kBootTempName = QStringLiteral(".tmp_vx_device_unpack_boot");

// True when the first 8 bytes are "VEXORDUN", byte for byte.
bool isFirmwareTag(const QByteArray& header);
// "bootloader" ... "misc"; "unknown" outside 1 to 7.
QString partitionName(int type);
// The reverse (case-sensitive); 0 for any other name.
int partitionType(const QString& name);
// "v1.2.3.4" for the stored bytes 04 03 02 01: most significant byte first.
QString versionText(quint32 version);

} // namespace Firmware

// What checking and unpacking one image file gave.
struct FirmwareCheck
{
    enum Result {
        Passed,
        EmptyPath,
        Unreadable, // cannot be opened, or shorter than the header
        WrongTag,
        SizeMismatch, // an image block could not be read whole
        WriteFailed, // an unpacked image could not be written
        DigestMismatch,
    };

    Result result = EmptyPath;
    qint64 fileSize = -1;
    quint32 version = 0;
    // One entry per image unpacked, in file order ("bootloader" before "boot").
    QStringList partitionList;
    QStringList filePathList; // absolute paths of the unpacked images
    QList<quint32> imageSizes;
    QByteArray digest; // the header's 20 digest bytes

    bool passed() const { return result == Passed; }
    // The tag matched, so the version is known.
    bool tagMatched() const
    {
        return result == Passed || result == SizeMismatch || result == WriteFailed
            || result == DigestMismatch;
    }
};

namespace FirmwareImage {

// Checks the image at `imagePath` and unpacks its images into `folder`, which the caller has made
// (and keeps private). The digest covers each image's bytes followed by its 4 size bytes; padding,
// the header and anything after the last block are not covered. Reads the file in blocks, so a
// size in the header never decides an allocation.
FirmwareCheck checkAndUnpack(const QString& imagePath, const QString& folder);

// Checks the unpacked images of a passed check again: every file still holds exactly its image
// (same size, same digest), so nothing changed between the check and the flash.
bool verifyUnpacked(const FirmwareCheck& check);

} // namespace FirmwareImage
