/*
 * Drives a real MainWindow through its slots with made-up frames and images, then checks which
 * widgets show, how the picture is scaled and how the window resizes itself. Each test begins with
 * start(), which wipes the stored settings and builds a new window, and cleanup() destroys that
 * window afterwards. The services are reached through ServiceManager, so a test can set the
 * stream's state directly and see the window react. Tests of the stream size keep one order:
 * setSourceSize(), updateVideoRes(), then a frame, because the new size stays pending until a
 * frame arrives.
 */
#include "VxTest.h"
#include "WindowParts.h"
#include "core/Settings.h"
#include "main/MainWindow.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"
#include "session/DisplayLabel.h"
#include "session/GLDisplayLabel.h"
#include "session/TextLabel.h"
#include "session/TouchService.h"
#include "session/VideoService.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <vector>

namespace {

VideoService* video()
{
    return ServiceManager::getInstance()->getVideoService();
}

// A solid red YUV 4:2:0 frame (limited-range BT.601).
std::vector<uchar> redFrame(int width, int height)
{
    // Chroma is halved both ways and rounded up, so odd sizes keep their last column and row. A
    // 64x48 frame has 3072 luma bytes and 32 * 24 = 768 bytes in each chroma plane, 4608 in all.
    const int chroma = ((width + 1) / 2) * ((height + 1) / 2);
    std::vector<uchar> frame(size_t(width * height), 81);
    // U goes before V. Swapping these two planes would turn the picture blue and fail the colour
    // check in screenshotIsSavedAsPng().
    frame.insert(frame.end(), size_t(chroma), 90);
    frame.insert(frame.end(), size_t(chroma), 240);
    return frame;
}

} // namespace

// The window in session on the board road (no phone behind it), inside its own network
// namespace and on a private X display.
class TestMainWindowDisplay : public QObject
{
    Q_OBJECT

private:
    // Owns the window under test. Pointers from start() and child() are valid until cleanup()
    // resets it.
    std::unique_ptr<MainWindow> window;

    MainWindow* start(bool openGl = true)
    {
        // A default-constructed QSettings finds its store by the application's organisation and
        // name, so the identity has to be applied first.
        Settings::applyIdentity();
        QSettings store;
        store.clear();
        // Stored before the window is constructed, because the choice decides whether the window
        // has an OpenGL label at all.
        store.setValue(Settings::Key::UseOpenGl, openGl);
        store.sync();
        window = std::make_unique<MainWindow>();
        window->show();
        // QVERIFY expands to a bare return and can't be used in a function with a result, so
        // failure is passed on as nullptr and the caller checks it with QVERIFY(w).
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        window->sessionController()->initService(false);
        return window.get();
    }

    // Searches all descendants by object name and gives null if the name or the type T doesn't
    // match.
    template<typename T = QWidget>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // The buffer dies when this returns, so the slot must have used or copied the bytes by then. A
    // test that compares the bytes later keeps its own frame instead.
    void feedRed(int width, int height)
    {
        auto frame = redFrame(width, height);
        window->updateYuvSlot(frame.data(), uint(width), uint(height));
    }

    QSize videoSize() const
    {
        int w = 0, h = 0;
        video()->getVideoSize(&w, &h);
        return QSize(w, h);
    }

private slots:
    // Windows come and go between tests; without this, closing the last one could ask the
    // application to quit while later tests still need their event loops.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void cleanup()
    {
        window.reset();
        // Objects released with deleteLater() normally wait for an event loop. Delivering their
        // deletion here keeps them from living on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void firstYuvFrameShowsTheOpenGlSurface()
    {
        MainWindow* w = start();
        QVERIFY(w);
        // The baseline for the same check below: it is the first frame that enables the button.
        QVERIFY(!child<QToolButton>("screenCapButton")->isEnabled());
        auto frame = redFrame(64, 48);
        w->updateYuvSlot(frame.data(), 64, 48);
        QVERIFY(vxtest::titleLabel(w)->isHidden());
        QVERIFY(vxtest::animateLabel(w)->isHidden());
        QVERIFY(child<QToolButton>("screenCapButton")->isEnabled());
        QVERIFY(vxtest::inputBar(w)->isVisible());
        QVERIFY(vxtest::displayLabel(w)->isHidden());
        QVERIFY(vxtest::glDisplayLabel(w)->isVisible());
        // The surface keeps the three planes as one block without row padding, so the 4608 bytes
        // must match exactly.
        QCOMPARE(vxtest::glDisplayLabel(w)->lastFrame(),
            QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size())));
    }

    void framesBehindTheQrCodeAreDropped()
    {
        MainWindow* w = start();
        QVERIFY(w);
        w->setQrCodeDispaly(true);
        feedRed(64, 48);
        // The frame still counts as the start of video and enables the button, though the surface
        // neither appears nor stores the frame.
        QVERIFY(child<QToolButton>("screenCapButton")->isEnabled());
        QVERIFY(vxtest::glDisplayLabel(w)->isHidden());
        QVERIFY(vxtest::glDisplayLabel(w)->lastFrame().isEmpty());
    }

    void labelShowsImagesNoLargerThanItself()
    {
        MainWindow* w = start(false);
        QVERIFY(w);
        QVERIFY(!vxtest::glDisplayLabel(w));
        // In the decoder's format, the label shows the very picture.
        QImage small(10, 20, QImage::Format_RGB32);
        small.fill(Qt::red);
        // One odd pixel off the centre lines makes the comparison notice a flipped or shifted
        // picture, which a plain red image would hide.
        small.setPixel(3, 4, qRgb(10, 200, 30));
        w->updateImageSlot(small);
        QCOMPARE(vxtest::displayLabel(w)->pixmap(Qt::ReturnByValue).toImage(), small);
        QVERIFY(vxtest::titleLabel(w)->isHidden());
        QVERIFY(vxtest::inputBar(w)->isVisible());

        // The input bar that came with the first picture takes its room first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QSize label = vxtest::displayLabel(w)->size();
        // Height is the tighter side here: a 400x600 label gets an 800x2400 image, which has to
        // shrink by four to 200x600. The format also differs from the RGB32 used above.
        QImage large(label.width() * 2, label.height() * 4, QImage::Format_RGBA8888);
        large.fill(Qt::red);
        w->updateImageSlot(large);
        const QSize shown = vxtest::displayLabel(w)->pixmap(Qt::ReturnByValue).size();
        // Scaled down to fit, with the image's shape.
        QVERIFY(shown.width() <= label.width() && shown.height() <= label.height());
        // At least one side must fill the label, which rules out shrinking more than needed. The
        // ratio below has a tolerance because sizes are whole pixels.
        QVERIFY(shown.width() == label.width() || shown.height() == label.height());
        QVERIFY(
            qAbs(double(shown.width()) / shown.height() - double(large.width()) / large.height())
            < 0.01);
    }

    void rotationFollowsThePhone()
    {
        MainWindow* w = start();
        QVERIFY(w);
        // The video thread has no phone to talk to, so the state moves only by these calls.
        video()->resetDecoder();
        // Taken before any rotation, as the reference for the swapped and restored sizes below.
        const QPair<int, int> display = video()->getDisplaySize();

        w->rotateSlot(1);
        QCOMPARE(w->orientation(), 1);
        QCOMPARE(video()->getVideoRotation(), 1);
        QCOMPARE(video()->getDisplaySize(), qMakePair(display.second, display.first));
        QVERIFY(video()->isResetting()); // encoder and decoder restarted for the new shape

        // Clears the resetting state left by the first rotation; otherwise the check after the
        // repeated call would see the old restart.
        video()->resetDecoder();
        w->rotateSlot(1); // the same rotation again: no restart
        QVERIFY(!video()->isResetting());

        // Rotation 2 has the unrotated shape, so the orientation returns to 0 and the display size
        // to its first value, while the video rotation stays 2 and a restart is still needed.
        w->rotateSlot(2);
        QCOMPARE(w->orientation(), 0);
        QCOMPARE(video()->getVideoRotation(), 2);
        QCOMPARE(video()->getDisplaySize(), display);
        QVERIFY(video()->isResetting());
    }

    void newStreamSizeFitsWindowAndTouchArea()
    {
        MainWindow* w = start();
        QVERIFY(w);
        GLDisplayLabel* surface = vxtest::glDisplayLabel(w);
        video()->setSourceSize(1920, 1080);
        w->updateVideoRes();
        QVERIFY(w->isReconfigPending());
        // The frame ends the pending state. Its own 4:3 shape must not matter: the checks below
        // expect 1920:1080 from the source size.
        feedRed(64, 48);
        QVERIFY(!w->isReconfigPending());

        // The decoder's pictures take the stream's shape inside the surface, and touches map to
        // the picture's rectangle, centred on the surface.
        const QSize picture = videoSize();
        // Whole pixels make the ratio inexact: 640x359 gives 1.783 instead of 1.778, well within
        // 0.02.
        QVERIFY(qAbs(double(picture.width()) / picture.height() - 1920.0 / 1080.0) < 0.02);
        const QRect touch = ServiceManager::getInstance()->getTouchService()->monitorGeometry();
        QCOMPARE(touch.size(), picture);
        // QRect::center() rounds down from inclusive edges: a width of 100 starting at 0 has its
        // centre at 49, not 50. Hence the tolerance of one pixel.
        QVERIFY(qAbs(touch.center().x() - surface->width() / 2) <= 1);
        QVERIFY(qAbs(touch.center().y() - surface->height() / 2) <= 1);

        // The window then shrinks or grows until the surface is exactly the picture.
        QTRY_COMPARE_WITH_TIMEOUT(surface->size(), videoSize(), 3000);
        QTRY_VERIFY(!w->resizeTimer()->isActive());
        QVERIFY(qAbs(double(surface->width()) / surface->height() - 1920.0 / 1080.0) < 0.02);
    }

    void resizeIsSettled300msAfterItsLastEvent()
    {
        MainWindow* w = start();
        QVERIFY(w);
        video()->setSourceSize(1920, 1080);
        w->updateVideoRes();
        feedRed(64, 48);
        // The window's own fitting has to be over first, so that the timeout caught below belongs
        // to the resize made by this test.
        QTRY_VERIFY_WITH_TIMEOUT(!w->resizeTimer()->isActive(), 3000);

        QSignalSpy settled(w->resizeTimer(), &QTimer::timeout);
        QElapsedTimer clock;
        clock.start();
        w->resize(w->width() + 120, w->height() + 40);
        QVERIFY(w->resizeTimer()->isActive());
        QCOMPARE(w->resizeTimer()->interval(), 300);
        QVERIFY(settled.wait(3000));
        // Qt's timers may fire slightly early, so 10 ms of slack is left below the 300 ms
        // interval.
        QVERIFY2(clock.elapsed() >= 290, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(vxtest::glDisplayLabel(w)->size(), videoSize(), 3000);
    }

    void maximisedWindowKeepsItsSize()
    {
        MainWindow* w = start();
        QVERIFY(w);
        video()->setSourceSize(1080, 2340);
        w->updateVideoRes();
        feedRed(64, 48);
        // Created before the state changes, because the test recognises both transitions by their
        // log messages.
        vxtest::MessageWatch watch;
        w->setWindowState(Qt::WindowMaximized);
        QVERIFY(watch.seen("it is WindowMaximized"));
        // Portrait: the input bar is as wide as the picture.
        QCOMPARE(vxtest::inputBar(w)->minimumWidth(), videoSize().width());

        w->setWindowState(Qt::WindowNoState);
        // Restoring fits the window to the picture at once.
        QVERIFY(watch.messages().filter(QRegularExpression("^diff: -?\\d+, -?\\d+$")).size() >= 1);
        // The minimum has to be lifted again, or the bar would go on holding the window at least
        // that wide.
        QCOMPARE(vxtest::inputBar(w)->minimumWidth(), 0);
    }

    void screenshotIsSavedAsPng()
    {
        MainWindow* w = start();
        QVERIFY(w);
        feedRed(64, 64);
        QVERIFY(QTest::qWaitForWindowExposed(vxtest::glDisplayLabel(w)));
        // The dialog starts in the current directory with the proposed name.
        const QString folder = qEnvironmentVariable("VX_TEST_TMP");
        QVERIFY(QDir::setCurrent(folder));

        QString title;
        QString proposed;
        // Polls every 20 ms until the dialog is on screen, then reads its texts and accepts it. It
        // is a std::function because the lambda has to name itself to be scheduled again, and it
        // captures locals by reference, so it must finish before this test returns.
        std::function<void()> answer = [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) {
                QTimer::singleShot(20, answer);
                return;
            }
            title = dialog->windowTitle();
            proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            // Called by name because accept() is protected in QFileDialog.
            QMetaObject::invokeMethod(dialog, "accept");
        };
        // Scheduled before triggerScreenCap(), which doesn't return until the modal dialog is
        // answered.
        QTimer::singleShot(20, answer);
        const QDateTime before = QDateTime::currentDateTime();
        w->triggerScreenCap();
        const QDateTime after = QDateTime::currentDateTime();

        QCOMPARE(title, QStringLiteral("Save ScreenShot"));
        // The clock may tick while the dialog is open, so the name is checked against a range. The
        // timestamp has a fixed width with the largest unit first, so string order is time order.
        const QString earliest = "ScreenShot_" + before.toString("yyyyMMdd-hhmmss") + ".png";
        const QString latest = "ScreenShot_" + after.toString("yyyyMMdd-hhmmss") + ".png";
        QVERIFY2(proposed >= earliest && proposed <= latest, qPrintable(proposed));

        QImageReader reader(folder + "/" + proposed);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage shot = reader.read();
        // The picture is saved at the size of the surface, not at the frame's 64x64.
        QCOMPARE(shot.size(), vxtest::glDisplayLabel(w)->size());
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        // 81, 90, 240 converts to about 254, 0, 0; the margins absorb rounding in the conversion.
        QVERIFY2(centre.red() > 240 && centre.green() < 15 && centre.blue() < 15,
            qPrintable(centre.name()));
    }
};

VX_TEST_MAIN(TestMainWindowDisplay)
#include "tst_mainwindowdisplay.moc"
