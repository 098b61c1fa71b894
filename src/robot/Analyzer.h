#pragma once

#include <QImage>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

// The thread that runs an AI model beside the GUI: the robot window hands it frames and the
// analyzer hands back the model's events and its analysed pictures. Created without a parent and
// deleted by the robot window.
class Analyzer : public QThread
{
    Q_OBJECT
public:
    // At most this many frames wait for the model; newer ones are dropped while the queue is full.
    static constexpr int kMaxQueuedFrames = 6;

    Analyzer();
    ~Analyzer() override;

    void setImageInfo(int width, int height, int format, int depth);
    void setView(bool view);
    // Queues a deep copy of the frame, or drops it when the queue is full.
    void enqueueImage(const QImage& image);
    int queuedFrames();

signals:
    void updateAnalyzeImage(QImage image);
    void insertEvent(int action, int x, int y, int code);
    void appendLog(QString log);

protected:
    void run() override;

private:
    bool view = false;
    QMutex queueMutex;
    QWaitCondition queueCondition;
    QList<QImage> frames;
    int width = 0;
    int height = 0;
    int format = 0;
    int depth = 0;
};
