/*
 * Tests the main window during file transfers: which drops it takes, what the progress window
 * shows for a given state, and whether the live picture keeps moving while a large file goes out.
 * Tests that need a phone call startSession, which runs a simulated phone as a separate process
 * and connects the program's shared services to its ports. Files then travel from the window's
 * signal to that process, which reports a hash of what it got. Other tests call the window's
 * handlers directly, without a phone. The helpers at the top find the progress window, answer
 * message boxes and record paint times.
 */
#include "PeerProcess.h"
#include "VxTest.h"
#include "WindowParts.h"
#include "core/Settings.h"
#include "main/MainWindow.h"
#include "main/ServiceManager.h"
#include "session/CmdService.h"
#include "session/DisplayLabel.h"
#include "session/FileDialog.h"
#include "session/VideoService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMovie>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <memory>

// The main window's side of file transfer: drops, the progress window, the phone's progress and
// refusal; and the picture going on while a large file goes out.
using vxtest::writeFile;

namespace {

constexpr int kWaitMs = 10000;

// The same seed gives the same bytes. The generator fills whole 32-bit words, so size has to be a
// multiple of 4: 1500000 bytes are 375000 words, while a size of 10 would leave its last 2 bytes
// uninitialised.
QByteArray content(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Finds the dialog among the application's top-level widgets and returns the first match, or null
// if there is none. It can't tell which window a dialog belongs to, so it relies on cleanup()
// having destroyed those of the previous test.
FileDialog* progressWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<FileDialog*>(widget))
            return dialog;
    }
    return nullptr;
}

// Clicks Ok in every message box that comes up, recording "title | text".
class BoxAnswerer : public QObject
{
public:
    // A modal box runs its own event loop, and the code that opened it doesn't return until it is
    // answered. A timer still fires inside that loop, so polling every 10 ms can click the button
    // from there. The text is recorded before the click, while the box certainly still exists.
    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            asked << box->windowTitle() + " | " + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        timer.start(10);
    }
    QStringList asked;

private:
    QTimer timer;
};

// Notes when the display surface paints: each is a picture on the screen.
class PaintClock : public QObject
{
public:
    // The clock starts before the filter is installed, so a recorded time is never taken from a
    // clock that isn't running. now() reads the same clock, which lets callers compare its values
    // with the paint times.
    explicit PaintClock(QWidget* surface)
    {
        clock.start();
        surface->installEventFilter(this);
    }
    qint64 now() const { return clock.elapsed(); }
    int count() const { return int(paints.size()); }
    // The longest time without a paint between `from` and `to` (ms since the clock started).
    qint64 longestGap(qint64 from, qint64 to) const
    {
        // The stretches before the first paint and after the last one count too. With paints at
        // 100, 140 and 300, the range 90 to 400 has gaps of 10, 40, 160 and 100, so the result is
        // 160. With no paint in the range the result is its whole length, so a complete freeze
        // isn't missed.
        qint64 last = from;
        qint64 longest = 0;
        for (qint64 t : paints) {
            if (t < from || t > to)
                continue;
            longest = qMax(longest, t - last);
            last = t;
        }
        return qMax(longest, to - last);
    }
    int countBetween(qint64 from, qint64 to) const
    {
        // Both ends are included, as in longestGap.
        return int(std::count_if(
            paints.cbegin(), paints.cend(), [&](qint64 t) { return t >= from && t <= to; }));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            paints << clock.elapsed();
        // Returning false passes the event on; true would swallow it and the surface would never
        // paint.
        return false;
    }

private:
    QElapsedTimer clock;
    // In rising order, because times are appended as they are read from a clock that never runs
    // backwards. longestGap depends on that order.
    QVector<qint64> paints;
};

} // namespace

class TestFileTransferWindow : public QObject
{
    Q_OBJECT

private:
    QString streams;
    // Shared by all tests and not emptied between them, so a test has to write the files it uses
    // itself.
    QTemporaryDir folder;
    std::unique_ptr<PeerProcess> phone;
    std::unique_ptr<MainWindow> window;

    // The window, and the simulated phone on the command channel (and the video channel when
    // it streams).
    bool startSession(const QString& stream = QString(), int cmdReadRate = 0)
    {
        // The order matters: the phone starts first because its ready message carries the port
        // numbers, and the window is on screen before any channel connects. Without a stream the
        // video channel stays unconnected. A read rate of 0 sets no limit.
        QStringList args {"--bind", "127.0.0.1", "--hex-limit", "64", "--no-video-events",
            "--cmd-read-rate", QString::number(cmdReadRate)};
        if (!stream.isEmpty())
            args << "--stream" << QDir(streams).filePath(stream);
        phone = std::make_unique<PeerProcess>(QStringLiteral("vxphone.py"), args);
        if (!phone->start())
            return false;
        window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        ServiceManager* registry = ServiceManager::getInstance();
        const QJsonObject ports = phone->ready();
        registry->getCmdService()->init(QHostAddress::LocalHost, ports.value("cmd_port").toInt());
        if (!stream.isEmpty()) {
            registry->getVideoService()->init(
                window.get(), QHostAddress::LocalHost, quint16(ports.value("video_port").toInt()));
        }
        // The phone reporting this message proves that the command channel carries data, so a test
        // can send at once. An empty object means it didn't come in time, and the session counts
        // as not started.
        return !phone
                    ->waitFor("cmd", kWaitMs,
                        [](const QJsonObject& e) {
                            return e.value("name").toString() == QLatin1String("PC_ENCODE_INIT");
                        })
                    .isEmpty();
    }

    // The body is given as hex digits, so "28" is the single byte 40.
    void sendTyped(int type, const char* bodyHex)
    {
        phone->send({{"cmd", "send_typed"}, {"channel", "cmd"}, {"type", type},
            {"body_hex", QLatin1String(bodyHex)}});
    }

private slots:
    void initTestCase()
    {
        vxtest::dropPlatformHints();
        // Windows come and go between tests; by default, closing the last one would ask the
        // application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        QString error;
        streams = vxtest::makeStreams(&error);
        QVERIFY2(!streams.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { vxtest::keepPlatformHints(); }

    void init()
    {
        Settings::applyIdentity();
        QSettings store;
        // Clearing has to come before the value is set, or it would wipe it. It also keeps
        // settings saved by one test from reaching the next.
        store.clear();
        store.setValue(Settings::Key::UseOpenGl, false);
    }

    void cleanup()
    {
        window.reset();
        // Objects handed to deleteLater() normally wait for the event loop. Delivering those
        // deletions now keeps a leftover dialog from being found by progressWindow() in the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        phone.reset();
    }

    void dragEnterTakesOnlyUrls_data()
    {
        QTest::addColumn<bool>("urls");
        QTest::newRow("a file") << true;
        QTest::newRow("text") << false;
    }

    void dragEnterTakesOnlyUrls()
    {
        QFETCH(bool, urls);
        window = std::make_unique<MainWindow>();
        QVERIFY(writeFile(folder.filePath("a.txt"), "a"));
        QMimeData mime;
        if (urls)
            mime.setUrls({QUrl::fromLocalFile(folder.filePath("a.txt"))});
        else
            mime.setText("a.txt");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        QCOMPARE(enter.isAccepted(), urls);
        if (urls)
            QCOMPARE(enter.dropAction(), Qt::CopyAction);

        // Dropped anyway (straight to the window: a refused drag brings no drop): only URLs are
        // passed on.
        QSignalSpy sent(window.get(), &MainWindow::emitSendFileInfo);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        window->dropEvent(&drop);
        QCOMPARE(sent.count(), urls ? 1 : 0);
    }

    // One file per drop, the first in the list; it reaches the phone whole.
    void dropSendsTheFirstFileToThePhone()
    {
        QVERIFY(startSession());
        const QByteArray first = content(1500000, 1);
        QVERIFY(writeFile(folder.filePath("first.bin"), first));
        QVERIFY(writeFile(folder.filePath("second.bin"), content(8, 2)));
        QVERIFY(writeFile(folder.filePath("third.bin"), content(8, 3)));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(folder.filePath("first.bin")),
            QUrl::fromLocalFile(folder.filePath("second.bin")),
            QUrl::fromLocalFile(folder.filePath("third.bin"))});
        QSignalSpy sent(window.get(), &MainWindow::emitSendFileInfo);
        // A drop goes where the drag entered and was taken.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &drop);
        // sendEvent returns only after the handler has run, so the count can be checked without
        // waiting.
        QCOMPARE(sent.count(), 1);
        QCOMPARE(sent.at(0).at(0).toString(), folder.filePath("first.bin"));

        const QJsonObject file = phone->waitFor("file_received", kWaitMs);
        QCOMPARE(file.value("file_name").toString(), QStringLiteral("first.bin"));
        QCOMPARE(file.value("sha256").toString(), sha256(first));
        // The sender's start opened the progress window; the phone's reports drive it on.
        FileDialog* dialog = progressWindow();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->textLabel()->text(), QStringLiteral("Transfer start"));
    }

    // The phone's progress reports and its refusal, over the command channel.
    void phoneProgressAndRefusal()
    {
        QVERIFY(startSession());
        FileDialog* dialog = progressWindow();
        QVERIFY(dialog);
        // Opens the progress window by hand, since no file is being sent here; the phone's reports
        // then have a visible window to update.
        window->updateTransferState(0, 0, QString());
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->loadingMovie() && dialog->loadingMovie()->state() == QMovie::Running);
        QCOMPARE(dialog->imageLabel()->movie(), dialog->loadingMovie());

        // Hex 28 is 40 percent. The report is this one byte and has no room for a file name, hence
        // the empty file label below.
        sendTyped(0x0800, "28");
        QTRY_COMPARE(dialog->progressBar()->value(), 40);
        QCOMPARE(dialog->textLabel()->text(), QStringLiteral("Transfering..."));
        QCOMPARE(dialog->fileLabel()->text(), QString());
        QVERIFY(dialog->isVisible());

        // Hex 64 is 100, which ends the transfer: the window hides but keeps its final value and
        // text.
        sendTyped(0x0800, "64");
        QTRY_VERIFY(dialog->isHidden());
        QCOMPARE(dialog->progressBar()->value(), 100);
        QCOMPARE(dialog->textLabel()->text(), QStringLiteral("Transfer done"));

        // Created only now, so that it is already polling when the refusal opens its box.
        BoxAnswerer answerer;
        phone->send({{"cmd", "send_reject"}});
        QTRY_COMPARE(answerer.asked,
            QStringList {"Storage not enough | Phone storage is not enough to recevied file."});
    }

    // The window as the states come, whichever side sends.
    void progressWindowFollowsTheStates()
    {
        window = std::make_unique<MainWindow>();
        FileDialog* dialog = progressWindow();
        QVERIFY(dialog);
        QVERIFY(dialog->isHidden());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Vexorin File Transfer"));
        QCOMPARE(dialog->size(), QSize(400, 250));

        window->updateTransferState(0, 0, QString());
        QVERIFY(dialog->isVisible());
        window->updateTransferState(1, 37, "photo.jpg");
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->progressBar()->value(), 37);
        QCOMPARE(dialog->textLabel()->text(), QStringLiteral("Transfering..."));
        QCOMPARE(dialog->fileLabel()->text(), QStringLiteral("photo.jpg"));
        window->updateTransferState(2, 99, QString());
        QVERIFY(dialog->isVisible());
        // State 2 keeps the window open at 99 while the folder is being chosen; only state 3 hides
        // it.
        QCOMPARE(dialog->textLabel()->text(), QStringLiteral("Select Folder to Save"));
        window->updateTransferState(3, 100, QString());
        QVERIFY(dialog->isHidden());
        QCOMPARE(dialog->textLabel()->text(), QStringLiteral("Transfer done"));
        // Each start brings one animation, replacing the last.
        window->updateTransferState(0, 0, QString());
        window->updateTransferState(0, 0, QString());
        // No event loop runs between the two starts, so an old animation merely scheduled for
        // deletion would still be counted here.
        QCOMPARE(dialog->findChildren<QMovie*>().size(), 1);
    }

    // A measurement: the longest time without a new picture while 50 MiB go to the phone during
    // a live stream of 30 pictures a second, to a phone that reads as fast as loopback goes and
    // to one that reads at a Wi-Fi-like rate. Printed; only a freeze fails it.
    void pictureGoesOnWhileALargeFileIsSent_data()
    {
        QTest::addColumn<int>("readRate");
        QTest::newRow("loopback") << 0;
        // 50 MiB are 52428800 bytes, so at this rate the transfer takes a little over 5 seconds.
        QTest::newRow("phone reading 10 MB/s") << 10000000;
    }

    void pictureGoesOnWhileALargeFileIsSent()
    {
        QFETCH(int, readRate);
        QVERIFY(startSession(QStringLiteral("bars-640x360.h264"), readRate));
        PaintClock clock(vxtest::displayLabel(window));
        // Thirty pictures are about one second of the stream, which keeps its start-up out of the
        // measurement. The baseline taken next is only printed, not checked.
        QTRY_VERIFY_WITH_TIMEOUT(clock.count() >= 30, kWaitMs);
        const qint64 baselineStart = clock.now();
        QTRY_VERIFY_WITH_TIMEOUT(clock.now() - baselineStart >= 2000, kWaitMs);
        const qint64 baselineGap = clock.longestGap(baselineStart, clock.now());

        const QByteArray bytes = content(50 * 1048576, 50);
        QVERIFY(writeFile(folder.filePath("large.bin"), bytes));
        // Taken after the file has been made and written, because that work blocks the GUI thread
        // and would otherwise count as a gap.
        const qint64 start = clock.now();
        // The GUI thread's longest stall, and the most the command socket ever held unsent.
        auto* tcp = ServiceManager::getInstance()->getCmdService()->findChild<QTcpSocket*>();
        QVERIFY(tcp);
        qint64 lastTick = clock.now();
        qint64 longestStall = 0;
        qint64 mostQueued = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            // Measures the time between two ticks, so an undisturbed run shows about 5 ms rather
            // than 0. Ticks at 100, 105 and 165 give a stall of 60. The queue is sampled at the
            // same moments, so a shorter peak in between can go unseen.
            longestStall = qMax(longestStall, clock.now() - lastTick);
            lastTick = clock.now();
            mostQueued = qMax(mostQueued, tcp->bytesToWrite());
        });
        sampler.start(5);
        // Emits the signal that a drop would raise, so the transfer starts without building drag
        // events.
        emit window->emitSendFileInfo(folder.filePath("large.bin"));
        const QJsonObject file = phone->waitFor("file_received", 120000);
        // Read before the hash comparison, so that hashing 50 MiB isn't counted in the transfer
        // time.
        const qint64 end = clock.now();
        QCOMPARE(file.value("sha256").toString(), sha256(bytes));

        const qint64 gap = clock.longestGap(start, end);
        const int frames = clock.countBetween(start, end);
        std::printf("50 MiB to the phone (%s) during a 30 fps stream: %lld ms, %d pictures "
                    "shown, longest gap %lld ms (%lld ms in the 2 s before); GUI thread stalled at "
                    "most %lld ms, at most %lld bytes waiting in the command socket\n",
            readRate > 0 ? qPrintable(QStringLiteral("read at %1 B/s").arg(readRate)) : "loopback",
            static_cast<long long>(end - start), frames, static_cast<long long>(gap),
            static_cast<long long>(baselineGap), static_cast<long long>(longestStall),
            static_cast<long long>(mostQueued));
        // The figures are printed before the limits are checked, so they can be read even when a
        // check fails.
        std::fflush(stdout);
        // One packet in flight: the file never piles up in memory.
        QVERIFY(mostQueued < 2 * 1048576);
        // At 30 pictures a second one is due about every 33 ms, so the limit of 1000 ms stands for
        // some 30 missed in a row.
        QVERIFY2(gap < 1000, "the picture froze while the file was sent");
    }
};

VX_TEST_MAIN(TestFileTransferWindow)
#include "tst_filetransfer_window.moc"
