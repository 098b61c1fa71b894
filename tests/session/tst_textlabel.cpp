/*
 * Checks that TextLabel::fitGeometry() keeps the size of the rectangle it is given and moves its
 * origin by a fraction of that size. A table of cases covers the arithmetic, and a second test
 * covers the log messages.
 */
#include "VxTest.h"
#include "session/TextLabel.h"

class TestTextLabel : public QObject
{
    Q_OBJECT

private slots:
    void fitGeometry_data()
    {
        QTest::addColumn<double>("xFactor");
        QTest::addColumn<double>("yFactor");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("title overlay")
            << 0.0 << 0.4 << QRect(10, 20, 300, 600) << QRect(10, 260, 300, 600);
        // 999 * 0.3 is 299.7 and must become 299; rounding to nearest would give 300.
        QTest::newRow("animation overlay, truncated")
            << 0.0 << 0.3 << QRect(0, 0, 500, 999) << QRect(0, 299, 500, 999);
        // x is 5 + 101 * 0.25 = 30.25, cut to 30, and y is 7 + 51 * 0.5 = 32.5, cut to 32.
        QTest::newRow("both factors, truncated")
            << 0.25 << 0.5 << QRect(5, 7, 101, 51) << QRect(30, 32, 101, 51);
        QTest::newRow("negative origin")
            << 0.1 << 0.0 << QRect(-10, -20, 100, 40) << QRect(0, -20, 100, 40);
        QTest::newRow("no factors") << 0.0 << 0.0 << QRect(3, 4, 50, 60) << QRect(3, 4, 50, 60);
    }

    void fitGeometry()
    {
        QFETCH(double, xFactor);
        QFETCH(double, yFactor);
        QFETCH(QRect, rect);
        QFETCH(QRect, expected);

        QWidget parent;
        TextLabel label(QStringLiteral("Title"), &parent);
        label.xFactor = xFactor;
        label.yFactor = yFactor;
        label.fitGeometry(rect);
        QCOMPARE(label.geometry(), expected);
    }

    void fitGeometryLogsBothRectangles()
    {
        QWidget parent;
        TextLabel label(QStringLiteral("Animate"), &parent);
        // Differs from the rectangle passed below, so the first message proves that the old
        // geometry is logged.
        label.setGeometry(1, 2, 30, 40);
        label.yFactor = 0.3;
        vxtest::MessageWatch watch;
        label.fitGeometry(QRect(0, 0, 200, 100));
        QCOMPARE(watch.messages(),
            QStringList({"Animate: TextLabel geometry: QRect(1,2 30x40)",
                "Animate: Received geometry: QRect(0,0 200x100)"}));
        QCOMPARE(label.geometry(), QRect(0, 30, 200, 100));
    }
};

VX_TEST_MAIN(TestTextLabel)
#include "tst_textlabel.moc"
