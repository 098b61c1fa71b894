#pragma once

// Builds ".bimg" firmware images for the tests by the test's own hand: a 2048-byte header (tag,
// version, the two image sizes little-endian, the SHA-1 over each image followed by its size
// bytes), then each image padded to whole 2048-byte blocks.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace fwtest {

constexpr int kBlock = 2048;

inline QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

struct ImageSpec
{
    QByteArray tag = QByteArrayLiteral("VEXORDUN");
    // v1.2.3.4: the most significant number is the last byte.
    QByteArray version = QByteArray::fromHex("04030201");
    QByteArray bootloader;
    QByteArray boot;
    char padding = '\xA5';
    bool badDigest = false;
};

// What the digest covers: each image that is present, then its 4 size bytes.
inline QByteArray digestOf(const QByteArray& bootloader, const QByteArray& boot)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!bootloader.isEmpty()) {
        hash.addData(bootloader);
        hash.addData(le32(quint32(bootloader.size())));
    }
    if (!boot.isEmpty()) {
        hash.addData(boot);
        hash.addData(le32(quint32(boot.size())));
    }
    return hash.result();
}

inline QByteArray padded(const QByteArray& image, char padding)
{
    QByteArray bytes = image;
    if (bytes.size() % kBlock)
        bytes.append(kBlock - bytes.size() % kBlock, padding);
    return bytes;
}

inline QByteArray build(const ImageSpec& spec)
{
    QByteArray digest = digestOf(spec.bootloader, spec.boot);
    if (spec.badDigest)
        digest[19] = char(digest.at(19) ^ 0x01);
    QByteArray header = spec.tag.left(8) + spec.version + le32(quint32(spec.bootloader.size()))
        + le32(quint32(spec.boot.size())) + digest;
    header.append(kBlock - header.size(), '\0');
    return header + padded(spec.bootloader, spec.padding) + padded(spec.boot, spec.padding);
}

// Distinct, recognisable bytes.
inline QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

inline bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

inline QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace fwtest
