#include "script/SnippetWriter.h"

#include "script/ImageUtils.h"

#include <QThread>
#include <algorithm>
#include <limits>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#endif

struct SnippetWriter::Still
{
    // Both under the writer's mutex.
    bool taken = false;
    QImage image;
};

namespace {

// The touch's pixel in the picture, truncated toward zero; a product that rounding left just
// short of a whole pixel counts as that pixel, so a tap at pixel 39 of a picture as wide as the
// display stores 39 and not 38.
int pixelOf(double ratio, int size)
{
    constexpr double kSlack = 1e-6;
    return int(qBound<double>(0, ratio * size + kSlack, std::numeric_limits<int>::max()));
}

// The dispatcher's stills show the picture in the corner of a larger square image; a still that
// waits for its snippet keeps only its own pixels.
QImage ownPixels(const QImage& image)
{
    const qsizetype row = (qsizetype(image.width()) * image.depth() / 8 + 3) / 4 * 4;
    return image.bytesPerLine() > row ? image.copy() : image;
}

// The calling thread's work can wait a little behind the window's: a conversion or an encoding
// that preempts the GUI thread holds back the very touch it records. On Linux the thread is
// batch work, which never preempts another thread when it wakes and still gets its fair share of
// the processor, so nothing waiting for it (the video thread shares the decoder's still with the
// conversion) is starved. QThread's priorities do not reach Linux's normal scheduler.
void runAsBatchWork()
{
#ifdef Q_OS_LINUX
    sched_param param {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

} // namespace

SnippetWriter::SnippetWriter(Grab grab)
    : mGrab(grab ? std::move(grab) : [] { return ImageUtils::getInstance()->latestImage(); })
{
    mStillThread = QThread::create([this] { takeStills(); });
    mStillThread->setObjectName(QStringLiteral("SnippetStill"));
    mSnippetThread = QThread::create([this] { writeSnippets(); });
    mSnippetThread->setObjectName(QStringLiteral("SnippetWriter"));
    mStillThread->start();
    mSnippetThread->start();
}

SnippetWriter::~SnippetWriter()
{
    {
        QMutexLocker lock(&mMutex);
        mEnding = true;
        mStillWork.wakeAll();
        mSnippetWork.wakeAll();
    }
    // Both threads leave once their queues are empty: nothing queued is dropped.
    mStillThread->wait();
    mSnippetThread->wait();
    delete mStillThread;
    delete mSnippetThread;
}

std::shared_ptr<SnippetWriter::Still> SnippetWriter::takeStill()
{
    auto still = std::make_shared<Still>();
    QMutexLocker lock(&mMutex);
    // A still that only the queue holds any more (a later down took the place of its own before
    // a tap wanted it) is never taken.
    mStills.erase(std::remove_if(mStills.begin(), mStills.end(),
                      [](const std::shared_ptr<Still>& queued) { return queued.use_count() == 1; }),
        mStills.end());
    mStills.enqueue(still);
    mStillWork.wakeOne();
    return still;
}

bool SnippetWriter::write(
    const std::shared_ptr<Still>& still, const QString& path, double x, double y)
{
    QMutexLocker lock(&mMutex);
    if (!still) {
        qWarning("Snippet %s is not written: no still was taken", qUtf8Printable(path));
        return false;
    }
    if (mJobs.size() >= kMaxWaiting) {
        qWarning("Snippet %s is not written: %d snippets wait to be written already",
            qUtf8Printable(path), int(mJobs.size()));
        return false;
    }
    Job job;
    job.still = still;
    job.path = path;
    job.x = x;
    job.y = y;
    mJobs.enqueue(job);
    mSnippetWork.wakeOne();
    return true;
}

void SnippetWriter::finish()
{
    QMutexLocker lock(&mMutex);
    while (!mStills.isEmpty() || mTakingStill || !mJobs.isEmpty())
        mProgress.wait(&mMutex);
}

int SnippetWriter::waiting() const
{
    QMutexLocker lock(&mMutex);
    return int(mJobs.size());
}

void SnippetWriter::tapRegion(QSize size, double x, double y, QRect* region, QPoint* position)
{
    const int px = pixelOf(x, size.width());
    const int py = pixelOf(y, size.height());
    const int left = qMax(px - kSnippetSide / 2, 0);
    const int top = qMax(py - kSnippetSide / 2, 0);
    *region = QRect(QPoint(left, top), QPoint(left + kSnippetSide - 1, top + kSnippetSide - 1));
    *position = QPoint(px, py);
}

void SnippetWriter::takeStills()
{
    runAsBatchWork();
    QMutexLocker lock(&mMutex);
    for (;;) {
        while (mStills.isEmpty() && !mEnding)
            mStillWork.wait(&mMutex);
        if (mStills.isEmpty())
            return;
        const std::shared_ptr<Still> still = mStills.dequeue();
        if (still.use_count() > 1) {
            mTakingStill = true;
            lock.unlock();
            QImage image = ownPixels(mGrab());
            lock.relock();
            still->image.swap(image);
            still->taken = true;
            mTakingStill = false;
        }
        mProgress.wakeAll();
    }
}

void SnippetWriter::writeSnippets()
{
    runAsBatchWork();
    QMutexLocker lock(&mMutex);
    for (;;) {
        while (mJobs.isEmpty() && !mEnding)
            mSnippetWork.wait(&mMutex);
        if (mJobs.isEmpty())
            return;
        // Left at the head of the queue while it is written, so that it counts as waiting.
        const Job job = mJobs.head();
        // The job holds its still, so the still thread takes it, also while ending.
        while (!job.still->taken)
            mProgress.wait(&mMutex);
        const QImage image = job.still->image;
        lock.unlock();
        if (image.isNull()) {
            qWarning("Snippet %s is not written: there was no picture of the screen",
                qUtf8Printable(job.path));
        } else {
            QRect region;
            QPoint position;
            tapRegion(image.size(), job.x, job.y, &region, &position);
            ImageUtils::saveSnippet(image, job.path, region, position);
        }
        lock.relock();
        mJobs.dequeue();
        mProgress.wakeAll();
    }
}
