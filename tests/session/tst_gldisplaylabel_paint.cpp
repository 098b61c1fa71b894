#include "SurfaceInput.h"
#include "VxTest.h"
#include "session/GLDisplayLabel.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <algorithm>
#include <memory>
#include <vector>

namespace {
// With VX_GL_ES set (and Qt's EGL integration on X), every surface gets an OpenGL ES context
// (asked for as 2.0; Mesa gives its newest unless told otherwise): the same checks then run the
// shaders and the uploads the way a GL ES device does.
const bool kGlEs = [] {
    if (!qEnvironmentVariableIsSet("VX_GL_ES"))
        return false;
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(2, 0);
    QSurfaceFormat::setDefaultFormat(format);
    return true;
}();

// Opens the protected resize step to the test, which calls it with the context current.
class Surface : public GLDisplayLabel
{
public:
    using GLDisplayLabel::GLDisplayLabel;
    using GLDisplayLabel::resizeGL;
};

std::vector<uchar> blankFrame(uint width, uint height)
{
    return std::vector<uchar>(width * height * 3 / 2, 0x10);
}

bool near(float a, float b)
{
    return qAbs(a - b) < 1e-4f;
}

// Limited-range BT.601 samples of the test colours.
struct Yuv
{
    uchar y, u, v;
};
constexpr Yuv kRed {81, 90, 240};
constexpr Yuv kBlue {41, 240, 110};
constexpr Yuv kWhite {235, 128, 128};
constexpr Yuv kBlack {16, 128, 128};

enum class Pattern { Red, TopWhiteBottomBlack, LeftRedRightBlue };

// A YUV 4:2:0 frame laid out as the decoder hands it over (chroma ceil(w/2) x ceil(h/2)).
std::vector<uchar> patternFrame(Pattern pattern, int width, int height)
{
    const auto colourAt = [&](int x, int y) {
        switch (pattern) {
        case Pattern::TopWhiteBottomBlack:
            return y < height / 2 ? kWhite : kBlack;
        case Pattern::LeftRedRightBlue:
            return x < width / 2 ? kRed : kBlue;
        case Pattern::Red:
            break;
        }
        return kRed;
    };
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    std::vector<uchar> frame(size_t(width * height + 2 * cw * ch));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[size_t(y * width + x)] = colourAt(x, y).y;
    uchar* u = frame.data() + width * height;
    uchar* v = u + cw * ch;
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            const Yuv c = colourAt(2 * x, 2 * y);
            u[y * cw + x] = c.u;
            v[y * cw + x] = c.v;
        }
    }
    return frame;
}

// The same picture as the decoder hands it over: each plane's rows followed by padding, filled
// with a value that shows up bright green if a row is read from the wrong place.
YuvFrame paddedFrame(const std::vector<uchar>& packed, uint width, uint height)
{
    const int pad = 13;
    const uint widths[3] = {width, YuvFrame::chromaWidth(width), YuvFrame::chromaWidth(width)};
    const uint heights[3]
        = {height, YuvFrame::chromaHeight(height), YuvFrame::chromaHeight(height)};
    size_t bytes = 0;
    for (int i = 0; i < 3; ++i)
        bytes += (widths[i] + pad) * heights[i];
    auto store = std::make_shared<std::vector<uchar>>(bytes, uchar(0));
    const uchar* planes[3] = {};
    int strides[3] = {};
    const uchar* in = packed.data();
    uchar* out = store->data();
    for (int i = 0; i < 3; ++i) {
        planes[i] = out;
        strides[i] = int(widths[i]) + pad;
        for (uint row = 0; row < heights[i]; ++row) {
            std::copy(in, in + widths[i], out);
            in += widths[i];
            out += strides[i];
        }
    }
    return YuvFrame::wrap(store, width, height, planes, strides);
}

// What the last paint left in the widget's framebuffer, read without painting again.
QColor presentedPixel(GLDisplayLabel& surface, QPoint pos)
{
    surface.makeCurrent();
    QOpenGLFunctions* gl = surface.context()->functions();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, surface.defaultFramebufferObject());
    uchar px[4] = {};
    gl->glReadPixels(pos.x(), surface.height() - 1 - pos.y(), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    surface.doneCurrent();
    return QColor(px[0], px[1], px[2]);
}

bool sameColour(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 10 && qAbs(a.green() - b.green()) <= 10
        && qAbs(a.blue() - b.blue()) <= 10;
}

// A point given as fractions of the widget, with the colour expected there.
struct Probe
{
    double fx, fy;
    QColor colour;
};
using Probes = QVector<Probe>;
} // namespace

Q_DECLARE_METATYPE(Pattern)
Q_DECLARE_METATYPE(Probes)

// On a real (software) OpenGL context under a private X display: what painting does.
class TestGLDisplayLabelPaint : public QObject
{
    Q_OBJECT

private slots:
    void contextIsTheKindAskedFor()
    {
        GLDisplayLabel surface;
        surface.resize(64, 64);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QTRY_VERIFY(surface.isValid());
        const QSurfaceFormat format = surface.context()->format();
        qInfo("context: %s %d.%d", surface.context()->isOpenGLES() ? "OpenGL ES" : "OpenGL",
            format.majorVersion(), format.minorVersion());
        QCOMPARE(surface.context()->isOpenGLES(), kGlEs);
        // VX_GL_ES=2: a context of the plainest kind, without the unpack row length.
        if (qgetenv("VX_GL_ES") == "2") {
            QCOMPARE(format.majorVersion(), 2);
            QVERIFY(!surface.context()->hasExtension("GL_EXT_unpack_subimage"));
        }
    }

    void paintRecomputesTheLetterboxOnlyAfterAChange()
    {
        Surface surface;
        surface.resize(500, 500);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QTRY_COMPARE(surface.windowSize(), QSize(500, 500));
        // No frame yet: nothing is drawn and the pending change waits.
        QVERIFY(surface.isGeometryChanged());

        QSignalSpy swapped(&surface, &QOpenGLWidget::frameSwapped);
        auto portrait = blankFrame(1080, 2340);
        surface.updateYuvImage(portrait.data(), 1080, 2340, 0);
        QVERIFY(swapped.wait(5000));
        QVERIFY(!surface.isGeometryChanged());
        QVERIFY(near(surface.quadScale().x, 0.461538f));
        QVERIFY(near(surface.quadScale().y, 1.0f));

        // Same size and rotation: no change, no new buffer.
        const uint capacity = surface.bufferCapacity();
        surface.updateYuvImage(portrait.data(), 1080, 2340, 0);
        QVERIFY(!surface.isGeometryChanged());
        QCOMPARE(surface.bufferCapacity(), capacity);

        // A new rotation is a change, though it leaves the quad as it is.
        surface.updateYuvImage(portrait.data(), 1080, 2340, 90);
        QVERIFY(surface.isGeometryChanged());
        QTRY_VERIFY(!surface.isGeometryChanged());
        QVERIFY(near(surface.quadScale().x, 0.461538f));

        // A landscape stream in a larger square window: bars above and below.
        surface.resize(1000, 1000);
        QTRY_COMPARE(surface.windowSize(), QSize(1000, 1000));
        auto landscape = blankFrame(1920, 1080);
        surface.updateYuvImage(landscape.data(), 1920, 1080, 90);
        QTRY_VERIFY(!surface.isGeometryChanged());
        QVERIFY(near(surface.quadScale().x, 1.0f));
        QVERIFY(near(surface.quadScale().y, 0.5625f));
    }

    void picture_data()
    {
        QTest::addColumn<Pattern>("pattern");
        QTest::addColumn<QSize>("video");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<Probes>("probes");
        QTest::addColumn<bool>("padded");
        const QColor red(255, 0, 0), blue(0, 0, 255), white(255, 255, 255), black(0, 0, 0);

        QTest::newRow("a red frame is red") << Pattern::Red << QSize(64, 64) << QSize(200, 200)
                                            << Probes {{0.5, 0.5, red}, {0.05, 0.95, red}} << false;
        // 100 x 200 in 400 x 200: x scale 0.25, the picture spans the middle 100 columns.
        QTest::newRow("bars left and right are black")
            << Pattern::Red << QSize(100, 200) << QSize(400, 200)
            << Probes {{0.5, 0.5, red}, {0.05, 0.5, black}, {0.95, 0.5, black}, {0.30, 0.5, black},
                   {0.45, 0.1, red}}
            << false;
        QTest::newRow("bars above and below are black")
            << Pattern::Red << QSize(320, 160) << QSize(200, 200)
            << Probes {{0.5, 0.5, red}, {0.5, 0.05, black}, {0.5, 0.95, black}} << false;
        QTest::newRow("top is top")
            << Pattern::TopWhiteBottomBlack << QSize(64, 64) << QSize(200, 200)
            << Probes {{0.5, 0.1, white}, {0.5, 0.9, black}} << false;
        // Chroma rows of 161 bytes: read with a row alignment of 4 they drift three bytes a row
        // and the bottom rows take the other half's colour.
        QTest::newRow("odd chroma width, landscape: not skewed")
            << Pattern::LeftRedRightBlue << QSize(322, 180) << QSize(644, 360)
            << Probes {{0.25, 0.05, red}, {0.25, 0.95, red}, {0.75, 0.05, blue}, {0.75, 0.95, blue},
                   {0.25, 0.5, red}, {0.75, 0.5, blue}}
            << false;
        QTest::newRow("odd width")
            << Pattern::LeftRedRightBlue << QSize(321, 181) << QSize(321, 181)
            << Probes {{0.2, 0.05, red}, {0.2, 0.95, red}, {0.8, 0.05, blue}, {0.8, 0.95, blue}}
            << false;
        // As the decoder hands pictures over: rows with padding after them.
        QTest::newRow("decoder picture with padded rows")
            << Pattern::LeftRedRightBlue << QSize(322, 180) << QSize(644, 360)
            << Probes {{0.25, 0.05, red}, {0.25, 0.95, red}, {0.75, 0.05, blue}, {0.75, 0.95, blue},
                   {0.02, 0.5, red}, {0.98, 0.5, blue}}
            << true;
        QTest::newRow("decoder picture with padded rows, odd sizes")
            << Pattern::TopWhiteBottomBlack << QSize(321, 181) << QSize(321, 181)
            << Probes {{0.02, 0.1, white}, {0.98, 0.1, white}, {0.02, 0.9, black},
                   {0.98, 0.9, black}}
            << true;
    }

    void picture()
    {
        QFETCH(Pattern, pattern);
        QFETCH(QSize, video);
        QFETCH(QSize, window);
        QFETCH(Probes, probes);
        QFETCH(bool, padded);

        GLDisplayLabel surface;
        surface.resize(window);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QTRY_COMPARE(surface.windowSize(), window);
        QSignalSpy swapped(&surface, &QOpenGLWidget::frameSwapped);
        auto frame = patternFrame(pattern, video.width(), video.height());
        if (padded) {
            const YuvFrame picture = paddedFrame(frame, uint(video.width()), uint(video.height()));
            QVERIFY(!picture.isNull());
            QCOMPARE(picture.packed(),
                QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size())));
            // The surface keeps the picture by reference: the caller's copy may go at once.
            surface.updateYuvImage(picture, 0);
        } else {
            surface.updateYuvImage(frame.data(), uint(video.width()), uint(video.height()), 0);
        }
        QVERIFY(swapped.wait(5000));

        for (const Probe& probe : probes) {
            const QPoint pos(int(probe.fx * window.width()), int(probe.fy * window.height()));
            const QColor seen = presentedPixel(surface, pos);
            QVERIFY2(sameColour(seen, probe.colour),
                qPrintable(QStringLiteral("at %1,%2: %3, expected %4")
                               .arg(pos.x())
                               .arg(pos.y())
                               .arg(seen.name(), probe.colour.name())));
        }
    }

    void resizeShowsAtOnceWithoutANewFrame()
    {
        GLDisplayLabel surface;
        surface.resize(400, 200);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QSignalSpy swapped(&surface, &QOpenGLWidget::frameSwapped);
        auto frame = patternFrame(Pattern::Red, 100, 200);
        surface.updateYuvImage(frame.data(), 100, 200, 0);
        QVERIFY(swapped.wait(5000));
        QCOMPARE(presentedPixel(surface, QPoint(120, 100)), QColor(Qt::black));

        // Square now: x scale 0.5, columns 50 to 149. The old scale would leave column 60 black.
        swapped.clear();
        surface.resize(200, 200);
        QVERIFY(swapped.wait(5000));
        QVERIFY(sameColour(presentedPixel(surface, QPoint(60, 100)), QColor(255, 0, 0)));
        QCOMPARE(presentedPixel(surface, QPoint(20, 100)), QColor(Qt::black));
    }

    void newPictureShapeLeavesNoStalePixelsInTheBars()
    {
        GLDisplayLabel surface;
        surface.resize(200, 200);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QSignalSpy swapped(&surface, &QOpenGLWidget::frameSwapped);
        auto square = patternFrame(Pattern::Red, 100, 100);
        surface.updateYuvImage(square.data(), 100, 100, 0);
        QVERIFY(swapped.wait(5000));
        QVERIFY(sameColour(presentedPixel(surface, QPoint(20, 100)), QColor(255, 0, 0)));

        // Portrait now: the first paint still uses the square's scale, the next the new one.
        auto portrait = patternFrame(Pattern::Red, 100, 200);
        surface.updateYuvImage(portrait.data(), 100, 200, 0);
        QTRY_VERIFY(!surface.isGeometryChanged());
        swapped.clear();
        surface.update();
        QVERIFY(swapped.wait(5000));
        QCOMPARE(presentedPixel(surface, QPoint(20, 100)), QColor(Qt::black));
        QVERIFY(sameColour(presentedPixel(surface, QPoint(100, 100)), QColor(255, 0, 0)));
    }

    void zeroHeightCountsAsOne()
    {
        Surface surface;
        surface.resize(300, 200);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QTRY_COMPARE(surface.windowSize(), QSize(300, 200));
        surface.makeCurrent();
        surface.resizeGL(300, 0);
        surface.doneCurrent();
        QCOMPARE(surface.windowSize(), QSize(300, 1));
        QVERIFY(surface.isGeometryChanged());
    }

    void mouseAndWheelBecomeSignalsAndStayOffTheParent()
    {
        surfaceinput::ParentProbe parent;
        parent.resize(300, 300);
        auto* surface = new GLDisplayLabel(&parent);
        surface->setGeometry(20, 30, 200, 100);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QStringList* lines = surfaceinput::record(surface);

        surfaceinput::drag(surface, QPoint(10, 12), QPoint(50, 60));
        QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(33, 44));
        surfaceinput::sendWheel(surface, QPoint(70, 80), 240);

        const QString left = QString::number(int(Qt::LeftButton));
        QCOMPARE(lines->mid(0, 3),
            QStringList(
                {"press " + left + " 10,12", "move 0 50,60", "release " + left + " 50,60"}));
        QVERIFY(lines->contains("double " + left + " 33,44"));
        QCOMPARE(lines->last(), QStringLiteral("wheel 240 70,80"));
        QCOMPARE(parent.events, 0);
    }
};

VX_TEST_MAIN(TestGLDisplayLabelPaint)
#include "tst_gldisplaylabel_paint.moc"
