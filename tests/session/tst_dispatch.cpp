#include "H264Stream.h"
#include "VxTest.h"
#include "core/Global.h"
#include "session/DispatchService.h"
#include "session/RawImageListener.h"
#include "session/VideoService.h"

#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using vxtest::videoFrame;

namespace {

constexpr int kWaitMs = 5000;

// The services under test, wired as the registry wires them.
VideoService* gVideo = nullptr;
DispatchService* gDispatch = nullptr;

DispatchService* dispatch()
{
    return gDispatch;
}

int passes(const vxtest::MessageWatch& watch)
{
    return int(watch.messages().count(QStringLiteral("updateRawImageSlot")));
}

// A still-frame consumer that keeps what it receives and where.
class Listener : public RawImageListener
{
public:
    Listener() { listenTo(gDispatch); }
    ~Listener() override { stopListening(); }

    void updateRawImage(QImage image, uint width, uint height) override
    {
        wantFrame = false;
        {
            QMutexLocker lock(&mutex);
            images << image;
            sizes << QSize(int(width), int(height));
            threads << QThread::currentThread();
        }
        if (onDeliver)
            onDeliver();
    }

    // A request whose pass has not come yet.
    void flag() { wantFrame = true; }

    int count() const
    {
        QMutexLocker lock(&mutex);
        return images.size();
    }
    QImage image(int i) const
    {
        QMutexLocker lock(&mutex);
        return images.value(i);
    }
    QThread* thread(int i) const
    {
        QMutexLocker lock(&mutex);
        return threads.value(i);
    }

    std::function<void()> onDeliver;
    QList<QSize> sizes;

private:
    mutable QMutex mutex;
    QList<QImage> images;
    QList<QThread*> threads;
};

// Stands in for the main window: the decoded pictures are only counted.
class PictureSink : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> pictures {0};

public slots:
    void updateYuvSlot(const YuvFrame&) { ++pictures; }
    void updateImageSlot(const QImage&) { ++pictures; }
};

} // namespace

// Still frames from the decoder of the video service, fed by a loopback phone with a recorded
// 320 x 240 stream.
class TestDispatch : public QObject
{
    Q_OBJECT

private:
    PictureSink sink;
    QTcpServer server;
    QTcpSocket* phone = nullptr;

    bool picturesDecoded()
    {
        if (phone)
            return true;
        VideoService* video = gVideo;
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        video->setSourceSize(320, 240);
        video->setDisplaySize(320, 240);
        video->init(&sink, QHostAddress::LocalHost, server.serverPort());
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, kWaitMs))
            return false;
        phone = server.nextPendingConnection();
        if (!QTest::qWaitFor([video] { return video->state() == VIDEO_STATE_RUNNING; }, kWaitMs))
            return false;
        const QList<QByteArray> packets = h264stream::accessUnits(
            h264stream::readFile(QStringLiteral(VX_SESSION_DATA_DIR "/testsrc_320x240.h264")));
        QByteArray bytes;
        for (int i = 0; i < packets.size(); ++i)
            bytes += videoFrame(1000000 + 33 * i, packets[i]);
        phone->write(bytes);
        phone->flush();
        return QTest::qWaitFor([this] { return sink.pictures >= 25; }, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        gUseOpenGL = true;
        gVideo = new VideoService;
        gDispatch = new DispatchService;
        gDispatch->setVideoService(gVideo);
    }

    void cleanupTestCase()
    {
        gDispatch->setVideoService(nullptr);
        delete gDispatch;
        gDispatch = nullptr;
        gVideo->release();
        gVideo->deleteLater();
        gVideo = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Before start() nothing is converted; before the first picture there is nothing to convert.
    // Neither leaves the counter up, which would keep every later request from starting a pass.
    void requestsWithoutAPictureLeaveNothingPending()
    {
        vxtest::MessageWatch watch;
        Listener early;
        early.requestFrame();
        QCOMPARE(dispatch()->pendingRequests(), 0);
        dispatch()->start();
        QVERIFY(dispatch()->isStarted());
        early.requestFrame();
        QCOMPARE(dispatch()->pendingRequests(), 0);
        QCOMPARE(early.count(), 0);
        QCOMPARE(passes(watch), 0);

        QVERIFY(picturesDecoded());
        Listener later;
        later.requestFrame();
        QCOMPARE(later.count(), 1);
        // The early request still stands and is answered by the first pass there is.
        QCOMPARE(early.count(), 1);
        QCOMPARE(dispatch()->pendingRequests(), 0);
    }

    void twoWaitingListenersShareOneConversion()
    {
        QVERIFY(picturesDecoded());
        Listener first;
        Listener idle;
        Listener second;
        vxtest::MessageWatch watch;
        first.flag();
        second.requestFrame();
        QCOMPARE(passes(watch), 1);
        QCOMPARE(first.count(), 1);
        QCOMPARE(second.count(), 1);
        QCOMPARE(idle.count(), 0);
        QVERIFY(!first.wantsFrame() && !second.wantsFrame());
        QCOMPARE(dispatch()->pendingRequests(), 0);
        // One conversion: both hold the very same pixels.
        QCOMPARE(first.image(0).constBits(), second.image(0).constBits());

        // A square RGBA image, the picture in its top-left corner, the rest cleared.
        const QImage image = first.image(0);
        QCOMPARE(first.sizes.value(0), QSize(320, 240));
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QCOMPARE(image.size(), QSize(320, 320));
        QSet<QRgb> colours;
        for (int y = 0; y < 240; y += 16) {
            for (int x = 0; x < 320; x += 16) {
                QCOMPARE(qAlpha(image.pixel(x, y)), 255);
                colours.insert(image.pixel(x, y));
            }
        }
        QVERIFY(colours.size() > 4);
        QCOMPARE(image.pixel(10, 300), qRgba(0, 0, 0, 0));
    }

    void listenerRegisteredTwiceIsServedTwice()
    {
        QVERIFY(picturesDecoded());
        Listener twice;
        const int registered = dispatch()->listenerCount();
        dispatch()->addListener(&twice);
        twice.requestFrame();
        QCOMPARE(twice.count(), 2);
        QCOMPARE(dispatch()->pendingRequests(), 0);
        QVERIFY(dispatch()->removeListener(&twice));
        QCOMPARE(dispatch()->listenerCount(), registered);
    }

    void removingAnUnknownListenerChangesNothing()
    {
        Listener one;
        Listener other;
        const int registered = dispatch()->listenerCount();
        QVERIFY(dispatch()->removeListener(&other));
        QVERIFY(!dispatch()->removeListener(&other));
        QCOMPARE(dispatch()->listenerCount(), registered - 1);
    }

    // The script runner asks from its own thread: the conversion and every delivery of that pass
    // run there, including to a listener of the GUI thread that was waiting.
    void passRunsInTheRequestingThread()
    {
        QVERIFY(picturesDecoded());
        Listener gui;
        Listener script;
        gui.flag();
        QThread* runner = nullptr;
        std::thread thread([&] {
            runner = QThread::currentThread();
            script.requestFrame();
        });
        thread.join();
        QVERIFY(runner && runner != QThread::currentThread());
        QCOMPARE(script.count(), 1);
        QCOMPARE(gui.count(), 1);
        QCOMPARE(script.thread(0), runner);
        QCOMPARE(gui.thread(0), runner);
        QCOMPARE(dispatch()->pendingRequests(), 0);
    }

    // A request made while another thread's pass runs returns at once; that pass's repeat
    // serves it, in that thread, with a new conversion.
    void requestDuringAPassIsServedByTheRepeat()
    {
        QVERIFY(picturesDecoded());
        QSemaphore entered;
        QSemaphore go;
        Listener slow;
        Listener late;
        slow.onDeliver = [&] {
            entered.release();
            go.tryAcquire(1, kWaitMs);
        };
        QThread* runner = nullptr;
        std::thread thread([&] {
            runner = QThread::currentThread();
            slow.requestFrame();
        });
        QVERIFY(entered.tryAcquire(1, kWaitMs));
        late.requestFrame();
        QCOMPARE(late.count(), 0);
        QVERIFY(dispatch()->pendingRequests() > 0);
        go.release();
        thread.join();
        QCOMPARE(late.count(), 1);
        QCOMPARE(late.thread(0), runner);
        QVERIFY(late.image(0).constBits() != slow.image(0).constBits());
        QCOMPARE(dispatch()->pendingRequests(), 0);
    }

    // A listener being destroyed in one thread while a pass runs in another is not called: its
    // unregistering waits for the pass, which skips it.
    void listenerGoingAwayDuringAPassIsNotCalled()
    {
        QVERIFY(picturesDecoded());
        QSemaphore entered;
        QSemaphore go;
        Listener slow;
        std::atomic<int> goneCalls {0};
        auto* leaving = new Listener;
        leaving->onDeliver = [&goneCalls] { ++goneCalls; };
        slow.onDeliver = [&] {
            entered.release();
            go.tryAcquire(1, kWaitMs);
        };
        leaving->flag();
        std::thread pass([&] { slow.requestFrame(); });
        QVERIFY(entered.tryAcquire(1, kWaitMs));
        std::thread destroyer([leaving] { delete leaving; });
        QTRY_VERIFY_WITH_TIMEOUT(!leaving->isListening(), kWaitMs);
        go.release();
        pass.join();
        destroyer.join();
        QCOMPARE(slow.count(), 1);
        QCOMPARE(goneCalls.load(), 0);
        QCOMPARE(dispatch()->pendingRequests(), 0);
    }

    void copySwitchIsCounted()
    {
        vxtest::MessageWatch watch;
        dispatch()->enableCopy();
        dispatch()->enableCopy();
        dispatch()->disableCopy();
        dispatch()->disableCopy();
        const QStringList lines
            = watch.messages().filter(QRegularExpression("^(en|dis)able Copy$"));
        QCOMPARE(lines, QStringList({"enable Copy", "disable Copy"}));
    }
};

VX_TEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
