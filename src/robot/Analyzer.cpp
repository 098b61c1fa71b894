#include "robot/Analyzer.h"

#include "core/Pictures.h"
#include "robot/Model.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutexLocker>
#include <climits>
#include <cstring>

namespace {

// The model's clock: milliseconds since the epoch, cut to the low 32 bits, taken as signed.
int nowMs()
{
    return static_cast<int>(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
}

// Log texts of a model are read up to this length.
constexpr size_t kMaxLogText = 4096;

} // namespace

Analyzer::Analyzer() = default;

Analyzer::~Analyzer()
{
    qInfo("Receive Analyzer destructor");
    finish(ULONG_MAX);
    // The thread has ended: what it left to release, and the current model, go now.
    for (const Loaded& loaded : qAsConst(retired))
        destroy(loaded);
    retired.clear();
    releaseLibrary();
}

bool Analyzer::finish(unsigned long ms)
{
    requestInterruption();
    {
        QMutexLocker lock(&answerMutex);
        answerCondition.wakeAll();
    }
    {
        QMutexLocker lock(&queueMutex);
        queueCondition.wakeAll();
    }
    return wait(ms);
}

// ---- GUI thread ----

void Analyzer::setImageInfo(int width, int height, int format, int depth)
{
    QMutexLocker lock(&queueMutex);
    this->width = width;
    this->height = height;
    this->format = format;
    this->depth = depth;
}

void Analyzer::setView(bool view)
{
    this->view.store(view);
    if (isModelReady())
        model->setView(view);
}

void Analyzer::enqueueImage(const QImage& image)
{
    QMutexLocker lock(&queueMutex);
    if (frames.size() >= kMaxQueuedFrames)
        return;
    frames.append(image.copy());
    queueCondition.wakeAll();
}

int Analyzer::queuedFrames()
{
    QMutexLocker lock(&queueMutex);
    return frames.size();
}

bool Analyzer::isInitialised()
{
    QMutexLocker lock(&queueMutex);
    return initialised;
}

bool Analyzer::requestInit()
{
    bool init;
    {
        QMutexLocker lock(&queueMutex);
        init = !initialised;
    }
    if (init)
        return request({ANALYZER_CMD_INIT, ANALYZER_CMD_PREPARE}, kAnswerWaitMs);
    return request({ANALYZER_CMD_PREPARE}, kAnswerWaitMs);
}

bool Analyzer::requestPlay()
{
    return isModelReady() && request({ANALYZER_CMD_PLAY}, kAnswerWaitMs);
}

bool Analyzer::requestPause()
{
    return isModelReady() && request({ANALYZER_CMD_PAUSE}, kAnswerWaitMs);
}

bool Analyzer::requestStop()
{
    return isModelReady() && request({ANALYZER_CMD_STOP}, kStopWaitMs);
}

bool Analyzer::request(std::initializer_list<int> queued, unsigned long waitMs)
{
    // Held from before queuing until the wait releases it, so no answer can slip past.
    QMutexLocker answerLock(&answerMutex);
    quint64 id = 0;
    {
        QMutexLocker lock(&queueMutex);
        for (int command : queued) {
            id = ++lastCommandId;
            commands.enqueue({command, id});
            if (command == ANALYZER_CMD_STOP)
                ++stopsQueued;
        }
        queueCondition.wakeAll();
    }
    // Only the last command answers (INIT is followed by PREPARE).
    return waitEventResp(id, waitMs);
}

bool Analyzer::waitEventResp(quint64 id, unsigned long ms)
{
    // Answers carry the id of their command, so one that comes after its request gave up is
    // never taken for the answer to a later one.
    const QDeadlineTimer deadline
        = ms == ULONG_MAX ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(ms));
    while (answeredId < id && !isInterruptionRequested()) {
        if (!answerCondition.wait(&answerMutex, deadline))
            break;
    }
    if (answeredId != id) {
        qWarning("waitEventResp timeout error");
        return false;
    }
    return answerValue;
}

bool Analyzer::loadModel(const QString& path)
{
    if (!loadLibrary(path))
        return false;
    modelPath = path;
    QMutexLocker lock(&queueMutex);
    initialised = false;
    modelDir = QFileInfo(path).absolutePath();
    return true;
}

bool Analyzer::reloadModel()
{
    if (!loadLibrary(modelPath))
        return false;
    QMutexLocker lock(&queueMutex);
    initialised = false;
    return true;
}

void Analyzer::unloadModel()
{
    releaseLibrary();
}

QString Analyzer::modelName() const
{
    return model ? model->name() : QString();
}

bool Analyzer::isModelReady() const
{
    return model && model->isReady();
}

bool Analyzer::loadLibrary(const QString& path)
{
    qInfo("load");
    releaseLibrary();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    auto* lib = new QLibrary(path);
    {
        QMutexLocker lock(&modelMutex);
        library = lib;
    }
    if (!lib->load()) {
        qWarning("Load Error: %s", qPrintable(lib->errorString()));
        return false;
    }
    const QFunctionPointer symbol = lib->resolve("AMI");
    if (!symbol) {
        qWarning("Model library exports no AMI descriptor: %s", qPrintable(path));
        return false;
    }
    // The symbol is the descriptor itself, a data object.
    const auto* descriptor
        = reinterpret_cast<const ModelDescriptor*>(reinterpret_cast<const void*>(symbol));
    QString error;
    if (!Model::check(descriptor, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    qInfo("Model Name: %s", qPrintable(Model::text(descriptor->name)));
    qInfo("Model Author: %s", qPrintable(Model::text(descriptor->author)));
    auto* loaded = new Model(descriptor);
    QMutexLocker lock(&modelMutex);
    model = loaded;
    return true;
}

void Analyzer::releaseLibrary()
{
    Loaded old;
    {
        QMutexLocker lock(&modelMutex);
        old = {model, library};
        model = nullptr;
        library = nullptr;
        if (old.model && old.model == insideModel) {
            // The thread is inside the model now: it releases it when that call returns.
            qInfo(
                "unload model: %s (when its current call returns)", qPrintable(old.model->name()));
            retired.append(old);
            old = {};
        }
    }
    {
        // A frame of the released model ends at its next step.
        QMutexLocker lock(&queueMutex);
        queueCondition.wakeAll();
    }
    destroy(old);
}

void Analyzer::destroy(const Loaded& loaded)
{
    if (loaded.model) {
        qInfo("unload model: %s", qPrintable(loaded.model->name()));
        delete loaded.model;
    }
    if (loaded.library) {
        loaded.library->unload();
        delete loaded.library;
    }
}

// ---- Analyzer thread ----

Model* Analyzer::enterModel(Model* expected, bool readyOnly)
{
    QMutexLocker lock(&modelMutex);
    if (!model || (expected && model != expected) || (readyOnly && !model->isReady()))
        return nullptr;
    insideModel = model;
    return model;
}

void Analyzer::leaveModel()
{
    QList<Loaded> done;
    {
        QMutexLocker lock(&modelMutex);
        insideModel = nullptr;
        done.swap(retired);
    }
    for (const Loaded& loaded : qAsConst(done))
        destroy(loaded);
}

void Analyzer::logCallBack(const char* text, int level)
{
    Q_UNUSED(level)
    const QString line = text
        ? QString::fromLatin1(text, static_cast<int>(strnlen(text, kMaxLogText)))
        : QString();
    qInfo("logCallBack: %s", qPrintable(line));
    emit appendLog(line);
}

void Analyzer::run()
{
    for (;;) {
        Command command;
        QImage frame;
        {
            QMutexLocker lock(&queueMutex);
            while (!isInterruptionRequested() && commands.isEmpty()
                && (!initialised || frames.isEmpty()))
                queueCondition.wait(&queueMutex);
            if (isInterruptionRequested())
                return;
            // Commands always go before frames.
            if (!commands.isEmpty()) {
                command = commands.dequeue();
                if (command.command == ANALYZER_CMD_STOP)
                    --stopsQueued;
            } else {
                frame = frames.takeFirst();
            }
        }
        if (command.command != 0)
            runCommand(command);
        else
            handleFrame(frame);
    }
}

void Analyzer::answer(quint64 id, bool result)
{
    QMutexLocker lock(&answerMutex);
    answeredId = id;
    answerValue = result;
    answerCondition.wakeAll();
}

void Analyzer::runCommand(const Command& command)
{
    switch (command.command) {
    case ANALYZER_CMD_INIT: {
        int w, h, f, d;
        QString dir;
        {
            QMutexLocker lock(&queueMutex);
            if (initialised)
                return;
            w = width;
            h = height;
            f = format;
            d = depth;
            dir = modelDir;
        }
        qInfo("Thread setting, set current dir to %s", qPrintable(dir));
        QDir::setCurrent(dir);
        initModel(w, h, f, d);
        if (Model* m = enterModel(nullptr, true)) {
            m->setView(view.load());
            leaveModel();
        }
        QMutexLocker lock(&queueMutex);
        initialised = true;
        return;
    }
    case ANALYZER_CMD_PREPARE:
    case ANALYZER_CMD_PLAY:
    case ANALYZER_CMD_PAUSE:
    case ANALYZER_CMD_STOP: {
        bool result = false;
        if (Model* m = enterModel()) {
            if (command.command == ANALYZER_CMD_PREPARE)
                result = m->prepare();
            else if (command.command == ANALYZER_CMD_PLAY)
                result = m->play();
            else if (command.command == ANALYZER_CMD_PAUSE)
                result = m->pause();
            else
                result = m->stop();
            leaveModel();
        }
        if (command.command == ANALYZER_CMD_STOP) {
            QMutexLocker lock(&queueMutex);
            initialised = false;
            frames.clear();
        }
        answer(command.id, result);
        return;
    }
    default:
        return;
    }
}

void Analyzer::initModel(int width, int height, int format, int depth)
{
    Model* m = enterModel();
    if (!m)
        return;
    if (m->hasBlock()) {
        // INIT again after a stop without a reload: the block was sized for the frames the model
        // was opened with, so the model is told those again.
        width = modelWidth;
        height = modelHeight;
        format = modelFormat;
        depth = modelDepth;
    }
    if (m->open(width, height)) {
        m->setLogCallback([this](const char* text, int level) { logCallBack(text, level); });
        m->init(width, height, format, depth);
        modelWidth = width;
        modelHeight = height;
        modelFormat = format;
        modelDepth = depth;
        mismatchLogged = false;
    }
    leaveModel();
}

QImage Analyzer::fitFrame(const QImage& frame)
{
    // The model sized its buffers for the frames it was opened with and learns no other size:
    // every frame reaches it in exactly that size and format.
    if (modelWidth <= 0 || modelHeight <= 0 || modelFormat <= QImage::Format_Invalid
        || modelFormat >= QImage::NImageFormats) {
        if (!mismatchLogged) {
            qInfo("frames are not handed to a model opened for %dx%d, format %d", modelWidth,
                modelHeight, modelFormat);
            mismatchLogged = true;
        }
        return QImage();
    }
    const QSize size(modelWidth, modelHeight);
    const auto target = static_cast<QImage::Format>(modelFormat);
    if (frame.size() == size && frame.format() == target)
        return frame;
    if (!mismatchLogged) {
        qInfo("frame %dx%d, format %d, is handed to the model as %dx%d, format %d", frame.width(),
            frame.height(), static_cast<int>(frame.format()), modelWidth, modelHeight, modelFormat);
        mismatchLogged = true;
    }
    QImage fitted = Pictures::converted(frame, target);
    if (fitted.size() != size)
        fitted = Pictures::scaled(fitted, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (fitted.size() != size || fitted.format() != target)
        return QImage();
    return fitted;
}

bool Analyzer::frameAbandoned(Model* frameModel)
{
    if (isInterruptionRequested())
        return true;
    {
        QMutexLocker lock(&modelMutex);
        if (model != frameModel)
            return true;
    }
    QMutexLocker lock(&queueMutex);
    return stopsQueued > 0;
}

bool Analyzer::sleepMicroseconds(qint64 us, Model* frameModel)
{
    if (us >= 1000) {
        // On the queue condition, so a stop, a release or the end wakes it at once.
        QMutexLocker lock(&queueMutex);
        if (stopsQueued == 0 && !isInterruptionRequested())
            queueCondition.wait(&queueMutex, static_cast<unsigned long>(us / 1000));
    } else if (us > 0) {
        QThread::usleep(static_cast<unsigned long>(us));
    } else {
        QThread::yieldCurrentThread();
    }
    return !frameAbandoned(frameModel);
}

void Analyzer::handleFrame(const QImage& frame)
{
    if (frame.isNull())
        return;
    Model* frameModel = nullptr;
    {
        QMutexLocker lock(&modelMutex);
        frameModel = model && model->isReady() ? model : nullptr;
    }
    const QImage src = frameModel ? fitFrame(frame) : QImage();
    // The model's picture; black where a model draws nothing.
    QImage dst
        = src.isNull() ? QImage(frame.size(), frame.format()) : QImage(src.size(), src.format());
    dst.fill(Qt::black);

    if (!src.isNull()) {
        int now = nowMs();
        if (Model* m = enterModel(frameModel, true)) {
            m->process(src.constBits(), dst.bits(), now);
            leaveModel();
        }
        int action = 0;
        int x = 0;
        int y = 0;
        int code = 0;
        // A frame ends when the model sets waitUntil to 0, or early when a stop is queued, the
        // model is released or the thread is to end: a model that keeps scheduling events
        // cannot hold the thread.
        while (!frameAbandoned(frameModel)) {
            int waitUntil = 0;
            bool event = false;
            if (Model* m = enterModel(frameModel, true)) {
                event = m->nextEvent(&action, &x, &y, &code, now, &waitUntil);
                leaveModel();
            }
            if (event)
                emit insertEvent(action, x, y, code);
            if (waitUntil == 0)
                break;
            // A time not later than now asks for the next call at once; a later one is waited
            // for in steps of 90 % of what remains, until it has passed.
            if (waitUntil > now) {
                bool abandoned = false;
                do {
                    abandoned = !sleepMicroseconds((qint64(waitUntil) - now) * 900, frameModel);
                    now = nowMs();
                } while (!abandoned && !(now > waitUntil));
                if (abandoned)
                    break;
            }
        }
    }
    if (view.load())
        emit updateAnalyzeImage(dst);
}
