/*
 * Checks the letterbox arithmetic and the frame intake of GLDisplayLabel without painting
 * anything. Scale cases run as a table against a static function, so they need no widget. The
 * frame cases feed planar YUV 4:2:0 bytes to a surface that is never shown, then read back its
 * stored bytes, size, rotation and buffer capacity. Refused frames are sent after a good one, so
 * the checks can tell a dropped frame from a half-applied one.
 */
#include "VxTest.h"
#include "session/GLDisplayLabel.h"

#include <vector>

// Without a window system's OpenGL (the offscreen platform): the parts that need no context.
class TestGLDisplayLabel : public QObject
{
    Q_OBJECT

private slots:
    void letterboxScale_data()
    {
        QTest::addColumn<uint>("videoWidth");
        QTest::addColumn<uint>("videoHeight");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");

        // The video ratio is 1080 / 2340 = 0.461538 and the window's is 1, so the picture fills
        // the height and x shrinks to 0.461538.
        QTest::newRow("portrait video, square window: bars left and right")
            << 1080u << 2340u << 500 << 500 << 0.461538f << 1.0f;
        QTest::newRow("landscape video, square window: bars above and below")
            << 1920u << 1080u << 1000 << 1000 << 1.0f << 0.5625f;
        QTest::newRow("same ratio") << 720u << 1280u << 360 << 640 << 1.0f << 1.0f;
        // The ratios are 1.009 and 1, a difference of 0.009, so both scales stay 1 and no thin
        // bars appear.
        QTest::newRow("within 0.01: stretched") << 1000u << 1000u << 1009 << 1000 << 1.0f << 1.0f;
        QTest::newRow("just over 0.01, wider window")
            << 1000u << 1000u << 1012 << 1000 << 0.988142f << 1.0f;
        // Here the window ratio is 1000 / 1012 = 0.988142, about 0.0119 away from 1, so y shrinks
        // to that ratio.
        QTest::newRow("just over 0.01, taller window")
            << 1000u << 1000u << 1000 << 1012 << 1.0f << 0.988142f;
        // A zero side gives no usable ratio; both scales must come out as 1.
        QTest::newRow("no window size yet") << 1080u << 2340u << 0 << 0 << 1.0f << 1.0f;
        QTest::newRow("no video yet") << 0u << 0u << 500 << 500 << 1.0f << 1.0f;
    }

    void letterboxScale()
    {
        QFETCH(uint, videoWidth);
        QFETCH(uint, videoHeight);
        QFETCH(int, windowWidth);
        QFETCH(int, windowHeight);
        QFETCH(float, x);
        QFETCH(float, y);
        const auto scale
            = GLDisplayLabel::letterboxScale(videoWidth, videoHeight, windowWidth, windowHeight);
        QVERIFY2(qAbs(scale.x - x) < 1e-5f, qPrintable(QString::number(double(scale.x))));
        QVERIFY2(qAbs(scale.y - y) < 1e-5f, qPrintable(QString::number(double(scale.y))));
    }

    void hiddenSurfaceKeepsItsOwnCopyOfEachFrame()
    {
        // Built and fed while hidden, as the window does before the first frame shows it; the
        // test runner fails on any Qt warning this prints.
        GLDisplayLabel surface;
        QVERIFY(!surface.isGeometryChanged());
        QVERIFY(surface.lastFrame().isEmpty());

        // 4 x 2: eight luma bytes, then two bytes each of U and V.
        QByteArray frame = vxtest::fromHex("10 11 12 13 14 15 16 17 80 81 90 91");
        surface.updateYuvImage(reinterpret_cast<uchar*>(frame.data()), 4, 2, 90);
        // Wiping the caller's bytes before the comparison would expose a surface that only kept
        // the pointer.
        frame.fill('\0');
        QCOMPARE(vxtest::toHex(surface.lastFrame()),
            QStringLiteral("10 11 12 13 14 15 16 17 80 81 90 91"));
        QCOMPARE(surface.videoSize(), QSize(4, 2));
        QCOMPARE(surface.frameRotation(), 90);
        QCOMPARE(surface.bufferCapacity(), 12u);
        QVERIFY(surface.isGeometryChanged());

        // A smaller frame reuses the buffer; only its own bytes count.
        QByteArray small = vxtest::fromHex("20 21 22 23 a0 b0");
        // The rotation is left out here and must read back as 0, not as the 90 of the previous
        // frame. The frame takes 4 + 1 + 1 = 6 bytes of the 12 held.
        surface.updateYuvImage(reinterpret_cast<uchar*>(small.data()), 2, 2);
        QCOMPARE(vxtest::toHex(surface.lastFrame()), QStringLiteral("20 21 22 23 a0 b0"));
        QCOMPARE(surface.bufferCapacity(), 12u);
        QCOMPARE(surface.frameRotation(), 0);

        // A larger one grows it to exactly its size.
        std::vector<uchar> large(8 * 4 * 3 / 2, 0x33);
        surface.updateYuvImage(large.data(), 8, 4, 0);
        QCOMPARE(surface.bufferCapacity(), 48u);
        QCOMPARE(surface.lastFrame(), QByteArray(48, '\x33'));
    }

    void badFramesAreDropped_data()
    {
        QTest::addColumn<bool>("nullData");
        QTest::addColumn<uint>("width");
        QTest::addColumn<uint>("height");
        QTest::newRow("no data") << true << 4u << 2u;
        QTest::newRow("zero width") << false << 0u << 2u;
        QTest::newRow("zero height") << false << 4u << 0u;
        QTest::newRow("too wide") << false << GLDisplayLabel::kMaxFrameSide + 1 << 2u;
        // In 32-bit arithmetic 2 x 0xffffffff wraps to 0xfffffffe, so a byte count worked out from
        // this height cannot be relied on.
        QTest::newRow("too high") << false << 2u << 0xffffffffu;
    }

    void badFramesAreDropped()
    {
        QFETCH(bool, nullData);
        QFETCH(uint, width);
        QFETCH(uint, height);
        GLDisplayLabel surface;
        QByteArray frame = vxtest::fromHex("01 02 03 04 05 06");
        surface.updateYuvImage(reinterpret_cast<uchar*>(frame.data()), 2, 2);

        QByteArray other(64, '\x7f');
        // The expected warning has to be registered before the call that prints it; the test also
        // fails if it never comes.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(
                QStringLiteral("updateYuvImage: frame %1 x %2 dropped").arg(width).arg(height)));
        surface.updateYuvImage(
            nullData ? nullptr : reinterpret_cast<uchar*>(other.data()), width, height, 180);
        // Bytes, size and rotation must all still be the first frame's; the refused call brought
        // 0x7f bytes and a rotation of 180.
        QCOMPARE(vxtest::toHex(surface.lastFrame()), QStringLiteral("01 02 03 04 05 06"));
        QCOMPARE(surface.videoSize(), QSize(2, 2));
        QCOMPARE(surface.frameRotation(), 0);
    }
};

VX_TEST_MAIN(TestGLDisplayLabel)
#include "tst_gldisplaylabel.moc"
