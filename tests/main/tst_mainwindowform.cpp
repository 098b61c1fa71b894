#include "VxTest.h"
// Named by its path so that this target's own uic run finds the form next to the window.
#include "../../src/main/ui_MainWindow.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextDocument>

// The form connects two buttons to slots of the real window by name; this host offers them.
class FormHost : public QMainWindow
{
    Q_OBJECT
public:
    int preferences = 0;
    int scripts = 0;

public slots:
    void triggerPreferences() { ++preferences; }
    void loadScriptSlot() { ++scripts; }
};

namespace {
const QString kIcons = QStringLiteral(":/images/material-design/");

QImage argb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Every url(...) of a style sheet, in order.
QStringList styleUrls(const QString& styleSheet)
{
    QStringList urls;
    auto it = QRegularExpression(QStringLiteral("url\\(([^)]*)\\)")).globalMatch(styleSheet);
    while (it.hasNext())
        urls << it.next().captured(1);
    return urls;
}
} // namespace

// What a user sees of the bare form and what pressing its buttons does.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private:
    FormHost* host = nullptr;
    Ui::MainWindow ui;

private slots:
    void init()
    {
        host = new FormHost;
        ui.setupUi(host);
    }

    void cleanup()
    {
        delete host;
        host = nullptr;
    }

    // The title bar above the display, left to right; the display area below it is left empty
    // for the window's surfaces.
    void titleBarAboveTheDisplay()
    {
        QCOMPARE(host->windowTitle(), QStringLiteral("Vexorin"));
        QStringList names;
        for (int i = 0; i < ui.titleLayout->count(); ++i) {
            QLayoutItem* item = ui.titleLayout->itemAt(i);
            if (item == ui.horizontalSpacer)
                names << QStringLiteral("(spacer)");
            else
                names << (item->widget() ? item->widget()->objectName() : QStringLiteral("?"));
        }
        const QStringList expected {"optionBtn", "scriptBtn", "gameButton", "scriptPlayBtn",
            "robotBtn", "volumeButton", "volumeHSlider", "line", "(spacer)", "disconnectButton",
            "screenCapButton", "switchButton", "backButton", "rotateButton", "homeButton",
            "powerBtn"};
        QCOMPARE(names, expected);

        host->resize(600, 900);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        QVERIFY(ui.testDisplay->geometry().bottom() < ui.mainDisplay->geometry().top());
        QCOMPARE(ui.verticalLayout->count(), 0);
    }

    void toolButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("icon"); // empty: drawn by the style sheet

        QTest::newRow("optionBtn") << "optionBtn" << "Setting" << "ic_settings_white_48dp.png";
        QTest::newRow("scriptBtn") << "scriptBtn" << "Script" << "ic_assignment_white_48dp.png";
        QTest::newRow("gameButton") << "gameButton" << "Gamepad" << "ic_gamepad_white.png";
        QTest::newRow("scriptPlayBtn") << "scriptPlayBtn" << "Stop Script" << "";
        QTest::newRow("robotBtn") << "robotBtn" << "" << "ic_bug_report_white_48dp.png";
        QTest::newRow("disconnectButton") << "disconnectButton" << "Disconnect" << "";
        QTest::newRow("screenCapButton")
            << "screenCapButton" << "ScreenShot" << "ic_photo_camera_white_48dp.png";
        QTest::newRow("switchButton")
            << "switchButton" << "Switch" << "ic_view_carousel_white_48dp.png";
        QTest::newRow("backButton")
            << "backButton" << "Back" << "ic_keyboard_backspace_white_48dp.png";
        QTest::newRow("rotateButton")
            << "rotateButton" << "Rotate" << "ic_rotate_90_degrees_ccw_white_48dp.png";
        QTest::newRow("homeButton") << "homeButton" << "Home" << "ic_home_white_48dp.png";
        QTest::newRow("powerBtn") << "powerBtn" << "Power" << "ic_power_settings_new_white_48dp.png";
    }

    // Each button shows a picture, not a text, and names itself in its tool tip.
    void toolButtons()
    {
        QFETCH(QString, name);
        QFETCH(QString, toolTip);
        QFETCH(QString, icon);

        auto* button = host->findChild<QToolButton*>(name);
        QVERIFY(button);
        QCOMPARE(button->toolTip(), toolTip);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        if (icon.isEmpty()) {
            // The picture comes from the style sheet, a second one while the mouse is over it.
            const QStringList urls = styleUrls(button->styleSheet());
            QCOMPARE(urls.size(), 2);
            for (const QString& url : urls)
                QVERIFY2(!QImage(url).isNull(), qPrintable(url));
            return;
        }
        // The very picture of the named resource file, not just some icon.
        const QImage expected(kIcons + icon);
        QVERIFY2(!expected.isNull(), qPrintable(kIcons + icon));
        QCOMPARE(argb(button->icon().pixmap(expected.size()).toImage()), argb(expected));
    }

    void volumeButtonToolTipNamesTheShortcuts()
    {
        const QString tip = ui.volumeButton->toolTip();
        QVERIFY(Qt::mightBeRichText(tip));
        QVERIFY(
            tip.contains(QStringLiteral("Volume Up")) && tip.contains(QStringLiteral("Ctrl+]")));
        QVERIFY(tip.contains(QStringLiteral("Down")) && tip.contains(QStringLiteral("Ctrl+[")));
        const QImage expected(kIcons + QStringLiteral("ic_volume_off_white_48dp.png"));
        QVERIFY(!expected.isNull());
        QCOMPARE(argb(ui.volumeButton->icon().pixmap(expected.size()).toImage()), argb(expected));
    }

    void volumeSliderRange()
    {
        QCOMPARE(ui.volumeHSlider->orientation(), Qt::Horizontal);
        QCOMPARE(ui.volumeHSlider->minimum(), 0);
        QCOMPARE(ui.volumeHSlider->maximum(), 100);
    }

    // The form's own volume actions are attached to no widget: their shortcuts do nothing until
    // the window makes its own.
    void volumeShortcutsAreInert()
    {
        for (const char* name : {"actionVolumeUp", "actionVolumeDown"}) {
            auto* action = host->findChild<QAction*>(name);
            QVERIFY(action);
            QVERIFY(action->associatedWidgets().isEmpty());
        }
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        QSignalSpy up(host->findChild<QAction*>("actionVolumeUp"), &QAction::triggered);
        QTest::keyClick(host, Qt::Key_BracketRight, Qt::ControlModifier);
        QCOMPARE(up.size(), 0);
    }

    void formConnectsOnlyItsTwoButtons()
    {
        ui.optionBtn->click();
        QCOMPARE(host->preferences, 1);
        QCOMPARE(host->scripts, 0);
        ui.scriptBtn->click();
        QCOMPARE(host->preferences, 1);
        QCOMPARE(host->scripts, 1);
        ui.homeButton->click();
        ui.gameButton->click();
        QCOMPARE(host->preferences, 1);
        QCOMPARE(host->scripts, 1);
    }
};

VX_TEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
