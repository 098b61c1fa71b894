#pragma once

#include "session/RawImageListener.h"

#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QString>

class DispatchService;

// The script side of the live screen and of snippet images. One process-wide instance is a
// still-frame listener that keeps the newest frame it asked for; the static operations name,
// read, write and compare snippets and may run in any thread.
//
// Threads: the runner calls findSnippet on its worker thread, the recorder latestImage on its
// snippet writer's still thread; a frame arrives in whichever thread serves the request.
// The newest frame is guarded by the instance's own mutex. ImageUtils signals no widget.
class ImageUtils : public RawImageListener
{
public:
    // The instance, created on first use (in practice on the script runner's thread) and then
    // listening to the dispatcher last handed to setDispatchService.
    static ImageUtils* getInstance();
    // Deletes the instance; the next getInstance makes a new one. Called at every restart, when
    // no other thread uses the instance any more.
    static void releaseInstance();
    // The dispatch service whose stills the instance listens to, now and when it is made later.
    // Handed in by whoever builds the services, at every pass, and taken back (null) before they
    // go.
    static void setDispatchService(DispatchService* dispatch);

    // Asks for a frame, then returns the newest one as it stands (null before the first). Does
    // not wait: when another request was being served the frame may be the previous one.
    QImage latestImage();

    // Keeps the top-left width x height part of the delivered picture.
    void updateRawImage(QImage image, uint width, uint height) override;

    // "<folder>/yyyyMMdd-hhmmss.png" in local time; a name taken already (on disk, handed out
    // within that second, or held by the snippet editor) gets "-1", "-2", ... before ".png".
    static QString timestampFileName(const QString& folder);
    // Whether the file carries the "Region" and "Position" entries. Decodes no pixels.
    static bool hasSnippetInfo(const QString& path);
    // Reads a snippet; sets the region and position once the entries are read. Null on failure.
    static QImage loadSnippet(const QString& path, QRect* region, QPoint* position);
    // Writes a snippet and its ".vxt" display copy (regions taller than 256 pixels; otherwise an
    // old copy is removed). True when the snippet file itself was written; otherwise `error`
    // (when given) says why.
    static bool saveSnippet(const QImage& image, const QString& path, QRect region, QPoint position,
        QString* error = nullptr);
    // The best place of `templ` in `region` of `image` (top-left corner, image coordinates), or
    // (-1, -1). `templ` is converted to Format_RGBA8888 in place.
    static QPoint searchTemplate(
        const QImage& image, QImage& templ, QRect region, double similarity);

    // For the runner. The full path of a snippet that a script names by `pathText`, relative to
    // the script's folder: "/" and "\" both separate; an absolute path, a drive and ".." are
    // refused with an empty result (and a log line).
    static QString resolveSnippetPath(const QString& scriptFolder, const QString& pathText);
    // The same without the log line, for callers that only look (the editor's hover).
    static QString snippetPathInFolder(const QString& scriptFolder, const QString& pathText);
    // The snippet match of `find`: compares the newest frame (scaled to the snippet's width when
    // it differs) with the snippet inside the snippet's region. When close enough, sets x and y
    // to the region's centre as fractions of the snippet's size and returns true.
    static bool findSnippet(const QString& path, double* x, double* y);
    // The snippet's click point as fractions of its size; false when it cannot be read.
    static bool snippetClickPos(const QString& path, double* x, double* y);

private:
    ImageUtils() = default;
    ~ImageUtils() override;

    QMutex frameMutex;
    QImage newestFrame;
};
