/*
 * Keeps decoded snippets in a cache limited by size, guarded by one mutex, and reuses an entry
 * only while the file's size and modification time equal those stored with it. load compares this
 * stamp first and otherwise reads the file with the mutex released, so a slow decode holds up no
 * other lookup. A failed read is not stored.
 */
#include "script/SnippetCache.h"

#include "core/Pictures.h"
#include "script/SnippetFile.h"
#include "script/TemplateSearch.h"

#include <QCache>
#include <QDateTime>
#include <QFileInfo>
#include <QMutex>

namespace SnippetCache {

namespace {

struct Entry
{
    qint64 fileSize = -1;
    qint64 modified = 0;
    Snippet snippet;
};

// A full-screen template of a 1080 x 2340 screen is about 10 MB; a few of them may stay.
constexpr int kMaxKiB = 64 * 1024;

QMutex gMutex;
QCache<QString, Entry> gEntries(kMaxKiB);

struct Stamp
{
    qint64 fileSize = -1;
    qint64 modified = 0;
};

Stamp stampOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

} // namespace

Snippet load(const QString& path)
{
    // Stamped before reading: a change made while the file is read shows at the next look.
    const Stamp stamp = stampOf(path);
    if (stamp.fileSize >= 0) {
        QMutexLocker lock(&gMutex);
        if (const Entry* entry = gEntries.object(path)) {
            if (entry->fileSize == stamp.fileSize && entry->modified == stamp.modified) {
                qDebug("filepath: %s", qUtf8Printable(path));
                // Copied out while the mutex is held: another thread's insert or forget may delete
                // the entry right after.
                return entry->snippet;
            }
        }
    }

    Snippet snippet;
    const QImage image = SnippetFile::read(path, &snippet.region, &snippet.position);
    if (image.isNull())
        return Snippet();
    snippet.size = image.size();
    const QRect& region = snippet.region;
    if (region.width() > 0 && region.height() > 0
        && qint64(region.width()) * region.height() <= TemplateSearch::kMaxAreaPixels)
        snippet.templ = Pictures::converted(image.copy(region), QImage::Format_RGBA8888);

    if (stamp.fileSize >= 0) {
        auto* entry = new Entry {stamp.fileSize, stamp.modified, snippet};
        // In KiB, rounded up past zero: a 40 x 40 template has 6400 bytes and costs 7, a null one
        // 1. QCache deletes at once an entry that costs more than its limit, hence the cap below.
        const int cost = int(snippet.templ.sizeInBytes() / 1024) + 1;
        QMutexLocker lock(&gMutex);
        gEntries.insert(path, entry, qMin(cost, kMaxKiB));
    }
    return snippet;
}

void forget(const QString& path)
{
    QMutexLocker lock(&gMutex);
    gEntries.remove(path);
}

void clear()
{
    QMutexLocker lock(&gMutex);
    gEntries.clear();
}

} // namespace SnippetCache
