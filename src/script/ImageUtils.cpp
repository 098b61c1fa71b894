/*
 * Keeps the newest still of the device screen and looks for snippet images in it. A frame is asked
 * for in latestImage and arrives through updateRawImage, which swaps it in under the frame mutex.
 * findSnippet brings frame and snippet to the same width, searches the snippet's region and
 * returns the place as fractions, so the result does not depend on the screen's resolution. The
 * single instance and the dispatcher it listens to are guarded by a separate mutex. Reading and
 * writing of snippets is passed on to SnippetFile, with SnippetCache kept in step.
 */
#include "script/ImageUtils.h"

#include "core/Pictures.h"
#include "script/SnippetCache.h"
#include "script/SnippetFile.h"
#include "script/TemplateSearch.h"

#include <QAtomicPointer>
#include <QDebug>
#include <QDir>
#include <QStringList>

namespace {

QMutex gInstanceMutex;
QAtomicPointer<ImageUtils> gInstance;
// Guarded by gInstanceMutex.
DispatchService* gDispatch = nullptr;

// `find` asks for the most exact match there is; the search holds it to 0.9.
constexpr double kFindSimilarity = 1.0;

// The top-left width x height part of `image`, sharing its pixels: the picture is a full screen
// delivered several times a second, and the dispatcher never writes into an image it handed out.
QImage topLeft(const QImage& image, int width, int height)
{
    if (width == image.width() && height == image.height())
        return image;
    if (width <= 0 || height <= 0)
        return QImage();
    // The heap copy shares the pixels and keeps them alive until the last image made from this
    // buffer is gone, when the cleanup function deletes it. The row length stays that of the full
    // picture, since the narrower rows still lie that far apart.
    auto* keep = new QImage(image);
    return QImage(
        keep->constBits(), width, height, keep->bytesPerLine(), keep->format(),
        [](void* info) { delete static_cast<QImage*>(info); }, keep);
}

bool isDriveOrRoot(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return true;
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
}

} // namespace

// The first look takes no lock. The second, under the mutex, keeps two threads from each creating
// an instance, and the pointer is published only after the instance has been given its dispatcher.
ImageUtils* ImageUtils::getInstance()
{
    if (ImageUtils* instance = gInstance.loadAcquire())
        return instance;
    QMutexLocker lock(&gInstanceMutex);
    ImageUtils* instance = gInstance.loadAcquire();
    if (!instance) {
        instance = new ImageUtils;
        instance->listenTo(gDispatch);
        gInstance.storeRelease(instance);
    }
    return instance;
}

// The dispatcher stays stored, so an instance made later listens to it again.
void ImageUtils::releaseInstance()
{
    QMutexLocker lock(&gInstanceMutex);
    delete gInstance.fetchAndStoreAcquire(nullptr);
}

void ImageUtils::setDispatchService(DispatchService* dispatch)
{
    QMutexLocker lock(&gInstanceMutex);
    gDispatch = dispatch;
    if (ImageUtils* instance = gInstance.loadAcquire())
        instance->listenTo(dispatch);
}

ImageUtils::~ImageUtils()
{
    // No pass may deliver into the frame while it goes.
    stopListening();
}

QImage ImageUtils::latestImage()
{
    // Asked for before the lock is taken: the frame may be delivered in this very thread, and
    // updateRawImage would then wait for a mutex its own caller holds.
    requestFrame();
    QMutexLocker lock(&frameMutex);
    return newestFrame;
}

void ImageUtils::updateRawImage(QImage image, uint width, uint height)
{
    qInfo("New image size: %d x %d", image.width(), image.height());
    wantFrame = false;
    QImage frame;
    // A size larger than the picture leaves the frame null, and the null frame then replaces the
    // old one.
    if (width <= uint(image.width()) && height <= uint(image.height()))
        frame = topLeft(image, int(width), int(height));
    // Must be declared after `frame`: locals are destroyed in reverse order, so the mutex is free
    // before the old pixels are released.
    QMutexLocker lock(&frameMutex);
    // The frame it replaces is let go after the lock.
    newestFrame.swap(frame);
}

QString ImageUtils::timestampFileName(const QString& folder)
{
    return SnippetFile::timestampFileName(folder);
}

bool ImageUtils::hasSnippetInfo(const QString& path)
{
    return SnippetFile::hasInfo(path);
}

QImage ImageUtils::loadSnippet(const QString& path, QRect* region, QPoint* position)
{
    return SnippetFile::read(path, region, position);
}

bool ImageUtils::saveSnippet(
    const QImage& image, const QString& path, QRect region, QPoint position, QString* error)
{
    const bool written = SnippetFile::write(image, path, region, position, error);
    // Done whether or not the write succeeded, as a failed one may also have touched the file.
    SnippetCache::forget(path);
    return written;
}

QPoint ImageUtils::searchTemplate(
    const QImage& image, QImage& templ, QRect region, double similarity)
{
    templ = Pictures::converted(templ, QImage::Format_RGBA8888);
    return TemplateSearch::searchRegion(image, templ, region, similarity);
}

QString ImageUtils::resolveSnippetPath(const QString& scriptFolder, const QString& pathText)
{
    const QString full = snippetPathInFolder(scriptFolder, pathText);
    if (full.isEmpty())
        qWarning("Snippet path %s does not name a file inside the script folder",
            qUtf8Printable(pathText));
    return full;
}

// Backslashes are turned first, so the later checks see one kind of separator. "res\a.png" gives
// the file in "res" below the script folder, while "C:a.png", "/a.png" and "res/../a.png" give an
// empty string. Only a whole part ".." is refused; "a..b.png" is a plain name.
QString ImageUtils::snippetPathInFolder(const QString& scriptFolder, const QString& pathText)
{
    QString relative = pathText;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (scriptFolder.isEmpty() || parts.isEmpty() || isDriveOrRoot(relative)
        || parts.contains(QStringLiteral("..")))
        return QString();
    return QDir::toNativeSeparators(
        QDir::cleanPath(scriptFolder + QLatin1Char('/') + parts.join(QLatin1Char('/'))));
}

bool ImageUtils::findSnippet(const QString& path, double* x, double* y)
{
    const SnippetCache::Snippet snippet = SnippetCache::load(path);
    QImage frame = getInstance()->latestImage();
    if (snippet.isNull() || frame.isNull())
        return false;
    if (frame.width() != snippet.size.width()) {
        // A snippet far wider than the screen would have the frame blown up beyond any screen.
        const int width = snippet.size.width();
        // This is the scaled height times the new width, in double so that large sizes cannot
        // overflow. A 1080 x 2400 frame brought to width 540 becomes 1200 high and has 648000
        // pixels.
        if (double(frame.height()) * width / frame.width() * width > SnippetFile::kMaxPixels) {
            qWarning("A %d x %d frame is not scaled to the snippet's width %d", frame.width(),
                frame.height(), width);
            return false;
        }
        frame = Pictures::scaledToWidth(frame, width, Qt::FastTransformation);
    }

    const QPoint point
        = TemplateSearch::searchRegion(frame, snippet.templ, snippet.region, kFindSimilarity);
    qInfo().nospace() << "matchPoint: " << point;
    if (point.x() < 0 || point.y() < 0)
        return false;
    qInfo("found image");
    // The match is the region's top-left corner, so half the region is added to reach its centre.
    // A match at 100 with a region 50 wide in a snippet 540 wide gives 125 / 540, about 0.23.
    if (x)
        *x = (qint64(point.x()) + snippet.region.width() / 2) / double(snippet.size.width());
    if (y)
        *y = (qint64(point.y()) + snippet.region.height() / 2) / double(snippet.size.height());
    return true;
}

// Needs no frame, as the click point is stored with the snippet: 270 in a width of 540 gives 0.5.
bool ImageUtils::snippetClickPos(const QString& path, double* x, double* y)
{
    const SnippetCache::Snippet snippet = SnippetCache::load(path);
    if (snippet.isNull())
        return false;
    if (x)
        *x = snippet.position.x() / double(snippet.size.width());
    if (y)
        *y = snippet.position.y() / double(snippet.size.height());
    return true;
}
