/*
 * Checks the lifetime of the service registry and the wiring between its services. A test builds
 * the registry through getInstance() and observes it through existingInstance(), which builds
 * nothing, and through counters compared with values read beforehand. Teardown takes two steps:
 * destroyInstance(), then delivery of the deferred deletions. cleanup() does both after each test,
 * and some tests call it midway to go on without a registry. The order of destruction is read from
 * the log lines that capture() collects.
 */
#include "VxTest.h"
#include "core/Global.h"
#include "core/LogService.h"
#include "link/AdbService.h"
#include "link/BoardService.h"
#include "main/ServiceManager.h"
#include "robot/ExportService.h"
#include "robot/ModuleService.h"
#include "session/AudioService.h"
#include "session/CmdService.h"
#include "session/DispatchService.h"
#include "session/RawImageListener.h"
#include "session/TextService.h"
#include "session/TouchService.h"
#include "session/VideoService.h"

#include <QSemaphore>
#include <vector>

namespace {

// Info lines seen while capture() is installed. cleanup() empties the list, so a test has to read
// it before that.
QStringList gCaptured;
QtMessageHandler gPrevious = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Info lines are kept out of the test's output, while warnings and worse still reach the
    // handler that was installed before.
    if (type == QtInfoMsg) {
        gCaptured << message;
        return;
    }
    gPrevious(type, context, message);
}

// Takes a frame by clearing wantFrame and dropping the image: the test below is about
// registration, not pixels.
class Listener : public RawImageListener
{
public:
    void updateRawImage(QImage, uint, uint) override { wantFrame = false; }
};

} // namespace

class TestServiceManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot after every test function, so after a test that called it by hand it
    // runs again, usually with no registry left to destroy.
    void cleanup()
    {
        gPrevious = qInstallMessageHandler(capture);
        ServiceManager::destroyInstance();
        // No event loop runs here, so deferred deletions have to be delivered by hand. The
        // capturing handler stays in place until then, because destructors that log this late
        // would otherwise write to the test's output.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qInstallMessageHandler(gPrevious);
        gCaptured.clear();
    }

    // The threads wait on one semaphore so that their first calls to getInstance() fall close
    // together. A generation that rises by exactly one shows that a single registry was built.
    void concurrentFirstUseBuildsOneRegistry()
    {
        const int before = ServiceManager::generation();
        constexpr int kThreads = 8;
        QSemaphore go;
        QSemaphore done;
        std::vector<ServiceManager*> seen(kThreads, nullptr);
        // Threads with event loops: the registry's objects belong to whichever thread built it,
        // and their deferred deletions must still find that thread running.
        std::vector<QThread*> threads;
        // Each object lives in one of the threads, so a call invoked on it is queued to that
        // thread's event loop.
        std::vector<QObject*> contexts;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(new QThread);
            threads.back()->start();
            contexts.push_back(new QObject);
            contexts.back()->moveToThread(threads.back());
            // The index is captured by value because the loop goes on changing it. Each thread
            // writes only its own element of a vector sized beforehand, so the writes need no
            // lock.
            QMetaObject::invokeMethod(contexts.back(), [&, i] {
                go.acquire();
                seen[size_t(i)] = ServiceManager::getInstance();
                done.release();
            });
        }
        go.release(kThreads);
        // The time limit turns a deadlock in getInstance() into a failure. Acquiring all the
        // permits also makes every thread's write to the vector visible here.
        QVERIFY(done.tryAcquire(kThreads, 10000));
        QCOMPARE(ServiceManager::generation(), before + 1);
        for (ServiceManager* registry : seen)
            QCOMPARE(registry, ServiceManager::existingInstance());

        cleanup();
        // Which thread built the registry is not known, so each one is drained. The blocking call
        // returns only once that thread has delivered its deferred deletions, and a QThread must
        // have finished before it is deleted.
        for (size_t i = 0; i < threads.size(); ++i) {
            QMetaObject::invokeMethod(
                contexts[i],
                [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); },
                Qt::BlockingQueuedConnection);
            contexts[i]->deleteLater();
            threads[i]->quit();
            QVERIFY(threads[i]->wait(10000));
            delete threads[i];
        }
    }

    void everyAccessorHasItsService()
    {
        ServiceManager* registry = ServiceManager::getInstance();
        QVERIFY(registry->getCmdService());
        QVERIFY(registry->getVideoService());
        QVERIFY(registry->getTouchService());
        QVERIFY(registry->getTextService());
        QVERIFY(registry->getAdbService());
        QVERIFY(registry->getModuleService());
        QVERIFY(registry->getExportService());
        QVERIFY(registry->getAudioService());
        QVERIFY(registry->getLogService());
        QVERIFY(registry->getDispatchService());
        QVERIFY(registry->getBoardService());
        // Services have no Qt parent: only the registry deletes them.
        QVERIFY(!registry->getCmdService()->parent());
        QVERIFY(!registry->getVideoService()->parent());
        QVERIFY(!registry->getBoardService()->parent());
        QCOMPARE(ServiceManager::getInstance(), registry);
    }

    // The video count is read between the two steps of the teardown: unchanged after
    // destroyInstance(), one higher once the deferred deletions are delivered.
    void teardownOrderAndDeferredVideoDeletion()
    {
        ServiceManager::getInstance();
        const int videosBefore = VideoService::destroyedCount();

        gPrevious = qInstallMessageHandler(capture);
        ServiceManager::destroyInstance();
        const int videosAfterDestroy = VideoService::destroyedCount();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qInstallMessageHandler(gPrevious);

        QCOMPARE(videosAfterDestroy, videosBefore); // deferred, not deleted at once
        QCOMPARE(VideoService::destroyedCount(), videosBefore + 1);
        QVERIFY(!ServiceManager::existingInstance());

        QStringList order;
        for (const QString& line : gCaptured) {
            // The services' own lines; the sockets they own log theirs in between.
            const bool service = line.startsWith(QLatin1String("Receive "))
                && line.endsWith(QLatin1String("Service destructor"));
            if (service || line.startsWith(QLatin1String("Servicemanager")))
                order << line;
        }
        // The match is exact, so rewording a destructor's log line fails the test just as a
        // changed order does. VideoService comes last because its destructor waits for the
        // deferred deletion.
        const QStringList expected {
            "Servicemanager receive destructor",
            "Receive CmdService destructor",
            "Receive AudioService destructor",
            "Receive TouchService destructor",
            "Receive TextService destructor",
            "Receive AdbService destructor",
            "Receive ModuleService destructor",
            "Receive LogService destructor",
            "Receive DispatchService destructor",
            "Receive BoardService destructor",
            "Receive VideoService destructor",
        };
        QCOMPARE(order, expected);
    }

    void destroyWithoutRegistryIsHarmless()
    {
        ServiceManager::destroyInstance();
        ServiceManager::destroyInstance();
        QVERIFY(!ServiceManager::existingInstance());
    }

    void nextUseAfterDestroyBuildsAFreshRegistry()
    {
        ServiceManager::getInstance();
        const int first = ServiceManager::generation();
        cleanup();
        ServiceManager::getInstance();
        QCOMPARE(ServiceManager::generation(), first + 1);
    }

    // A listener handed the registry's dispatcher is let go when the registry goes: asking and
    // unregistering afterwards reach nothing and build no registry.
    void listenerOutlivingTheRegistryDoesNotRebuildIt()
    {
        // On the heap, so that it can be deleted after the registry is gone, which also puts its
        // destructor to the test.
        auto* listener = new Listener;
        listener->listenTo(ServiceManager::getInstance()->getDispatchService());
        QCOMPARE(ServiceManager::getInstance()->getDispatchService()->listenerCount(), 1);
        QVERIFY(listener->isListening());
        // An unchanged generation at the end proves that no registry was built and destroyed again
        // in between, which existingInstance() alone would not show.
        const int generation = ServiceManager::generation();
        cleanup();
        QVERIFY(!listener->isListening());
        listener->requestFrame();
        delete listener;
        QVERIFY(!ServiceManager::existingInstance());
        QCOMPARE(ServiceManager::generation(), generation);
    }

    // The registry hands the command channel its video and touch services: the phone's encoder
    // answer sets the registry's video source size and the touch service's picture size.
    void commandChannelReachesTheRegistrysVideoAndTouch()
    {
        // This global outlives the registry, so it is put back at the end for the tests that
        // follow.
        gIsEmulator = true;
        ServiceManager* registry = ServiceManager::getInstance();
        TouchService* touch = registry->getTouchService();
        touch->setTouchSize(1080, 2340);
        // Half the picture's 1080 x 2340 in both directions, so the display has the same shape as
        // the picture.
        registry->getVideoService()->setDisplaySize(540, 1170);
        // VIDEO_ENCODER_INFO: 1080 x 2340, 30 frames/s, 8 Mbit/s.
        registry->getCmdService()->handleCmdMsg(QSharedPointer<QByteArray>::create(
            vxtest::fromHex("00 03 08 b8 08 10 a4 12 18 1e 20 80 a4 e8 03 28 03")));
        int width = 0;
        int height = 0;
        registry->getVideoService()->getSourceSize(&width, &height);
        QCOMPARE(QSize(width, height), QSize(1080, 2340));
        registry->getVideoService()->getVideoSize(&width, &height);
        QVERIFY(width > 0 && height > 0);
        // The middle of the picture is the middle of the touch panel.
        int x = width / 2;
        int y = height / 2;
        // The point is converted in place. Half of the panel's 1080 x 2340 is (540, 1170),
        // whatever video size was chosen above.
        touch->rematchCord(&x, &y);
        QCOMPARE(QPoint(x, y), QPoint(540, 1170));
        gIsEmulator = false;
    }

    // The registry hands the services their collaborators: the dispatcher switches the frame
    // copies of the registry's own video service.
    void dispatcherReachesTheRegistrysVideoService()
    {
        vxtest::MessageWatch watch;
        ServiceManager::getInstance()->getDispatchService()->enableCopy();
        ServiceManager::getInstance()->getDispatchService()->disableCopy();
        // The anchored pattern drops unrelated messages, and comparing the whole list checks the
        // order as well as the number of switches.
        QCOMPARE(watch.messages().filter(QRegularExpression("^(en|dis)able Copy$")),
            QStringList({"enable Copy", "disable Copy"}));
    }
};

VX_TEST_MAIN(TestServiceManager)
#include "tst_servicemanager.moc"
