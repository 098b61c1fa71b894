#include "GLDisplayLabel.h"
#include "SurfaceInput.h"
#include "VxTest.h"

#include <vector>

namespace {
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
} // namespace

// On a real (software) OpenGL context under a private X display: what painting does.
class TestGLDisplayLabelPaint : public QObject
{
    Q_OBJECT

private slots:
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
