#pragma once

#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QQueue>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWaitCondition>
#include <functional>
#include <memory>

class QThread;

// The recorder's snippets, away from the thread that sends the touch: the still of the screen
// at a touch down is taken (converted from the decoder's picture) on one thread of this object,
// and the snippet of a tap is cut from it and written as PNG on another, so neither the
// conversion nor the encoding delays the touch, and a slow write never delays the next still.
//
// The caller names each snippet's file when it queues it, so the script line that names the
// file can go into the script at once; the write that follows writes exactly that file. Writes
// are done in the order they were queued; at most kMaxWaiting of them wait at a time (each holds
// a full-screen picture), and a snippet beyond that is not queued: write() says so and logs it.
//
// Threads: both of this object's threads are batch work for the scheduler (on Linux), so that
// waking them never holds back the touch they record. takeStill, write, finish and waiting are
// called from one thread at a time (the recorder's owner serialises them). finish and the
// destructor wait until every queued still is taken and every queued snippet written; neither drops
// anything. A folder that is gone by the time its snippet is written is not made again: that write
// fails and is logged.
class SnippetWriter
{
public:
    // Returns the screen as it is now; called on the still thread.
    using Grab = std::function<QImage()>;

    // A still being taken, shared by the snippets that are cut from it; opaque to callers.
    struct Still;

    // Snippets that may wait to be written, the one being written included.
    static constexpr int kMaxWaiting = 4;
    // A recorded tap's snippet region: this many pixels square around the touch.
    static constexpr int kSnippetSide = 40;

    // `grab` null: the newest frame of ImageUtils.
    explicit SnippetWriter(Grab grab = nullptr);
    ~SnippetWriter();
    SnippetWriter(const SnippetWriter&) = delete;
    SnippetWriter& operator=(const SnippetWriter&) = delete;

    // Queues the taking of the screen as it is now and returns at once.
    std::shared_ptr<Still> takeStill();
    // Queues the snippet of a tap at (x, y), fractions of the still, to be written at `path`.
    // False when kMaxWaiting snippets wait already (or there is no still): nothing is written.
    bool write(const std::shared_ptr<Still>& still, const QString& path, double x, double y);
    // Waits until every still queued is taken and every snippet queued written.
    void finish();
    // Snippets queued and not yet written.
    int waiting() const;

    // The snippet of a tap at (x, y), fractions of a picture of `size`: the touch's pixel and a
    // kSnippetSide square around it, moved inward at the top and left edges and not clipped at
    // the right and bottom ones.
    static void tapRegion(QSize size, double x, double y, QRect* region, QPoint* position);

private:
    struct Job
    {
        std::shared_ptr<Still> still;
        QString path;
        double x = 0;
        double y = 0;
    };

    void takeStills();
    void writeSnippets();

    Grab mGrab;
    mutable QMutex mMutex;
    // Wakes the still thread (work or the end), the snippet thread (work or the end), and
    // whoever waits for a still or for everything to be done.
    QWaitCondition mStillWork;
    QWaitCondition mSnippetWork;
    QWaitCondition mProgress;
    QQueue<std::shared_ptr<Still>> mStills;
    bool mTakingStill = false;
    QQueue<Job> mJobs; // the front one is being written
    bool mEnding = false;
    QThread* mStillThread = nullptr;
    QThread* mSnippetThread = nullptr;
};
