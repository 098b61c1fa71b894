// Reads script-supplied bytes as a snippet file and does with it what `find` does: the region
// and click point of its "Region" and "Position" entries, the template cut from the picture at
// the region, and the search of that template at the region of a frame as wide as the snippet.
//
// Input: a PNG (it begins with the PNG signature) is read as a snippet file; anything else is
// the two entries' texts, separated by the first newline, applied to a small fixed picture, so
// that the entry parser is reached without the fuzzer having to forge chunk checksums.

#include "script/SnippetFile.h"
#include "script/TemplateSearch.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

QImage pattern(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < 4 * width; ++x)
            row[x] = uchar(x * 7 + y * 13 + seed);
    }
    return image;
}

void matchAsFindDoes(const QImage& snippet, const QRect& region)
{
    QImage templ;
    if (region.width() > 0 && region.height() > 0
        && qint64(region.width()) * region.height() <= TemplateSearch::kMaxAreaPixels)
        templ = snippet.copy(region).convertToFormat(QImage::Format_RGBA8888);
    for (const QImage& frame :
        {snippet.convertToFormat(QImage::Format_RGBA8888), pattern(snippet.width(), 9, 1)}) {
        const QPoint at = TemplateSearch::searchRegion(frame, templ, region, 1.0);
        if (at.x() != -1 || at.y() != -1) {
            // Only a place within the region, for a template that exists.
            CHECK(!templ.isNull());
            CHECK(region.contains(at));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (qInstallMessageHandler(dropMessage), true);
    (void)quiet;
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    if (bytes.startsWith(pngSignature)) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QRect region(-7, -7, 1, 1);
        QPoint position(-7, -7);
        const QImage snippet = SnippetFile::read(&buffer, &region, &position);
        if (snippet.isNull())
            return 0;
        CHECK(
            snippet.width() <= SnippetFile::kMaxSide && snippet.height() <= SnippetFile::kMaxSide);
        CHECK(qint64(snippet.width()) * snippet.height() <= SnippetFile::kMaxPixels);
        matchAsFindDoes(snippet, region);
        return 0;
    }

    const int newline = bytes.indexOf('\n');
    const QString regionText = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const QString positionText
        = newline < 0 ? QString() : QString::fromUtf8(bytes.mid(newline + 1));
    SnippetFile::Info info;
    if (!SnippetFile::parseInfo(regionText, positionText, &info))
        return 0;
    // The region's edges hold what the texts said: right - left + 1 is the width given.
    CHECK(qint64(info.region.right()) - info.region.left() + 1 == info.region.width());
    static const QImage picture = pattern(61, 47, 3);
    matchAsFindDoes(picture, info.region);
    return 0;
}
