/*
 * Reads and writes snippet PNGs that carry their region and click point as text entries, and gives
 * out names for new ones. Reading checks before it spends: chunksFit walks the chunk lengths,
 * readHeader parses the entries, and readPixels looks at the picture's size before decoding.
 * Writing encodes in memory and passes the bytes to WholeFile, the display copy first and the
 * snippet last. The name functions share their state under gNameMutex.
 */
#include "script/SnippetFile.h"

#include "core/Pictures.h"
#include "script/WholeFile.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace SnippetFile {

namespace {

// Empty parts are kept, so the count of values is the count of commas plus one and parseInfo can
// check it: "1,,x" gives 1, 0, 0.
QVector<int> numbers(const QString& text)
{
    QVector<int> values;
    const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    values.reserve(parts.size());
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok, 10);
        values.append(ok ? value : 0);
    }
    return values;
}

bool fitsInt(qint64 value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// libpng allocates a chunk's length before it reads the chunk, so a few hostile bytes could
// have it ask for gigabytes: every chunk must lie within the file, and the file within reason.
// Sequential devices and other formats are left to the reader. `name` empty: no log line.
bool chunksFit(QIODevice* device, const QString& name)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!device->isOpen() || device->isSequential() || device->peek(signature.size()) != signature)
        return true;
    const qint64 start = device->pos();
    const qint64 size = device->size();
    const char* problem = nullptr;
    if (size - start > kMaxFileBytes)
        problem = "the file is too large";
    // A chunk is 4 bytes of length, 4 of type, the data and a 4-byte checksum, so the next one
    // starts 12 + length further on: a first chunk at 8 with length 13 leads to 33. Fewer than 8
    // bytes left end the walk without a problem.
    for (qint64 at = start + signature.size(); !problem && at + 8 <= size;) {
        uchar header[8];
        if (!device->seek(at) || device->read(reinterpret_cast<char*>(header), 8) != 8) {
            problem = "the file cannot be read";
            break;
        }
        const qint64 length = qFromBigEndian<quint32>(header);
        if (length > 0x7fffffff || at + 12 + length > size)
            problem = "a chunk runs past the end of the file";
        else if (memcmp(header + 4, "IEND", 4) == 0)
            break;
        at += 12 + length;
    }
    // The reader starts where the device stands, so it must be back at the signature.
    device->seek(start);
    if (problem && !name.isEmpty())
        qWarning("Snippet %s is not read: %s", qUtf8Printable(name), problem);
    return !problem;
}

// Sets the outputs only when both entries parse; on failure the caller's values stay as they were.
bool readHeader(QImageReader& reader, QRect* region, QPoint* position)
{
    Info info;
    if (!reader.supportsOption(QImageIOHandler::Description)
        || !parseInfo(reader.text(kRegionKey), reader.text(kPositionKey), &info)) {
        qCritical("Information not enough");
        return false;
    }
    if (region)
        *region = info.region;
    if (position)
        *position = info.position;
    return true;
}

QImage readPixels(QImageReader& reader, const QString& name)
{
    // The header's size is what the decoder would allocate; a hostile file must not get there.
    const QSize size = reader.size();
    // Both limits are needed: 8192 x 8192 passes the side limit but has 67 million pixels, over
    // the 12.6 million allowed. A size the reader cannot tell is -1 x -1, which passes and leaves
    // the outcome to read().
    if (size.width() > kMaxSide || size.height() > kMaxSide
        || qint64(size.width()) * size.height() > kMaxPixels) {
        qWarning("Snippet %s is %d x %d pixels, more than a snippet may be", qUtf8Printable(name),
            size.width(), size.height());
        return QImage();
    }
    // Region and position are already set by now, so only the null image tells the caller that
    // decoding failed.
    return reader.read();
}

// `error` must not be null here; write passes a string of its own when its caller gives none.
bool writePng(const QImage& image, const QString& path, const QString& region,
    const QString& position, QString* error)
{
    if (image.isNull()) {
        *error = QStringLiteral("There is no picture to write");
        return false;
    }
    // Encoded whole first: the file is then written whole or not at all.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // The entries go out with the picture, so they are set before write().
    if (writer.supportsOption(QImageIOHandler::Description)) {
        writer.setText(kRegionKey, region);
        writer.setText(kPositionKey, position);
    }
    if (!writer.write(image)) {
        *error = writer.errorString();
    } else if (WholeFile::write(path, bytes, error)) {
        return true;
    }
    qWarning("Cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(*error));
    return false;
}

// Width and height are stored, not the right and bottom edges that QRect keeps, in the order
// parseInfo reads them.
QString regionText(qint64 left, qint64 top, qint64 width, qint64 height)
{
    return QStringLiteral("%1, %2, %3, %4").arg(left).arg(top).arg(width).arg(height);
}

QString positionText(qint64 x, qint64 y)
{
    return QStringLiteral("%1, %2").arg(x).arg(y);
}

// Guards the three name variables below.
QMutex gNameMutex;
QString gNameStamp;
// Names given out during the second in gNameStamp; their files may not be on disk yet.
QSet<QString> gNamesThisSecond;
// Held names, by their absolute, cleaned path, with the number of holds on each.
QHash<QString, int> gHeldNames;

// Makes different spellings of one path, relative or with "..", count as the same held name.
QString nameKey(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool parseInfo(const QString& region, const QString& position, Info* info)
{
    const QVector<int> r = numbers(region);
    const QVector<int> p = numbers(position);
    if (r.size() != 4 || p.size() != 2)
        return false;
    // Summed in 64 bits because left plus width may pass the int range. Left 10 and width 40 give
    // right 49, as QRect's corners are inclusive. Zero and negative sizes are let through, so
    // callers must expect an empty region.
    const qint64 right = qint64(r[0]) + r[2] - 1;
    const qint64 bottom = qint64(r[1]) + r[3] - 1;
    if (!fitsInt(right) || !fitsInt(bottom))
        return false;
    info->region = QRect(QPoint(r[0], r[1]), QPoint(int(right), int(bottom)));
    info->position = QPoint(p[0], p[1]);
    return true;
}

bool hasInfo(const QString& path)
{
    // The chunk check comes before the reader here too, since looking for text entries already
    // makes it parse chunks. The empty name keeps the check silent.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !chunksFit(&file, QString()))
        return false;
    QImageReader reader(&file);
    Info info;
    return reader.supportsOption(QImageIOHandler::Description)
        && parseInfo(reader.text(kRegionKey), reader.text(kPositionKey), &info);
}

QImage read(const QString& path, QRect* region, QPoint* position)
{
    qDebug("filepath: %s", qUtf8Printable(path));
    QFile file(path);
    // An unopenable file fails as one without entries does.
    if (file.open(QIODevice::ReadOnly) && !chunksFit(&file, path)) {
        qCritical("Information not enough");
        return QImage();
    }
    QImageReader reader(&file, "png");
    if (!readHeader(reader, region, position))
        return QImage();
    return readPixels(reader, path);
}

// Reads from the device's current position; "data" takes the place of a path in the log lines.
QImage read(QIODevice* device, QRect* region, QPoint* position)
{
    const QString name = QStringLiteral("data");
    if (!chunksFit(device, name)) {
        qCritical("Information not enough");
        return QImage();
    }
    QImageReader reader(device, "png");
    if (!readHeader(reader, region, position))
        return QImage();
    return readPixels(reader, name);
}

bool write(const QImage& image, const QString& path, const QRect& region, const QPoint& position,
    QString* error)
{
    QString ignored;
    const qint64 left = region.left();
    const qint64 top = region.top();
    // Worked out from the edges in 64 bits, since the difference of two int edges may not fit an
    // int.
    const qint64 width = qint64(region.right()) - left + 1;
    const qint64 height = qint64(region.bottom()) - top + 1;

    const QString companion = displayCopyPath(path);
    if (height > kDisplayHeight) {
        // Division rounded up, so the reduced region is at most kDisplayHeight tall: a height of
        // 600 gives k = 3 and 200, and a 1080 x 2340 picture becomes 360 x 780. Region and point
        // are divided by the same k to stay in step with the picture.
        const qint64 k = (height + kDisplayHeight - 1) / kDisplayHeight;
        const int smallWidth = int(image.width() / k);
        const int smallHeight = int(image.height() / k);
        // What the display copy does is not reported; a picture too small to divide gets none.
        if (smallWidth > 0 && smallHeight > 0) {
            writePng(Pictures::scaled(image, QSize(smallWidth, smallHeight), Qt::IgnoreAspectRatio,
                         Qt::FastTransformation),
                companion, regionText(left / k, top / k, width / k, height / k),
                positionText(position.x() / k, position.y() / k), &ignored);
        }
    } else if (QFileInfo::exists(companion)) {
        // An earlier write to this path with a taller region may have left a copy that no longer
        // fits the picture.
        QFile::remove(companion);
    }
    return writePng(image, path, regionText(left, top, width, height),
        positionText(position.x(), position.y()), error ? error : &ignored);
}

// "a.png" gives "a.png.vxt"; the content is still PNG, as writePng encodes nothing else.
QString displayCopyPath(const QString& path)
{
    return path + QLatin1String(kDisplaySuffix);
}

QString timestampFileName(const QString& folder)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QString base = folder + QDir::separator() + stamp;
    // Held from the search to the insert below, so two threads cannot settle on the same name.
    QMutexLocker lock(&gNameMutex);
    // Names of an earlier second cannot come again; those on disk are seen there.
    if (stamp != gNameStamp) {
        gNameStamp = stamp;
        gNamesThisSecond.clear();
    }
    QString name = base + QStringLiteral(".png");
    for (int n = 1; gNamesThisSecond.contains(name) || gHeldNames.contains(nameKey(name))
         || QFileInfo::exists(name);
         ++n)
        name = base + QStringLiteral("-%1.png").arg(n);
    // No file is made here, so the name is remembered until the second changes; a second call at
    // once gets "-1" even if nothing was written.
    gNamesThisSecond.insert(name);
    return name;
}

// Holds are counted: a name held twice stays reserved until releaseName was called twice.
void holdName(const QString& path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&gNameMutex);
    ++gHeldNames[nameKey(path)];
}

void releaseName(const QString& path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&gNameMutex);
    // Looked up with find, as operator[] would add an entry for a name that was never held;
    // releasing such a name does nothing.
    const auto held = gHeldNames.find(nameKey(path));
    if (held != gHeldNames.end() && --held.value() <= 0)
        gHeldNames.erase(held);
}

} // namespace SnippetFile
