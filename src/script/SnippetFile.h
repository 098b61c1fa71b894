#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

class QIODevice;

// Snippet images on disk: a PNG of the whole phone screen carrying the region of interest and
// the click point as text entries, and, for regions taller than 256 pixels, a reduced copy for
// display beside it. Snippet files come with scripts, so every field read here is checked.
namespace SnippetFile {

// Text entries of the PNG.
inline constexpr char kRegionKey[] = "Region"; // "left, top, width, height"
inline constexpr char kPositionKey[] = "Position"; // "x, y", absolute in the image
// Suffix of the reduced display copy, appended to the snippet's whole path.
inline constexpr char kDisplaySuffix[] = ".vxt";
// Regions taller than this get a display copy, 1 / ceil(height / 256) of the size.
constexpr int kDisplayHeight = 256;

// Largest picture a snippet may hold (a phone screen is about 2.5 million pixels).
constexpr int kMaxSide = 8192;
constexpr qint64 kMaxPixels = 12 * 1024 * 1024;
// Largest snippet file read; a screen's PNG takes a few megabytes.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

struct Info
{
    QRect region; // left, top, right = left + width - 1, bottom = top + height - 1
    QPoint position;
};

// Parses the two text entries: comma-separated base-10 integers, 4 and 2 of them, blanks around
// each ignored, a part that is no number reading as 0. False when a count is wrong or the region
// reaches beyond the integer range.
bool parseInfo(const QString& region, const QString& position, Info* info);

// Whether the file at `path`, in whatever format the reader sees, carries both entries with the
// right number of parts. Decodes no pixels.
bool hasInfo(const QString& path);

// Reads a snippet as PNG. On a readable header with both entries the region and the position
// are set, then the pixels decoded; a null image means failure.
QImage read(const QString& path, QRect* region, QPoint* position);
QImage read(QIODevice* device, QRect* region, QPoint* position);

// Writes the snippet and, by the region's height, writes or removes its display copy. True when
// the snippet file itself was written; a file that was there stays whole when writing fails, and
// `error` (when given) says why.
bool write(const QImage& image, const QString& path, const QRect& region, const QPoint& position,
    QString* error = nullptr);

// The display copy's path beside `path`.
QString displayCopyPath(const QString& path);

// A new name in `folder`: the local time as "yyyyMMdd-hhmmss" and ".png", or, when that name
// exists, was handed out already or is held, the same with "-1", "-2", ... before ".png".
QString timestampFileName(const QString& folder);

// A name that a holder (the snippet editor) keeps for a picture it may still write:
// timestampFileName never hands it out, whatever the clock says, until each hold is released.
void holdName(const QString& path);
void releaseName(const QString& path);

} // namespace SnippetFile
