/*
 * Drives a real CmdService over a loopback TCP socket and compares the bytes it sends and the
 * signals it emits with hand-written frames. Most tests put a Phone on the other end: connect,
 * consume the PC's version frame, send hex, then read the answer or call sync() to know that
 * everything sent so far was handled. One test talks to a simulated phone in another process
 * instead, watched by a thread that aborts a stuck run. Every channel shares one VideoService and
 * one TouchService, made before the first test and torn down after the last, so a reset state in
 * the video service outlives a single test. Both ends of a Phone connection run on the test's
 * event loop, so waits must keep that loop turning.
 */
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Global.h"
#include "core/Settings.h"
#include "session/CmdService.h"
#include "session/TouchService.h"
#include "session/VideoService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// The phone's side is plain bytes: every frame below is written out by hand (8-byte header with
// the length twice, 16-bit type, protobuf body encoded by hand).
namespace {

// Upper bound for a single wait, in milliseconds. The waits return as soon as their condition
// holds, so a passing run does not spend this time.
constexpr int kWaitMs = 5000;

// The services the phone's answers set up, handed to every command channel here as the
// registry hands them in.
VideoService* gVideo = nullptr;
// Both pointers are null until initTestCase() fills them in, so a WiredCmdService must not be
// built before that.
TouchService* gTouch = nullptr;

// A command channel that already has its session services when the constructor returns, so a test
// can connect it at once.
class WiredCmdService : public CmdService
{
public:
    WiredCmdService() { setSessionServices(gVideo, gTouch); }
};

// PC -> phone.
const char kVersionFrame[] = "00 00 00 0a 00 00 00 0a 80 01 08 02 10 01 18 09 20 00";
// Both length words count the type and the body but not the header: here 2 + 4 = 6 bytes, and 14
// bytes travel in all.
const char kPcDeviceInfoFrame[] = "00 00 00 06 00 00 00 06 80 02 08 04 10 01";
// The length 0x11 is 17: 2 bytes of type, 2 of tag and string length, 11 of the name "dim_display"
// and 2 for the value field.
const char kDimOnFrame[] = "00 00 00 11 00 00 00 11 81 00 0a 0b 64 69 6d 5f 64 69 73 70 6c 61 79 "
                           "10 01";
const char kQuality0Frame[] = "00 00 00 13 00 00 00 13 81 00 0a 0d 69 6d 61 67 65 5f 71 75 61 6c "
                              "69 74 79 10 00";
const char kRotation0Frame[] = "00 00 00 14 00 00 00 14 81 00 0a 0e 76 69 64 65 6f 5f 72 6f 74 "
                               "61 74 69 6f 6e 10 00";
// A frame without a body: the length 2 covers the type alone.
const char kRequestGamepadFrame[] = "00 00 00 02 00 00 00 02 81 10";
// 1920x1080, 30 fps, 10000000 bit/s, H.264.
const char kEncodeInitFrame[] = "00 00 00 11 00 00 00 11 80 03 08 80 0f 10 b8 08 18 1e 20 80 ad "
                                "e2 04 28 03";
const char kEncodeStartFrame[] = "00 00 00 02 00 00 00 02 80 04";
const char kEncodeStopFrame[] = "00 00 00 02 00 00 00 02 80 05";
// The body here is one raw byte holding the rotation, with no protobuf tag before it.
// Phone::nextAfterProbe() uses this frame as its probe.
const char kRotate0Frame[] = "00 00 00 03 00 00 00 03 80 06 00";

// Phone -> PC.
const char kMatchFrame[] = "00 00 00 04 00 00 00 04 00 01 08 01";
// Android, API 30, 1080x2340, H.264.
const char kPhoneInfoFrame[] = "00 00 00 0e 00 00 00 0e 00 02 08 01 10 1e 18 b8 08 20 a4 12 28 03";
// 1080x2340, 30 fps, 8000000 bit/s, H.264.
const char kEncoderInfoFrame[] = "00 00 00 11 00 00 00 11 00 03 08 b8 08 10 a4 12 18 1e 20 80 a4 "
                                 "e8 03 28 03";
// Numbers above 127 take several bytes, the low seven bits first: b8 08 is 56 + 8 * 128 = 1080,
// and a4 12 is 36 + 18 * 128 = 2340.
const char kTouchInfoFrame[] = "00 00 00 0e 00 00 00 0e 00 04 08 b8 08 10 a4 12 18 1e 20 00 28 03";
// A game-pad file holding "END": the marker that everything written before it was handled.
const char kSyncFrame[] = "00 00 00 05 00 00 00 05 01 11 45 4e 44";

QByteArray bytes(const QString& hex)
{
    return vxtest::fromHex(qPrintable(hex));
}

// Puts an expected frame through the same conversion to text as the received bytes, so a
// comparison does not depend on how the constant was spaced or split.
QString normal(const QString& hex)
{
    return vxtest::toHex(bytes(hex));
}

// Strings frames together in the order given. Compared with one read of the same total size, this
// checks the order of the frames as well as their content.
QString join(std::initializer_list<const char*> frames)
{
    QStringList parts;
    for (const char* frame : frames)
        parts << QString::fromLatin1(frame);
    return parts.join(QLatin1Char(' '));
}

// The phone: a loopback server that accepts the command channel and sees raw bytes.
struct Phone
{
    QTcpServer server;
    // Owned by the server, as a child of it, so it goes away with the Phone. Null until accept()
    // succeeds; the methods below use it without a check.
    QTcpSocket* link = nullptr;

    // Listens before it calls init(), because the system picks the port and the service needs to
    // be told it. The wait runs the event loop, which lets the PC's side connect from the same
    // thread.
    bool accept(CmdService& cmd)
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        cmd.init(QHostAddress::LocalHost, server.serverPort());
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, kWaitMs))
            return false;
        link = server.nextPendingConnection();
        return link != nullptr;
    }
    // Needs an accepted link. The flush hands the bytes to the system at once where it can; what
    // does not fit goes out later from the event loop.
    void send(const QString& hex)
    {
        link->write(bytes(hex));
        link->flush();
    }
    // The next bytes the PC sent, as many as `expectedHex` holds, as hex.
    QString next(const QString& expectedHex)
    {
        return vxtest::toHex(read(bytes(expectedHex).size()));
    }
    // Takes exactly `count` bytes and leaves later ones for the next call. On a timeout it returns
    // whatever has come, so the caller's comparison fails and shows the partial bytes instead of
    // hanging.
    QByteArray read(int count)
    {
        if (!QTest::qWaitFor([&] { return link->bytesAvailable() >= count; }, kWaitMs))
            return link->readAll();
        return link->read(count);
    }
    // Sends the marker frame and waits until the PC has handled it (and so all before it).
    bool sync(CmdService& cmd)
    {
        // The spy counts every game-pad file from here on, not just the marker. A test that sends
        // a file of its own must wait for it before calling this, or that file passes for the
        // marker. Other spies and receivers of the same signal see the marker too, as one more
        // file of 3 bytes.
        QSignalSpy marker(&cmd, &CmdService::emitGamePadFile);
        send(QString::fromLatin1(kSyncFrame));
        return QTest::qWaitFor([&] { return marker.count() == 1; }, kWaitMs);
    }
    // Checks that the PC sent nothing unexpected: the next bytes are those of a rotation that is
    // requested only now, and TCP keeps the order.
    QString nextAfterProbe(CmdService& cmd)
    {
        cmd.sendRotation(0);
        // A stray encoder start sent earlier would come out here first, as 00 00 00 02 and so on,
        // and the caller's comparison with the rotation frame would fail.
        return next(QString::fromLatin1(kRotate0Frame));
    }
};

// Connects and consumes the protocol version.
#define CONNECT_PHONE(cmd, phone)                                                                  \
    QVERIFY((phone).accept(cmd));                                                                  \
    QCOMPARE((phone).next(kVersionFrame), normal(kVersionFrame))

// Counts messages equal to the whole text, unlike the filter() calls further down, which accept a
// part of a message.
int countOf(const vxtest::MessageWatch& watch, const QString& text)
{
    return int(watch.messages().count(text));
}

// The returned predicate keeps the pointer and not a copy of the text, so the name has to outlive
// it; string literals do.
std::function<bool(const QJsonObject&)> named(const char* name)
{
    return [name](const QJsonObject& e) { return e.value("name") == QLatin1String(name); };
}

// Ends the process with a clear line when the GUI thread stops making progress: a thread stuck
// in a lock of its own never returns to the test to fail it.
class Watchdog
{
public:
    // The thread starts inside this initialiser and touches the mutex, the condition and the
    // counters straight away. They are ready because mThread is declared after them, and members
    // are built in the order of declaration.
    explicit Watchdog(int limitMs)
        : mThread([this, limitMs] { watch(limitMs); })
    { }
    // Sets the flag under the mutex, so the watching thread cannot miss it between testing its
    // condition and going to sleep. The mutex is released before the join, since that thread needs
    // it to wake up and return.
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    // Called by the watched thread to restart the time limit. The step is kept for the message; it
    // is the beat count that proves progress, so reporting the same step twice still counts.
    void progress(int step)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStep = step;
            ++mBeats;
        }
        mChanged.notify_all();
    }

private:
    // Runs on the watchdog's own thread. Each turn waits for a new beat or the end flag, and a
    // full limit without either ends the process: with 20000 ms, a beat at second 3 moves the
    // deadline to about second 23.
    void watch(int limitMs)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            // Read with the mutex held, and the mutex is given up only inside the wait, so no beat
            // can slip in unseen. Several beats before the thread wakes count as one sign of
            // progress.
            const int beats = mBeats;
            // The wait returns the condition's value, so false means that the time ran out with no
            // beat and no end. Spurious wake-ups go back to waiting for the rest of the limit.
            if (!mChanged.wait_for(lock, std::chrono::milliseconds(limitMs),
                    [&] { return mDone || mBeats != beats; })) {
                std::fprintf(stderr, "FAIL: the GUI thread made no progress for %d ms at step %d\n",
                    limitMs, mStep);
                // abort() does not promise to write out buffered streams, so the message is pushed
                // out first.
                std::fflush(stderr);
                std::abort();
            }
            // A beat and the end can both have arrived by the time the thread wakes, so the end
            // flag is tested on its own.
            if (mDone)
                return;
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    int mStep = 0;
    int mBeats = 0;
    bool mDone = false;
    // Must stay the last member: the thread uses all the others from the moment it is built.
    std::thread mThread;
};

} // namespace

// The rows and tests share gVideo and gTouch, while each test builds its own command channel. A
// test that calls resetCodec() should also finish the reset with resetDecoder(), because the video
// service keeps that state for whoever comes next.
class TestCmdService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // badInputDropped() expects protobuf's own complaints among the Qt warnings, so the
        // handler has to be in place before any frame is parsed.
        installProtobufLogHandler();
        gVideo = new VideoService;
        gTouch = new TouchService;
    }

    // The services' threads end before the process does.
    void cleanupTestCase()
    {
        delete gTouch;
        gVideo->release();
        gVideo->deleteLater();
        // No event loop runs here any more, so the deletion requested by deleteLater() is carried
        // out by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Qt Test calls this before every data row as well, so neither the road chosen by
    // phoneInfoAudio() nor settings stored by an earlier row reach the next one.
    void init()
    {
        gIsEmulator = false;
        QSettings().clear();
    }

    // The whole handshake as the phone sees it on the wire, step by step.
    void handshakeOnTheWire_data()
    {
        // `settings` is stored before the channel exists; `answer` is the exact run of frames
        // expected in reply to the phone's information.
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("answer");
        QTest::newRow("defaults") << QVariantMap()
                                  << join({kDimOnFrame, kQuality0Frame, kRotation0Frame,
                                         kRequestGamepadFrame, kEncodeInitFrame});
        // Three values differ from the defaults: the dim flag becomes 0, the quality 2, and the
        // bit rate 80 92 f4 01, which is 18 * 128 + 116 * 16384 + 2097152 = 4000000.
        QTest::newRow("stored settings")
            << QVariantMap {{Settings::Key::DimDisplay, false}, {Settings::Key::Quality, 2},
                   {Settings::Key::Bitrate, 4000000}}
            << join({"00 00 00 11 00 00 00 11 81 00 0a 0b 64 69 6d 5f 64 69 73 70 6c 61 79 10 00",
                   "00 00 00 13 00 00 00 13 81 00 0a 0d 69 6d 61 67 65 5f 71 75 61 6c 69 74 "
                   "79 10 02",
                   kRotation0Frame, kRequestGamepadFrame,
                   "00 00 00 11 00 00 00 11 80 03 08 80 0f 10 b8 08 18 1e 20 80 92 f4 01 28 "
                   "03"});
    }

    void handshakeOnTheWire()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, answer);
        // Settings objects for the same store within one process share their values at once, so
        // the service can read these without a sync.
        QSettings store;
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            store.setValue(it.key(), it.value());

        WiredCmdService cmd;
        // This is the size that comes back in the encoder set-up frame, as 80 0f (1920) and b8 08
        // (1080).
        cmd.setEncodeSize(1920, 1080);
        QSignalSpy videoRes(&cmd, &CmdService::updateVideoRes);
        Phone phone;
        QVERIFY(!cmd.isConnected());
        CONNECT_PHONE(cmd, phone);
        QVERIFY(cmd.isConnected());

        phone.send(kMatchFrame);
        QCOMPARE(phone.next(kPcDeviceInfoFrame), normal(kPcDeviceInfoFrame));

        phone.send(kPhoneInfoFrame);
        // With the default settings this reads 25 + 27 + 28 + 10 + 25 = 115 bytes in one go, so a
        // missing, extra or swapped frame shows up in the comparison.
        QCOMPARE(phone.next(answer), normal(answer));

        phone.send(kEncoderInfoFrame);
        // The clock starts before the touch information is written, so the measured time cannot
        // come out shorter than the PC's own pause before the encoder start.
        QElapsedTimer sinceTouch;
        sinceTouch.start();
        phone.send(kTouchInfoFrame);
        QCOMPARE(phone.next(kEncodeStartFrame), normal(kEncodeStartFrame));
        QVERIFY2(sinceTouch.elapsed() >= 40, qPrintable(QString::number(sinceTouch.elapsed())));
        // The encoder information and the touch information both carry a size, yet the pair gives
        // one resolution update.
        QCOMPARE(videoRes.count(), 1);

        int width = 0;
        int height = 0;
        // The video side now holds the size reported by the phone, not the 1920x1080 given to
        // setEncodeSize().
        gVideo->getSourceSize(&width, &height);
        QCOMPARE(QSize(width, height), QSize(1080, 2340));
        QCOMPARE(phone.nextAfterProbe(cmd), normal(kRotate0Frame));
    }

    // The phone's verdict decides: a mismatch stops the session and offers the update.
    void versionMatch_data()
    {
        // An empty `critical` means that no critical message is expected, and an empty `update`
        // that no update is offered; otherwise `update` holds the phone's version as four numbers.
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("critical");
        QTest::addColumn<QVariantList>("update");
        QTest::newRow("match") << kMatchFrame << QString() << QVariantList();
        QTest::newRow("mismatch 0")
            << "00 00 00 0c 00 00 00 0c 00 01 08 00 10 02 18 02 20 05 28 07"
            << "matchstatus 0, PC 2.1.9.0, Phone 2.2.5.7" << QVariantList {2, 2, 5, 7};
        // A negative number is sent sign-extended to 64 bits, so -1 fills ten bytes: nine times
        // ff, then 01. The version fields are absent and read as 0.
        QTest::newRow("mismatch -1 without phone fields")
            << "00 00 00 0d 00 00 00 0d 00 01 08 ff ff ff ff ff ff ff ff ff 01"
            << "matchstatus -1, PC 2.1.9.0, Phone 0.0.0.0" << QVariantList {0, 0, 0, 0};
    }

    void versionMatch()
    {
        QFETCH(QString, frame);
        QFETCH(QString, critical);
        QFETCH(QVariantList, update);
        WiredCmdService cmd;
        QSignalSpy updates(&cmd, &CmdService::emitUpdateVersion);
        Phone phone;
        CONNECT_PHONE(cmd, phone);

        // Has to be registered before the frame goes out. It also turns the message into a
        // requirement: the test fails if the message never appears.
        if (!critical.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(critical));
        phone.send(frame);
        // Without this, a count of 0 below could just mean that the frame had not been read yet.
        QVERIFY(phone.sync(cmd));

        if (update.isEmpty()) {
            QCOMPARE(updates.count(), 0);
            QCOMPARE(phone.next(kPcDeviceInfoFrame), normal(kPcDeviceInfoFrame));
        } else {
            QCOMPARE(updates.count(), 1);
            QCOMPARE(updates.at(0), update);
        }
        // After a mismatch the probe is the first thing the PC has sent since its version, which
        // shows that it kept its device information back.
        QCOMPARE(phone.nextAfterProbe(cmd), normal(kRotate0Frame));
    }

    // Audio comes from the phone only on the board road and from Android above API 28; the rest
    // of the handshake answer is the same in every case.
    void phoneInfoAudio_data()
    {
        // `audio` holds the arguments expected from emitSetEnableAudio. An empty list means that
        // the signal is not emitted at all, which differs from being emitted with false.
        QTest::addColumn<bool>("adbRoad");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QVariantList>("audio");
        // The API level is the byte after 10: 1d is 29, and 1c in the next row is 28, the two
        // sides of the limit.
        QTest::newRow("board, Android 29")
            << false << "00 00 00 0c 00 00 00 0c 00 02 08 01 10 1d 18 b8 08 20 a4 12"
            << QVariantList {true};
        QTest::newRow("board, Android 28")
            << false << "00 00 00 0c 00 00 00 0c 00 02 08 01 10 1c 18 b8 08 20 a4 12"
            << QVariantList {false};
        QTest::newRow("adb, Android 30") << true << kPhoneInfoFrame << QVariantList {false};
        QTest::newRow("board, other phone")
            << false << "00 00 00 0c 00 00 00 0c 00 02 08 02 10 1e 18 b8 08 20 a4 12"
            << QVariantList();
        // An H.265-capable phone is still asked for H.264: the decoder here does not take H.265.
        QTest::newRow("board, Android 29, H.265")
            << false << "00 00 00 0e 00 00 00 0e 00 02 08 01 10 1d 18 b8 08 20 a4 12 28 04"
            << QVariantList {true};
    }

    void phoneInfoAudio()
    {
        QFETCH(bool, adbRoad);
        QFETCH(QString, frame);
        QFETCH(QVariantList, audio);
        // Set before the channel is built and connected, so the whole handshake runs on the chosen
        // road; init() puts it back for the next row.
        gIsEmulator = adbRoad;
        WiredCmdService cmd;
        cmd.setEncodeSize(1920, 1080);
        QSignalSpy enable(&cmd, &CmdService::emitSetEnableAudio);
        Phone phone;
        CONNECT_PHONE(cmd, phone);

        phone.send(frame);
        const QString answer = join(
            {kDimOnFrame, kQuality0Frame, kRotation0Frame, kRequestGamepadFrame, kEncodeInitFrame});
        QCOMPARE(phone.next(answer), normal(answer));
        // Checked without a further wait: the decision about audio has to be out by the time the
        // answer has arrived.
        QCOMPARE(enable.count(), audio.isEmpty() ? 0 : 1);
        if (!audio.isEmpty())
            QCOMPARE(enable.at(0), audio);
    }

    void phoneMessagesReachTheirSignals_data()
    {
        // The signal travels as the text made by SIGNAL(), the form QSignalSpy takes when it is
        // given a name instead of a member pointer.
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("rotation 1") << "00 00 00 04 00 00 00 04 00 06 08 01"
                                    << SIGNAL(rotateVideo(int)) << QVariantList {1};
        QTest::newRow("rotation 3") << "00 00 00 04 00 00 00 04 00 06 08 03"
                                    << SIGNAL(rotateVideo(int)) << QVariantList {3};
        QTest::newRow("restart request")
            << "00 00 00 02 00 00 00 02 00 07" << SIGNAL(reconnect()) << QVariantList();
        QTest::newRow("file refused")
            << "00 00 00 02 00 00 00 02 02 00" << SIGNAL(rejectSend()) << QVariantList();
        // The progress is one raw byte, 28 for 40 and 64 for 100. The first argument of the signal
        // is 1 while the transfer is under way and 3 once it reaches 100.
        QTest::newRow("progress 40")
            << "00 00 00 03 00 00 00 03 08 00 28" << SIGNAL(emitTransferState(int, int, QString))
            << QVariantList {1, 40, QString()};
        QTest::newRow("progress 100")
            << "00 00 00 03 00 00 00 03 08 00 64" << SIGNAL(emitTransferState(int, int, QString))
            << QVariantList {3, 100, QString()};
    }

    void phoneMessagesReachTheirSignals()
    {
        QFETCH(QString, frame);
        QFETCH(QString, signal);
        QFETCH(QVariantList, arguments);
        WiredCmdService cmd;
        // A signature that the class does not have makes an invalid spy, which records nothing, so
        // the count below fails.
        QSignalSpy spy(&cmd, qPrintable(signal));
        Phone phone;
        CONNECT_PHONE(cmd, phone);
        phone.send(frame);
        // By now everything sent has been handled, so a count of 1 also rules out a second
        // emission.
        QVERIFY(phone.sync(cmd));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), arguments);
        QCOMPARE(phone.nextAfterProbe(cmd), normal(kRotate0Frame));
    }

    // A 40000-byte file arrives in three writes and is handed on whole, once.
    void gamePadFileFromPhone()
    {
        WiredCmdService cmd;
        QSignalSpy files(&cmd, &CmdService::emitGamePadFile);
        Phone phone;
        CONNECT_PHONE(cmd, phone);
        QByteArray body(40000, Qt::Uninitialized);
        // The second term shifts the pattern by one every 256 bytes: byte 0 is 0, while byte 256
        // is 1792 + 1, which is 1 as a byte. A lost or swapped block of 256 would therefore not go
        // unnoticed.
        for (int i = 0; i < body.size(); ++i)
            body[i] = char(i * 7 + i / 256);
        // The length 00 00 9c 42 is 40002: the 2 bytes of type and the 40000 of the file.
        const QByteArray frame = bytes("00 00 9c 42 00 00 9c 42 01 11") + body;
        // Cuts the frame in the middle of the type: 8 header bytes and the first type byte. The
        // later pieces hold 20000 and 20001 bytes.
        phone.link->write(frame.left(9));
        phone.link->flush();
        phone.link->write(frame.mid(9, 20000));
        phone.link->flush();
        phone.link->write(frame.mid(20009));
        // The file must be in before sync() starts, because sync() would take it for its own
        // marker.
        QTRY_COMPARE_WITH_TIMEOUT(files.count(), 1, kWaitMs);
        QCOMPARE(*files.at(0).at(0).value<QSharedPointer<QByteArray>>(), body);
        QVERIFY(phone.sync(cmd));
        // The second file is the marker; a third would mean that the body had been handed on
        // twice.
        QCOMPARE(files.count(), 2);
    }

    void notificationIcon_data()
    {
        // The count is a raw 16-bit number, high byte first, so 01 2c is 300. Both 10 and 300 show
        // the same icon.
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("icon");
        QTest::newRow("0") << "00 00"
                           << ":/images/ic_notification_empty.png";
        QTest::newRow("1") << "00 01"
                           << ":/images/ic_notification_01.png";
        QTest::newRow("9") << "00 09"
                           << ":/images/ic_notification_09.png";
        QTest::newRow("10") << "00 0a"
                            << ":/images/ic_notification_10.png";
        QTest::newRow("300") << "01 2c"
                             << ":/images/ic_notification_10.png";
    }

    void notificationIcon()
    {
        QFETCH(QString, count);
        QFETCH(QString, icon);
        // Takes away the icon of the previous row, which would otherwise satisfy the check when
        // two rows expect the same picture.
        QApplication::setWindowIcon(QIcon());
        WiredCmdService cmd;
        Phone phone;
        CONNECT_PHONE(cmd, phone);
        phone.send("00 00 00 04 00 00 00 04 03 00 " + count);
        QVERIFY(phone.sync(cmd));
        const QSize size(32, 32);
        // Icons cannot be compared directly, so both are drawn at the same size and compared as
        // images.
        QCOMPARE(
            QApplication::windowIcon().pixmap(size).toImage(), QIcon(icon).pixmap(size).toImage());
    }

    // Frames split over reads and frames sharing a read are each dispatched once, in order.
    void framesAcrossReads_data()
    {
        // Each entry of `chunks` is a separate write, and `rotations` lists what must come out, in
        // order.
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QVariantList>("rotations");
        const QString rotate1 = "00 00 00 04 00 00 00 04 00 06 08 01";
        const QString rotate3 = "00 00 00 04 00 00 00 04 00 06 08 03";
        QTest::newRow("payload in three parts")
            << QStringList {"00 00 00 04 00 00 00 04 00", "06", "08 01"} << QVariantList {1};
        // One byte short of the 8-byte header, so even the length words are incomplete after the
        // first read.
        QTest::newRow("seven header bytes first")
            << QStringList {"00 00 00 04 00 00 00", "04 00 06 08 01"} << QVariantList {1};
        QTest::newRow("two frames in one read")
            << QStringList {rotate1 + " " + rotate3} << QVariantList {1, 3};
        QTest::newRow("a frame and a half")
            << QStringList {rotate3 + " 00 00 00 04 00 00 00 04 00 06", "08 01"}
            << QVariantList {3, 1};
        // A length of 0 means a header with neither type nor body. It has to be consumed without
        // upsetting the frame behind it.
        QTest::newRow("empty frame between")
            << QStringList {rotate1 + " 00 00 00 00 00 00 00 00 " + rotate3} << QVariantList {1, 3};
    }

    void framesAcrossReads()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QVariantList, rotations);
        WiredCmdService cmd;
        QVariantList seen;
        connect(&cmd, &CmdService::rotateVideo, &cmd, [&seen](int r) { seen << r; });
        vxtest::MessageWatch watch;
        Phone phone;
        CONNECT_PHONE(cmd, phone);
        for (const QString& chunk : chunks) {
            // Each chunk is read before the next one is written.
            const int before = int(watch.messages().filter("Command socket readReady").size());
            // The wait below relies on the service logging "Command socket readReady" for each
            // read; if that text changes, this test times out.
            phone.send(chunk);
            QTRY_VERIFY_WITH_TIMEOUT(
                watch.messages().filter("Command socket readReady").size() > before, kWaitMs);
        }
        // All buffered frames are handled without waiting for another notification.
        QTRY_COMPARE_WITH_TIMEOUT(seen, rotations, kWaitMs);
        // The wait above stops as soon as the list matches. The marker gives a duplicate time to
        // appear before the list is compared once more.
        QVERIFY(phone.sync(cmd));
        QCOMPARE(seen, rotations);
    }

    // Peer input that is broken is logged and dropped, and the channel goes on.
    void badInputDropped_data()
    {
        // `warnings` lists every message the chunk must cause; the rows about headers hold %PORT%,
        // which the test fills in.
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QStringList>("warnings");
        // The size reported is that of the body without its 2 bytes of type, so a frame of length
        // 2 is reported with 0 bytes.
        const QString noParse = "handleCmdMsg: body of msg type 0x%1 (%2 bytes) does not parse, "
                                "dropped";
        const QString missing = "protobuf: Can't parse message of type \"bean.%1\" because it is "
                                "missing required fields: %2";
        QTest::newRow("rotation without body")
            << "00 00 00 02 00 00 00 02 00 06"
            << QStringList {missing.arg("VideoRotationChange", "rotation"), noParse.arg(6).arg(0)};
        // The field's tag is there but its number is not. The parser stops at that point, so there
        // is no complaint about a missing field, unlike in the row above.
        QTest::newRow("rotation, truncated number")
            << "00 00 00 03 00 00 00 03 00 06 08" << QStringList {noParse.arg(6).arg(1)};
        QTest::newRow("rotation, garbage")
            << "00 00 00 05 00 00 00 05 00 06 ff ff ff" << QStringList {noParse.arg(6).arg(3)};
        // The body parses well: 7 is a valid number, and the range check of the service refuses
        // it.
        QTest::newRow("rotation out of range")
            << "00 00 00 04 00 00 00 04 00 06 08 07"
            << QStringList {"VIDEO_ROTATE rotation 7 out of range, dropped"};
        QTest::newRow("match status, string cut short")
            << "00 00 00 05 00 00 00 05 00 01 0a 05 01" << QStringList {noParse.arg(1).arg(3)};
        QTest::newRow("phone info without height")
            << "00 00 00 09 00 00 00 09 00 02 08 01 10 1e 18 b8 08"
            << QStringList {missing.arg("PhoneDeviceInfo", "height"), noParse.arg(2).arg(7)};
        // protobuf sets an enum value it does not know aside as an unknown field, so the system
        // counts as missing although the phone sent one.
        QTest::newRow("phone info, unknown system")
            << "00 00 00 0c 00 00 00 0c 00 02 08 09 10 1e 18 b8 08 20 a4 12"
            << QStringList {missing.arg("PhoneDeviceInfo", "phone_os"), noParse.arg(2).arg(10)};
        QTest::newRow("encoder info, zero size")
            << "00 00 00 0c 00 00 00 0c 00 03 08 00 10 00 18 1e 20 00 28 03"
            << QStringList {"VIDEO_ENCODER_INFO size 0x0 out of range, dropped"};
        // The width ff ff ff ff 07 is 2147483647, the largest positive 32-bit number.
        QTest::newRow("touch info, huge size")
            << "00 00 00 11 00 00 00 11 00 04 08 ff ff ff ff 07 10 a4 12 18 1e 20 00 28 03"
            << QStringList {"PH_TOUCH_INFO size 2147483647x2340 out of range, dropped"};
        QTest::newRow("hints, short count")
            << "00 00 00 03 00 00 00 03 03 00 05"
            << QStringList {"PH_NOTIFY_HINTS body of 1 bytes too short, dropped"};
        QTest::newRow("payload without type")
            << "00 00 00 01 00 00 00 01 07"
            << QStringList {"handleCmdMsg: payload of 1 bytes carries no type, ignored"};
        // 80 01 is the type of the PC's own version frame, which has no meaning in this direction.
        QTest::newRow("PC code from the phone")
            << "00 00 00 02 00 00 00 02 80 01"
            << QStringList {"handleCmdMsg: unknown msg type 0x8001, ignored"};
        // 00 80 00 01 is 8388609, one more than the 8 MiB allowed. The bytes behind the header are
        // thrown away with it.
        QTest::newRow("frame over the limit")
            << "00 80 00 01 00 80 00 01 00 06 08 01 00 00"
            << QStringList {"getReceiveSize too large, port: %PORT%, length 8388609, limit "
                            "8388608"};
        QTest::newRow("negative length")
            << "ff ff ff ff ff ff ff ff 00 06"
            << QStringList {"getReceiveSize too large, port: %PORT%, length -1, limit 8388608"};
        QTest::newRow("header words differ")
            << "00 00 00 04 00 00 00 05 00 06 08 01"
            << QStringList {"getReceiveSize wrong, port: %PORT%, length 4, 5"};
    }

    void badInputDropped()
    {
        QFETCH(QString, chunk);
        QFETCH(QStringList, warnings);
        WiredCmdService cmd;
        QSignalSpy rotations(&cmd, &CmdService::rotateVideo);
        QSignalSpy versions(&cmd, &CmdService::emitUpdateVersion);
        QSignalSpy audio(&cmd, &CmdService::emitSetEnableAudio);
        QSignalSpy videoRes(&cmd, &CmdService::updateVideoRes);
        vxtest::MessageWatch watch;
        Phone phone;
        CONNECT_PHONE(cmd, phone);
        // The port is known only once the phone listens. The loop changes the list in place, so
        // the search further down looks for the finished texts.
        for (QString& warning : warnings) {
            warning.replace("%PORT%", QString::number(phone.server.serverPort()));
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        }
        phone.send(chunk);
        // The broken frame is handled before anything else is written: a drained header takes
        // everything buffered with it.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(warnings.cbegin(), warnings.cend(),
                                     [&watch](const QString& w) { return watch.seen(w); }),
            kWaitMs);
        // The marker gets through only if reading has found its place again after the broken
        // frame, so this is the proof that the channel goes on.
        QVERIFY(phone.sync(cmd));
        QCOMPARE(rotations.count(), 0);
        QCOMPARE(versions.count(), 0);
        QCOMPARE(audio.count(), 0);
        QCOMPARE(videoRes.count(), 0);
        QCOMPARE(phone.nextAfterProbe(cmd), normal(kRotate0Frame));
    }

    // A receiver that runs an event loop of its own while the phone goes on sending does not
    // re-enter the reader: the frames wait in the socket, and once the receiver returns each
    // frame is handled once, in the order sent.
    void eventLoopInsideAReceiver()
    {
        WiredCmdService cmd;
        Phone phone;
        CONNECT_PHONE(cmd, phone);
        auto* tcp = cmd.findChild<QTcpSocket*>();
        QVERIFY(tcp);
        QStringList events;
        // Stays -1 if the burst never arrives whole while the receiver is still running, and the
        // comparison at the end then fails.
        qint64 bufferedInLoop = -1;
        // The burst adds up to 8388622 bytes: a 12-byte rotation frame, the file's header, type
        // and body, and a 10-byte restart request.
        const qint64 burstSize = 12 + 8 + 2 + 8388590 + 10;
        connect(&cmd, &CmdService::reconnect, &cmd, [&events] { events << "restart"; });
        connect(
            &cmd, &CmdService::emitGamePadFile, &cmd, [&events](QSharedPointer<QByteArray> file) {
                events << QString("file %1").arg(file->size());
            });
        connect(&cmd, &CmdService::rotateVideo, &cmd, [&](int rotation) {
            events << QString("rotate %1").arg(rotation);
            // The second rotation comes from the burst and must not start another loop.
            if (rotation != 1)
                return;
            // The receiver's event loop, running while the phone sends a rotation, a file of
            // nearly the largest size and a restart request.
            QByteArray burst = bytes("00 00 00 04 00 00 00 04 00 06 08 03");
            // The length 00 7f ff f0 is 8388592, the 8388590 bytes of the file and its type, 16
            // short of the limit.
            burst += bytes("00 7f ff f0 00 7f ff f0 01 11") + QByteArray(8388590, 'g');
            burst += bytes("00 00 00 02 00 00 00 02 00 07");
            phone.link->write(burst);
            // Seeing the full size in the socket means that nothing of the burst was read while
            // the loop ran.
            if (QTest::qWaitFor([&] { return tcp->bytesAvailable() >= burstSize; }, kWaitMs))
                bufferedInLoop = tcp->bytesAvailable();
            // The loop runs a moment longer, while the burst waits.
            QCoreApplication::processEvents();
        });
        phone.send("00 00 00 04 00 00 00 04 00 06 08 01");
        // Twice the usual wait, as more than 8 MB have to be taken in. The four events are the two
        // rotations, the file and the restart; the fifth in the list below is the marker.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 4, 2 * kWaitMs);
        QCOMPARE(bufferedInLoop, burstSize);
        QVERIFY(phone.sync(cmd));
        QCOMPARE(
            events, QStringList({"rotate 1", "rotate 3", "file 8388590", "restart", "file 3"}));
    }

    // The encoder restart on the wire; the start waits, tick by tick, until the video side has
    // taken the reset over, and is sent once.
    void encoderRestart()
    {
        VideoService* video = gVideo;
        WiredCmdService cmd;
        cmd.setEncodeSize(1920, 1080);
        Phone phone;
        CONNECT_PHONE(cmd, phone);
        // Placed after the handshake and before the reset, so that it sees every tick of the start
        // timer.
        vxtest::MessageWatch watch;

        cmd.resetCodec();
        // The same frames as in the handshake with a stop in front, but without the game-pad
        // request.
        const QString restart = join(
            {kEncodeStopFrame, kDimOnFrame, kQuality0Frame, kRotation0Frame, kEncodeInitFrame});
        QCOMPARE(phone.next(restart), normal(restart));
        QVERIFY(video->isResetting());

        phone.send(kEncoderInfoFrame);
        phone.send(kTouchInfoFrame);
        const QString waiting = "encoderStartTimeout videoService->isStopping()";
        // Two such messages show that the timer came round again and did not give up after the
        // first look.
        QTRY_VERIFY_WITH_TIMEOUT(countOf(watch, waiting) >= 2, kWaitMs);
        QCOMPARE(phone.link->bytesAvailable(), 0);

        // Here the test plays the video side's part. With the reset taken over, the next tick is
        // free to send the start.
        video->resetDecoder();
        QCOMPARE(phone.next(kEncodeStartFrame), normal(kEncodeStartFrame));
        const int ticks = countOf(watch, "encoderStartTimeout");
        // The timer is stopped: no further tick within several intervals.
        QVERIFY(
            !QTest::qWaitFor([&] { return countOf(watch, "encoderStartTimeout") > ticks; }, 200));
        QCOMPARE(phone.nextAfterProbe(cmd), normal(kRotate0Frame));
    }

    // The phone answers the moment a frame has arrived, while the PC may still be writing the
    // next ones: a codec reset (PC_ENCODE_STOP, three features, PC_ENCODE_INIT) gets a
    // PH_DEVICE_INFO for its stop, which has to be answered in turn, and every other frame a
    // notification count. Round after round the channel keeps answering, frames whole and in
    // order, and it closes cleanly at the end.
    void answersWhileWriting()
    {
        constexpr int kRounds = 30;
        PeerProcess phone(QStringLiteral("vxphone.py"),
            {"--bind", "127.0.0.1", "--no-video-events", "--hex-limit", "64", "--answer",
                "0x8005=0x0002", "--answer", "any=0x0300"});
        QVERIFY(phone.start());
        VideoService* video = gVideo;
        // An earlier test that failed between the reset and its takeover would leave the shared
        // service resetting, and the first encoder start here would then never come.
        video->resetDecoder();
        // The limit is longer than the two waits of one round together (2 * 5000 ms), so an
        // ordinary timeout fails the test before the process is ended. It also covers the
        // channel's destruction at the end of the block.
        Watchdog watchdog(20000);
        {
            WiredCmdService cmd;
            cmd.setEncodeSize(1920, 1080);
            QSignalSpy touchInfo(&cmd, &CmdService::updateVideoRes);
            QSignalSpy restart(&cmd, &CmdService::reconnect);
            cmd.init(QHostAddress::LocalHost, quint16(phone.ready().value("cmd_port").toInt()));
            QVERIFY(!phone.waitFor("cmd", kWaitMs, named("PC_ENCODE_START")).isEmpty());

            for (int round = 0; round < kRounds; ++round) {
                watchdog.progress(round);
                const int touchBefore = touchInfo.count();
                cmd.resetCodec();
                // The reset's own set-up and the one that answers the phone's information.
                QTRY_COMPARE_WITH_TIMEOUT(touchInfo.count(), touchBefore + 2, kWaitMs);
                // Skips the events seen so far, so that the start of an earlier round cannot
                // satisfy the wait. It has to come before resetDecoder(), which lets the new start
                // out.
                phone.setCursor(phone.events().size());
                video->resetDecoder();
                QVERIFY2(!phone.waitFor("cmd", kWaitMs, named("PC_ENCODE_START")).isEmpty(),
                    qPrintable(QString("no encoder start in round %1").arg(round)));
            }
            watchdog.progress(kRounds);

            // A last frame from the phone after all the rounds: the restart signal shows that the
            // reader is still in step.
            phone.send(QJsonObject {{"cmd", "send_restart"}});
            QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, kWaitMs);
            const QList<QJsonObject> sent = phone.eventsNamed("cmd");
            // One stop for each reset, 30 in all: none was lost or sent twice.
            QCOMPARE(std::count_if(sent.cbegin(), sent.cend(), named("PC_ENCODE_STOP")), kRounds);
        }
        // The channel was destroyed with the block above, and the phone must report that it was
        // the other end that closed.
        const QJsonObject closed = phone.waitFor("closed", kWaitMs);
        QCOMPARE(closed.value("by").toString(), QStringLiteral("peer"));
        QVERIFY(phone.eventsNamed("bad_header").isEmpty());
        QVERIFY(phone.eventsNamed("error").isEmpty());
    }

    // A game-pad file that cannot leave is reported, before the call returns, with the reason.
    void gamePadFileThatCannotLeave_data()
    {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("result");
        // With the type, 8 MiB is the most one command frame carries.
        QTest::newRow("no channel") << false << 260 << int(CmdProtocol::GAMEPAD_FILE_NOT_CONNECTED);
        QTest::newRow("no channel, the largest file")
            << false << (8 << 20) - 2 << int(CmdProtocol::GAMEPAD_FILE_NOT_CONNECTED);
        // The file has 8388607 bytes; with the 2 bytes of type that makes 8388609, one over the
        // limit. The row above is one byte smaller and just fits, so its refusal comes from the
        // missing channel.
        QTest::newRow("a byte too large")
            << true << (8 << 20) - 1 << int(CmdProtocol::GAMEPAD_FILE_TOO_LARGE);
        QTest::newRow("closed by the phone")
            << true << 260 << int(CmdProtocol::GAMEPAD_FILE_NOT_CONNECTED);
    }

    void gamePadFileThatCannotLeave()
    {
        QFETCH(bool, connect);
        QFETCH(int, size);
        QFETCH(int, result);
        WiredCmdService cmd;
        Phone phone;
        if (connect) {
            CONNECT_PHONE(cmd, phone);
            if (result == CmdProtocol::GAMEPAD_FILE_NOT_CONNECTED) {
                phone.link->close();
                // The PC learns of the close through its event loop. Without this wait the call
                // below could still find the channel connected.
                QTRY_COMPARE_WITH_TIMEOUT(cmd.findChild<QTcpSocket*>()->state(),
                    QAbstractSocket::UnconnectedState, kWaitMs);
            }
        }
        if (result == CmdProtocol::GAMEPAD_FILE_TOO_LARGE) {
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(
                    QStringLiteral("sendGamepadFile: %1 bytes too large, not sent").arg(size + 2)));
        }
        QSignalSpy fileSent(&cmd, &CmdService::emitGamepadFileSent);
        cmd.sendGamepadFile(QSharedPointer<QByteArray>::create(size, '\x58'));
        // Checked without running the event loop, so the report has to be made inside the call.
        QCOMPARE(fileSent.count(), 1);
        QCOMPARE(fileSent.at(0).at(0).toInt(), result);
        if (connect && result == CmdProtocol::GAMEPAD_FILE_TOO_LARGE) {
            // Nothing of it went out: the next frame is the first the phone reads.
            cmd.sendRotation(2);
            QCOMPARE(phone.next("00 00 00 03 00 00 00 03 80 06 02"),
                normal("00 00 00 03 00 00 00 03 80 06 02"));
        }
    }

    // What the PC's own senders put on the wire.
    void sendersOnTheWire()
    {
        WiredCmdService cmd;
        QSignalSpy done(&cmd, &CmdService::emitTransferDone);
        Phone phone;
        CONNECT_PHONE(cmd, phone);

        cmd.sendRotation(1);
        QCOMPARE(phone.next("00 00 00 03 00 00 00 03 80 06 01"),
            normal("00 00 00 03 00 00 00 03 80 06 01"));

        QByteArray file(40000, Qt::Uninitialized);
        // 251 does not divide 256, so blocks that sit a power of two apart differ: byte 0 is 0 and
        // byte 256 is 5.
        for (int i = 0; i < file.size(); ++i)
            file[i] = char(i % 251);
        QSignalSpy fileSent(&cmd, &CmdService::emitGamepadFileSent);
        cmd.sendGamepadFile(QSharedPointer<QByteArray>::create(file));
        QCOMPARE(fileSent.count(), 1);
        QCOMPARE(fileSent.at(0).at(0).toInt(), int(CmdProtocol::GAMEPAD_FILE_SENT));
        // The 8 header bytes, 2 of type and 40000 of file.
        const QByteArray frame = phone.read(40010);
        QCOMPARE(vxtest::toHex(frame.left(10)), normal("00 00 9c 42 00 00 9c 42 81 11"));
        QVERIFY(frame.mid(10) == file);

        const QString packet = "82 00 00 0a 00 03 00 00 00 00 00 00 00 05 00 00 00 05 00 00 "
                               "74 65 78 74 2f 70 6c 61 69 6e 61 2e 74";
        // The packet already begins with its type, 82 00, so the service puts nothing but the
        // header in front: 0x21 is 33, the size of the packet.
        cmd.sendRawData(QSharedPointer<QByteArray>::create(bytes(packet)));
        QCOMPARE(phone.next("00 00 00 21 00 00 00 21 " + packet),
            normal("00 00 00 21 00 00 00 21 " + packet));
        QCOMPARE(done.count(), 1);

        // Restoring drops whatever the phone had half sent.
        phone.send("00 00 00 04 00");
        // Five bytes are less than a header, so the PC leaves them in the socket. They must have
        // arrived before the restore, or it would find nothing to drop.
        QTRY_COMPARE_WITH_TIMEOUT(cmd.findChild<QTcpSocket*>()->bytesAvailable(), 5, kWaitMs);
        cmd.restorePhone();
        // The dim flag is sent as -1, in the ten-byte form, which brings the length to 2 + 2 + 11
        // + 1 + 10 = 26.
        const QString restore = "00 00 00 1a 00 00 00 1a 81 00 0a 0b 64 69 6d 5f 64 69 73 70 6c "
                                "61 79 10 ff ff ff ff ff ff ff ff ff 01";
        QCOMPARE(phone.next(restore), normal(restore));
        // Had the five bytes stayed, the next header would read 00 00 00 04 00 00 00 00, two words
        // that differ, and the marker would never be recognised.
        QVERIFY(phone.sync(cmd));
    }
};

// The class is declared with Q_OBJECT in a .cpp file, so its generated meta-object code is
// included after it.
VX_TEST_MAIN(TestCmdService)
#include "tst_cmdservice.moc"
