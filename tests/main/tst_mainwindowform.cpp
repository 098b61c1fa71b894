#include "VxTest.h"
// Named by its path so that this target's own uic run finds the form next to the window.
#include "../../src/main/ui_MainWindow.h"

#include <QRegularExpression>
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

    void windowAndLayoutTree()
    {
        QCOMPARE(host->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(host->windowTitle(), QStringLiteral("Vexorin"));
        QCOMPARE(host->size(), QSize(600, 939));
        QCOMPARE(host->font().family(), QStringLiteral("Arial"));

        QCOMPARE(host->centralWidget(), ui.centralWidget);
        QCOMPARE(ui.centralWidget->objectName(), QStringLiteral("centralWidget"));
        QCOMPARE(ui.centralWidget->styleSheet(),
            QStringLiteral("QWidget {\n\tbackground-color: rgb(255, 255, 255);\n}\n\n"
                           "QToolTip {\n    border-width: 1px;\n    border-style: solid;\n"
                           "    border-color: white;\n\n\tbackground-color: rgb(0, 0, 0);\n"
                           "\tcolor: white;\n}"));

        QCOMPARE(ui.centralWidget->layout(), ui.gridLayout);
        QCOMPARE(ui.gridLayout->objectName(), QStringLiteral("gridLayout"));
        QCOMPARE(ui.gridLayout->spacing(), 0);
        QCOMPARE(ui.gridLayout->contentsMargins(), QMargins());
        QCOMPARE(ui.gridLayout->count(), 2);
        QCOMPARE(ui.gridLayout->itemAtPosition(0, 0)->widget(), ui.testDisplay);
        QCOMPARE(ui.gridLayout->itemAtPosition(1, 0)->widget(), ui.mainDisplay);

        QCOMPARE(ui.testDisplay->objectName(), QStringLiteral("testDisplay"));
        QCOMPARE(ui.testDisplay->styleSheet(), QStringLiteral("background-color:rgb(20,20, 20);"));
        QCOMPARE(ui.testDisplay->layout(), ui.titleLayout);
        QCOMPARE(ui.titleLayout->objectName(), QStringLiteral("titleLayout"));
        QCOMPARE(ui.titleLayout->spacing(), 0);

        // The code adds the display surfaces and the input bar here.
        QCOMPARE(ui.mainDisplay->objectName(), QStringLiteral("mainDisplay"));
        QCOMPARE(ui.mainDisplay->layout(), ui.verticalLayout);
        QCOMPARE(ui.verticalLayout->objectName(), QStringLiteral("verticalLayout"));
        QCOMPARE(ui.verticalLayout->contentsMargins(), QMargins());
        QCOMPARE(ui.verticalLayout->count(), 0);

        QCOMPARE(host->statusBar(), ui.statusBar);
        QCOMPARE(ui.statusBar->objectName(), QStringLiteral("statusBar"));
        QVERIFY(ui.statusBar->isSizeGripEnabled());
    }

    void titleBarOrder()
    {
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
        for (int i = 0; i < ui.titleLayout->count(); ++i) {
            if (QWidget* widget = ui.titleLayout->itemAt(i)->widget())
                QCOMPARE(widget->parentWidget(), ui.testDisplay);
        }
    }

    void toolButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon"); // empty: drawn by the style sheet

        QTest::newRow("optionBtn") << "optionBtn"
                                   << "Setting"
                                   << "Setting"
                                   << "ic_settings_white_48dp.png";
        QTest::newRow("scriptBtn") << "scriptBtn"
                                   << "Script"
                                   << "Script"
                                   << "ic_assignment_white_48dp.png";
        QTest::newRow("gameButton") << "gameButton"
                                    << "Gamepad"
                                    << "Gamepad"
                                    << "ic_gamepad_white.png";
        QTest::newRow("scriptPlayBtn") << "scriptPlayBtn"
                                       << "Stop Script"
                                       << "Script Status"
                                       << "";
        QTest::newRow("robotBtn") << "robotBtn"
                                  << ""
                                  << "Model"
                                  << "ic_bug_report_white_48dp.png";
        QTest::newRow("disconnectButton") << "disconnectButton"
                                          << "Disconnect"
                                          << "Connection"
                                          << "";
        QTest::newRow("screenCapButton") << "screenCapButton"
                                         << "ScreenShot"
                                         << "Screen Capture"
                                         << "ic_photo_camera_white_48dp.png";
        QTest::newRow("switchButton") << "switchButton"
                                      << "Switch"
                                      << "Switch"
                                      << "ic_view_carousel_white_48dp.png";
        QTest::newRow("backButton") << "backButton"
                                    << "Back"
                                    << "Back"
                                    << "ic_keyboard_backspace_white_48dp.png";
        QTest::newRow("rotateButton") << "rotateButton"
                                      << "Rotate"
                                      << "Rotate"
                                      << "ic_rotate_90_degrees_ccw_white_48dp.png";
        QTest::newRow("homeButton") << "homeButton"
                                    << "Home"
                                    << "Home"
                                    << "ic_home_white_48dp.png";
        QTest::newRow("powerBtn") << "powerBtn"
                                  << "Power"
                                  << "Power"
                                  << "ic_power_settings_new_white_48dp.png";
    }

    void toolButtons()
    {
        QFETCH(QString, name);
        QFETCH(QString, toolTip);
        QFETCH(QString, text);
        QFETCH(QString, icon);

        auto* button = host->findChild<QToolButton*>(name);
        QVERIFY(button);
        QCOMPARE(button->toolTip(), toolTip);
        QCOMPARE(button->text(), text);
        QCOMPARE(button->iconSize(), QSize(24, 24));
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QVERIFY(button->autoRaise());
        if (icon.isEmpty()) {
            QVERIFY(button->icon().isNull());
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

    void styleSheetButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("hover");
        QTest::newRow("scriptPlayBtn") << "scriptPlayBtn"
                                       << "ic_play_circle_outline-48dp.png"
                                       << "ic_stop_circle_outline-48dp.png";
        QTest::newRow("disconnectButton") << "disconnectButton"
                                          << "ic_phonelink_white_48dp.png"
                                          << "ic_phonelink_off_white_48dp.png";
    }

    void styleSheetButtons()
    {
        QFETCH(QString, name);
        QFETCH(QString, normal);
        QFETCH(QString, hover);
        auto* button = host->findChild<QToolButton*>(name);
        // Without an icon the button would size itself to its text.
        QCOMPARE(button->minimumSize(), QSize(24, 24));
        QCOMPARE(button->maximumSize(), QSize(24, 24));
        const QString styleSheet = button->styleSheet();
        QCOMPARE(styleUrls(styleSheet), QStringList({kIcons + normal, kIcons + hover}));
        QVERIFY(styleSheet.indexOf(QStringLiteral(":hover")) > styleSheet.indexOf(kIcons + normal));
        for (const QString& url : styleUrls(styleSheet))
            QVERIFY2(!QImage(url).isNull(), qPrintable(url));
    }

    void optionButtonFontAndFocus()
    {
        QCOMPARE(ui.optionBtn->font().family(), QStringLiteral("Agency FB"));
        QCOMPARE(ui.optionBtn->font().pointSize(), 16);
        QCOMPARE(ui.optionBtn->focusPolicy(), Qt::NoFocus);
    }

    void sliderLineAndSpacer()
    {
        QCOMPARE(ui.volumeHSlider->orientation(), Qt::Horizontal);
        QCOMPARE(ui.volumeHSlider->minimum(), 0);
        QCOMPARE(ui.volumeHSlider->maximum(), 100);

        QCOMPARE(ui.line->frameShape(), QFrame::VLine);
        QCOMPARE(ui.line->frameShadow(), QFrame::Sunken);

        QCOMPARE(ui.horizontalSpacer->sizeHint(), QSize(40, 0));
        QCOMPARE(ui.horizontalSpacer->expandingDirections(), Qt::Horizontal);
    }

    void volumeActions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("icon");
        QTest::newRow("up") << "actionVolumeUp"
                            << "VolumeUp"
                            << "Ctrl+]"
                            << "ic_volume_up_white_48dp.png";
        QTest::newRow("down") << "actionVolumeDown"
                              << "VolumeDown"
                              << "Ctrl+["
                              << "ic_volume_down_white_48dp.png";
    }

    void volumeActions()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, shortcut);
        QFETCH(QString, icon);
        auto* action = host->findChild<QAction*>(name);
        QVERIFY(action);
        QCOMPARE(action->text(), text);
        QCOMPARE(action->toolTip(), text);
        QCOMPARE(action->shortcut(), QKeySequence(shortcut));
        const QImage expected(kIcons + icon);
        QVERIFY(!expected.isNull());
        QCOMPARE(argb(action->icon().pixmap(expected.size()).toImage()), argb(expected));
        // Added to no widget, so the shortcut stays inert; the window makes its own.
        QVERIFY(action->associatedWidgets().isEmpty());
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
