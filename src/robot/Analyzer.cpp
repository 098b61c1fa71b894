#include "Analyzer.h"

#include <QMutexLocker>

Analyzer::Analyzer() = default;

Analyzer::~Analyzer()
{
    qInfo("Receive Analyzer destructor");
    requestInterruption();
    {
        QMutexLocker lock(&queueMutex);
        queueCondition.wakeAll();
    }
    wait();
}

void Analyzer::setImageInfo(int width, int height, int format, int depth)
{
    this->width = width;
    this->height = height;
    this->format = format;
    this->depth = depth;
}

void Analyzer::setView(bool view)
{
    this->view = view;
}

void Analyzer::enqueueImage(const QImage& image)
{
    QMutexLocker lock(&queueMutex);
    if (frames.size() >= kMaxQueuedFrames)
        return;
    frames.append(image.copy());
    queueCondition.wakeOne();
}

int Analyzer::queuedFrames()
{
    QMutexLocker lock(&queueMutex);
    return frames.size();
}

void Analyzer::run()
{
    // Without a loaded model there is nothing to initialise, so queued frames only wait here
    // until the thread is asked to end.
    QMutexLocker lock(&queueMutex);
    while (!isInterruptionRequested())
        queueCondition.wait(&queueMutex);
}
