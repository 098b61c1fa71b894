#pragma once

#include <QImage>
#include <QList>
#include <QMutex>
#include <QQueue>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

class Model;
class QLibrary;

// The thread that runs an AI model beside the GUI. The robot window loads a plug-in library
// through it, hands it frames and drives the model with a small command queue, waiting for each
// answer; the thread passes every frame to the model, emits the model's events for the main
// window to send to the phone and hands back the model's analysed picture. Created without a
// parent and deleted by the robot window.
//
// The plug-in library is never unloaded while this thread is inside one of its entries: a
// release that finds the thread inside leaves the model to the thread, which closes and unloads
// it when the call returns.
class Analyzer : public QThread
{
    Q_OBJECT
public:
    enum AnalyzerCommand {
        ANALYZER_CMD_INIT = 1,
        ANALYZER_CMD_PREPARE = 2,
        ANALYZER_CMD_PLAY = 3,
        ANALYZER_CMD_PAUSE = 4,
        ANALYZER_CMD_STOP = 5,
    };

    // At most this many frames wait for the model; newer ones are dropped while the queue is full.
    static constexpr int kMaxQueuedFrames = 6;
    // How long the GUI waits for the answer to a command.
    static constexpr unsigned long kAnswerWaitMs = 1000;
    // The stop's wait is bounded too: a model that never ends its frame or never returns from
    // stop must not hold the window for good.
    static constexpr unsigned long kStopWaitMs = 5000;

    Analyzer();
    // Ends the thread (without limit: call finish() first to bound it), then releases the model.
    ~Analyzer() override;

    // GUI thread.
    void setImageInfo(int width, int height, int format, int depth);
    void setView(bool view);
    // Queues a deep copy of the frame, or drops it when the queue is full.
    void enqueueImage(const QImage& image);
    bool requestInit();
    bool requestPlay();
    bool requestPause();
    bool requestStop();

    bool loadModel(const QString& path);
    bool reloadModel();
    void unloadModel();
    QString modelName() const;
    bool isModelReady() const;

    // Asks the thread to end and waits at most `ms` for it; true when it has ended.
    bool finish(unsigned long ms);

    int queuedFrames();
    bool isInitialised();

    // The function the log callback handed to the model is bound to; any thread.
    void logCallBack(const char* text, int level);

signals:
    void updateAnalyzeImage(QImage image);
    void insertEvent(int action, int x, int y, int code);
    void appendLog(QString log);

protected:
    void run() override;

private:
    struct Command
    {
        int command = 0;
        quint64 id = 0;
    };
    struct Loaded
    {
        Model* model = nullptr;
        QLibrary* library = nullptr;
    };

    // GUI side.
    bool request(std::initializer_list<int> queued, unsigned long waitMs);
    bool waitEventResp(quint64 id, unsigned long ms);
    bool loadLibrary(const QString& path);
    void releaseLibrary();
    static void destroy(const Loaded& loaded);

    // Analyzer thread.
    void runCommand(const Command& command);
    void answer(quint64 id, bool result);
    void initModel(int width, int height, int format, int depth);
    void handleFrame(const QImage& frame);
    QImage fitFrame(const QImage& frame);
    bool frameAbandoned(Model* frameModel);
    bool sleepMicroseconds(qint64 us, Model* frameModel);
    Model* enterModel(Model* expected = nullptr, bool readyOnly = false);
    void leaveModel();

    // The loaded model and its library: changed on the GUI thread only, read by the analyzer
    // thread under modelMutex, which also marks the model the thread is inside of.
    QMutex modelMutex;
    Model* model = nullptr;
    QLibrary* library = nullptr;
    Model* insideModel = nullptr;
    QList<Loaded> retired;

    std::atomic<bool> view {false};

    // Queues, the initialised flag, the image information and the model's folder: a request
    // that timed out leaves the GUI free to load another model while the thread still runs INIT.
    QMutex queueMutex;
    QWaitCondition queueCondition;
    QList<QImage> frames;
    QQueue<Command> commands;
    int stopsQueued = 0;
    quint64 lastCommandId = 0;
    bool initialised = false;
    int width = 0;
    int height = 0;
    int format = 0;
    int depth = 0;
    QString modelDir;

    // Answers: the id of the last answered command and its result.
    QMutex answerMutex;
    QWaitCondition answerCondition;
    quint64 answeredId = 0;
    bool answerValue = false;

    // GUI thread only.
    QString modelPath;

    // Analyzer thread only: the frame geometry the model was opened with.
    int modelWidth = 0;
    int modelHeight = 0;
    int modelFormat = 0;
    int modelDepth = 0;
    bool mismatchLogged = false;
};
