/*
 * Checks how DisplayLabel reports its geometry and its input. The tests put a label inside a shown
 * parent widget, drive it, and compare what arrives with exact values. Geometry is expected in the
 * parent's coordinates, mouse and wheel positions relative to the label itself.
 */
#include "SurfaceInput.h"
#include "VxTest.h"
#include "session/DisplayLabel.h"
#include "session/TextLabel.h"

class TestDisplayLabel : public QObject
{
    Q_OBJECT

private slots:
    void resizeReportsTheGeometryInParentCoordinates()
    {
        QWidget parent;
        parent.resize(400, 800);
        auto* label = new DisplayLabel(&parent);
        label->setGeometry(15, 25, 100, 50);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));

        // Spying starts after exposure because Qt holds back a hidden widget's resize event until
        // it is shown, and that one would be counted too.
        QSignalSpy spy(label, &DisplayLabel::geometryChange);
        vxtest::MessageWatch watch;
        label->setGeometry(30, 40, 200, 120);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toRect(), QRect(30, 40, 200, 120));
        QVERIFY(watch.seen(QStringLiteral("DisplayLabel::resizeEvent (200,120)")));

        // A move alone is no resize.
        label->move(0, 0);
        QCOMPARE(spy.count(), 1);
    }

    void overlaysFollowTheLabelThroughTheStringConnection()
    {
        QWidget parent;
        parent.resize(400, 800);
        auto* label = new DisplayLabel(&parent);
        auto* title = new TextLabel(QStringLiteral("Title"), &parent);
        title->yFactor = 0.4;
        // Connected by signature, as the window does.
        QVERIFY(connect(label, SIGNAL(geometryChange(QRect)), title, SLOT(fitGeometry(QRect))));
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));

        label->setGeometry(10, 20, 300, 600);
        // The top is 20 + 0.4 * 600 = 260; left edge, width and height match the label's.
        QCOMPARE(title->geometry(), QRect(10, 260, 300, 600));
    }

    void mouseAndWheelBecomeSignalsAndStayOffTheParent()
    {
        surfaceinput::ParentProbe parent;
        parent.resize(300, 300);
        auto* label = new DisplayLabel(&parent);
        label->setGeometry(20, 30, 200, 100);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QStringList* lines = surfaceinput::record(label);

        surfaceinput::drag(label, QPoint(10, 12), QPoint(50, 60));
        QTest::mouseClick(label, Qt::RightButton, {}, QPoint(7, 8));
        QTest::mouseDClick(label, Qt::LeftButton, {}, QPoint(33, 44));
        surfaceinput::sendWheel(label, QPoint(70, 80), -120);

        const QString left = QString::number(int(Qt::LeftButton));
        const QString right = QString::number(int(Qt::RightButton));
        // A move event carries no button of its own, hence the 0.
        QCOMPARE(lines->mid(0, 5),
            QStringList({"press " + left + " 10,12", "move 0 50,60", "release " + left + " 50,60",
                "press " + right + " 7,8", "release " + right + " 7,8"}));
        // Qt Test sends further presses and releases around a double click, so its place in the
        // list is left open.
        QVERIFY(lines->contains("double " + left + " 33,44"));
        QCOMPARE(lines->last(), QStringLiteral("wheel -120 70,80"));
        // Qt hands an ignored mouse or wheel event on to the parent, so zero means the label
        // accepted them.
        QCOMPARE(parent.events, 0);
    }
};

VX_TEST_MAIN(TestDisplayLabel)
#include "tst_displaylabel.moc"
