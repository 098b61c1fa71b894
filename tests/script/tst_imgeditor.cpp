#include "DialogAnswerer.h"
#include "SnippetInput.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "script/ImageUtils.h"
#include "script/ImgEditor.h"
#include "script/ModuleSaveDialog.h"
#include "script/QCustomScrollArea.h"
#include "script/ScriptSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <cmath>

// The snippet editor, the script settings dialog, the script-name dialog and the picture's
// scroll area, driven as widgets.

using vxtest::child;
using vxtest::DialogAnswerer;
using vxtest::sendMouse;

namespace {

// A still of one colour, as the dispatcher hands it out.
QImage solidStill(int width, int height, const QColor& colour)
{
    QImage picture(width, height, QImage::Format_RGBA8888);
    picture.fill(colour);
    return vxtest::dispatchedStill(picture);
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void sendWheel(QObject* target, int delta, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
        modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class TestImgEditor : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<ImgEditor> editor;

    QString res() const { return dir.filePath(QStringLiteral("demo/res")); }

    // A still of 100 x 200, the picture shown 3/5 of the screen's height tall.
    void takeStill(const QColor& colour = Qt::blue)
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^New image size: "));
        editor->updateRawImage(solidStill(100, 200, colour), 100, 200);
        QTRY_VERIFY(!editor->image().isNull());
    }

    QLabel* picture() const { return qobject_cast<QLabel*>(vxtest::snippetPicture(editor.get())); }

    // A point on the picture in image pixels, as the editor maps it.
    QPoint toImage(QPoint onLabel) const
    {
        return QPoint(int(onLabel.x() * editor->scaler()), int(onLabel.y() * editor->scaler()));
    }

    // A drag on the picture from `from` to `to`, in the picture's own pixels.
    void drag(QPoint from, QPoint to) { vxtest::dragOnSnippet(editor.get(), from, to); }

private slots:
    void initTestCase()
    {
        vxtest::dropPlatformHints();
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(res()));
    }

    void cleanupTestCase()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vxtest::keepPlatformHints();
    }

    void init()
    {
        QSettings().clear();
        editor = std::make_unique<ImgEditor>();
        editor->setSnippetFolder(res());
    }

    void cleanup() { editor.reset(); }

    // A still proposes a time-stamped name in the snippet folder and starts a new picture.
    void stillStartsANewPicture()
    {
        takeStill();
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("^%1/\\d{8}-\\d{6}\\.png$").arg(QRegularExpression::escape(res())))
                .match(editor->path())
                .hasMatch(),
            qPrintable(editor->path()));
        QCOMPARE(child<QLineEdit>(editor.get(), "pathText")->text(), editor->path());
        QVERIFY(child<QLineEdit>(editor.get(), "pathText")->isReadOnly());
        QCOMPARE(editor->region(), QRect());
        QCOMPARE(editor->position(), QPoint(0, 0));
        QCOMPARE(editor->zoomLevel(), 1.0);
        const int wantHeight = 3 * QGuiApplication::primaryScreen()->geometry().height() / 5;
        QCOMPARE(editor->scaler(), 200.0 / wantHeight);
        QCOMPARE(picture()->height(), wantHeight);
        QVERIFY(child<QToolButton>(editor.get(), "saveBtn")->isEnabled());
        // The default options: the quoted path and a new line.
        QCOMPARE(child<QStatusBar>(editor.get(), "statusBar")->currentMessage(),
            QStringLiteral("\"res/%1\"\n").arg(QFileInfo(editor->path()).fileName()));
    }

    // A drag marks the region with the click point at its centre, a right click moves the
    // point; Save writes the snippet, which reads back with both.
    void dragAndRightClickThenSave()
    {
        takeStill();
        const QPoint from = toImage(QPoint(30, 60));
        const QPoint to = toImage(QPoint(90, 150));
        drag(QPoint(30, 60), QPoint(90, 150));
        const QRect expected(from, to - QPoint(1, 1));
        QCOMPARE(editor->region(), expected);
        QCOMPARE(editor->position(), from + (to - from) / 2);
        sendMouse(picture(), QEvent::MouseButtonPress, QPoint(50, 80), Qt::RightButton);
        const QPoint position = toImage(QPoint(50, 80));
        QCOMPARE(editor->position(), position);

        QSignalSpy saved(editor.get(), &ImgEditor::imgSave);
        QTest::mouseClick(child<QToolButton>(editor.get(), "saveBtn"), Qt::LeftButton);
        QCOMPARE(saved.size(), 1);
        QVERIFY(!child<QToolButton>(editor.get(), "saveBtn")->isEnabled());
        QRect region;
        QPoint point;
        const QImage back = ImageUtils::loadSnippet(editor->path(), &region, &point);
        QCOMPARE(back.size(), QSize(100, 200));
        QCOMPARE(region, expected);
        QCOMPARE(point, position);
    }

    // Without a region, or with the point at the corner, nothing is written.
    void saveWantsRegionAndPosition()
    {
        DialogAnswerer answers(DialogAnswerer::press(QMessageBox::Ok));
        takeStill();
        QSignalSpy saved(editor.get(), &ImgEditor::imgSave);
        QSignalSpy inserted(editor.get(), &ImgEditor::insertScript);
        sendMouse(picture(), QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
        editor->insertSlot();
        QTRY_COMPARE(answers.seen().size(), 1);
        QCOMPARE(answers.seen().first().title, QStringLiteral("Warning"));
        QCOMPARE(answers.seen().first().text, QStringLiteral("Region / Position not given."));
        QCOMPARE(saved.size(), 0);
        QCOMPARE(inserted.size(), 0);
        QVERIFY(!QFileInfo::exists(editor->path()));
    }

    void insertText_data()
    {
        QTest::addColumn<bool>("find");
        QTest::addColumn<bool>("click");
        QTest::addColumn<bool>("newLine");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("option");
        QTest::newRow("find and click")
            << true << true << false << "if (find(\"res/%1\")) click(\"res/%1\");" << 7;
        QTest::newRow("find") << true << false << true << "find(\"res/%1\");\n" << 13;
        QTest::newRow("click") << false << true << false << "click(\"res/%1\");" << 6;
        QTest::newRow("the path alone") << false << false << true << "\"res/%1\"\n" << 12;
    }

    // Insert saves the snippet and hands the call over; Auto Close hides the window; the
    // options are stored.
    void insertText()
    {
        QFETCH(bool, find);
        QFETCH(bool, click);
        QFETCH(bool, newLine);
        QFETCH(QString, text);
        QFETCH(int, option);
        editor->show();
        takeStill();
        const auto set = [this](const char* name, bool on) {
            auto* box = child<QCheckBox>(editor.get(), name);
            if (box->isChecked() != on)
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        };
        set("checkBoxFind", find);
        set("checkBoxClick", click);
        set("checkBoxNewLine", newLine);
        set("checkBoxAutoClose", true);
        drag(QPoint(10, 10), QPoint(50, 50));
        QSignalSpy inserted(editor.get(), &ImgEditor::insertScript);
        QTest::mouseClick(child<QToolButton>(editor.get(), "insertBtn"), Qt::LeftButton);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(
            inserted.first().first().toString(), text.arg(QFileInfo(editor->path()).fileName()));
        QVERIFY(QFileInfo(editor->path()).isFile());
        QVERIFY(editor->isHidden());
        QCOMPARE(Settings::value(Settings::Key::ScriptInsertOption, 0).toInt(), option | 4);

        // The next editor starts with the stored options.
        ImgEditor next;
        QCOMPARE(child<QCheckBox>(&next, "checkBoxFind")->isChecked(), find);
        QCOMPARE(child<QCheckBox>(&next, "checkBoxClick")->isChecked(), click);
        QCOMPARE(child<QCheckBox>(&next, "checkBoxNewLine")->isChecked(), newLine);
    }

    // A snippet opens with its region and point; a picture without them is refused; one from
    // outside the folder is copied in, unless its name is taken there.
    void loadPictures()
    {
        DialogAnswerer answers(DialogAnswerer::press(QMessageBox::Ok));
        QImage still(100, 200, QImage::Format_RGBA8888);
        still.fill(Qt::green);
        const QString outside = dir.filePath("outside.png");
        QVERIFY(ImageUtils::saveSnippet(still, outside, QRect(5, 6, 20, 30), QPoint(10, 20)));
        const QString plain = dir.filePath("plain.png");
        QVERIFY(still.save(plain));

        answers.then(DialogAnswerer::openFile(outside));
        QTest::ignoreMessage(
            QtInfoMsg, qPrintable(QStringLiteral("copy %1 -> %2/outside.png").arg(outside, res())));
        editor->loadSlot();
        QCOMPARE(editor->path(), res() + "/outside.png");
        QCOMPARE(editor->region(), QRect(5, 6, 20, 30));
        QCOMPARE(editor->position(), QPoint(10, 20));

        // The same name again: refused, and the picture stays.
        answers.then(DialogAnswerer::openFile(outside));
        answers.then(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^copy "));
        editor->loadSlot();
        QCOMPARE(answers.seen().last().text,
            QStringLiteral("The same file already exists\nin res folder\nUnable to load image"));

        // One already in the folder opens in place.
        answers.then(DialogAnswerer::openFile(res() + "/outside.png"));
        editor->loadSlot();
        QCOMPARE(editor->path(), res() + "/outside.png");

        QTest::ignoreMessage(QtCriticalMsg, "Information not enough");
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("Cannot read image at " + plain));
        editor->loadImage(plain);
        QTRY_COMPARE(answers.seen().last().text, QStringLiteral("Invalid image"));
        QCOMPARE(editor->path(), res() + "/outside.png");
    }

    // The picture never replaces a file it did not write. Another script's folder gives it a
    // name of its own there, whether or not a file of its old name is there (the old one may
    // have been cleaned away meanwhile); a file put at its own name by hand stays, and the
    // picture takes another name. Its own file, opened or written before, it replaces.
    void pictureReplacesOnlyItsOwnFile()
    {
        QImage still(100, 200, QImage::Format_RGBA8888);
        still.fill(Qt::green);
        const QString first = dir.filePath(QStringLiteral("first/res"));
        const QString second = dir.filePath(QStringLiteral("second/res"));
        const QString third = dir.filePath(QStringLiteral("third/res"));
        for (const QString& folder : {first, second, third})
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(ImageUtils::saveSnippet(
            still, first + "/btn.png", QRect(5, 6, 20, 30), QPoint(10, 20)));
        QVERIFY(
            ImageUtils::saveSnippet(still, second + "/btn.png", QRect(1, 1, 9, 9), QPoint(4, 4)));
        const QByteArray theirs = bytesOf(second + "/btn.png");
        editor->setSnippetFolder(first);
        editor->loadImage(first + "/btn.png");

        // Its own file, opened before, it replaces.
        editor->saveSlot();
        QCOMPARE(editor->path(), first + "/btn.png");
        // Cleaned away, and the workspace moves on to a script with a btn.png of its own.
        QVERIFY(QFile::remove(first + "/btn.png"));
        editor->setSnippetFolder(second);
        QVERIFY(editor->path() != second + "/btn.png");
        QCOMPARE(QFileInfo(editor->path()).absolutePath(), second);
        QCOMPARE(child<QLineEdit>(editor.get(), "pathText")->text(), editor->path());
        editor->saveSlot();
        QVERIFY(QFileInfo(editor->path()).isFile());
        QCOMPARE(bytesOf(second + "/btn.png"), theirs);
        QVERIFY(!QFileInfo::exists(first + "/btn.png"));

        // A folder with no file of that name: a new name all the same.
        QVERIFY(ImageUtils::saveSnippet(
            still, first + "/only.png", QRect(5, 6, 20, 30), QPoint(10, 20)));
        editor->setSnippetFolder(first);
        editor->loadImage(first + "/only.png");
        editor->setSnippetFolder(third);
        QVERIFY(editor->path() != third + "/only.png");
        QCOMPARE(QFileInfo(editor->path()).absolutePath(), third);

        // A file put at the picture's name by hand stays; the picture goes elsewhere.
        const QString taken = editor->path();
        QVERIFY(vxtest::writeFile(taken, "by hand"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("is not this picture's file"));
        editor->saveSlot();
        QCOMPARE(bytesOf(taken), QByteArray("by hand"));
        QVERIFY(editor->path() != taken);
        QVERIFY(QFileInfo(editor->path()).isFile());
        QCOMPARE(child<QLineEdit>(editor.get(), "pathText")->text(), editor->path());
    }

    // The workspace tells the editor when the snippet folder moved with its script: the picture
    // keeps its name, its file being the same picture, whether the folder was renamed or copied
    // to another disk (new times, the same bytes). A name the editor holds is handed to no other
    // snippet of the folder.
    void pictureMovesWithItsFolder_data()
    {
        QTest::addColumn<bool>("copied");
        QTest::newRow("renamed") << false;
        QTest::newRow("copied to another disk") << true;
    }

    void pictureMovesWithItsFolder()
    {
        QFETCH(bool, copied);
        QImage still(100, 200, QImage::Format_RGBA8888);
        still.fill(Qt::green);
        const QString from = dir.filePath(QStringLiteral("from/res"));
        const QString to = dir.filePath(QStringLiteral("to/res"));
        QVERIFY(QDir(dir.filePath(QStringLiteral("from"))).removeRecursively());
        QVERIFY(QDir(dir.filePath(QStringLiteral("to"))).removeRecursively());
        QVERIFY(QDir().mkpath(from));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("to"))));
        QVERIFY(
            ImageUtils::saveSnippet(still, from + "/a.png", QRect(5, 6, 20, 30), QPoint(10, 20)));
        editor->setSnippetFolder(from);
        editor->loadImage(from + "/a.png");
        if (copied) {
            QVERIFY(QDir().mkdir(to));
            QVERIFY(QFile::copy(from + "/a.png", to + "/a.png"));
            QVERIFY(QDir(from).removeRecursively());
            // Copied later than it was written: the time differs, the bytes do not.
            QFile moved(to + "/a.png");
            QVERIFY(moved.open(QIODevice::ReadWrite));
            QVERIFY(moved.setFileTime(
                QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        } else {
            QVERIFY(QDir().rename(from, to));
        }
        editor->snippetFolderMoved(to);
        QCOMPARE(editor->path(), to + "/a.png");
        editor->saveSlot();
        QCOMPARE(editor->path(), to + "/a.png");
        QCOMPARE(QDir(to).entryList(QDir::Files), QStringList({"a.png"}));

        // A new still's name moves along unwritten, and stays the editor's.
        takeStill();
        const QString name = QFileInfo(editor->path()).fileName();
        editor->snippetFolderMoved(from);
        QCOMPARE(editor->path(), from + '/' + name);
        QVERIFY(ImageUtils::timestampFileName(from) != editor->path());
    }

    // The script's folder is gone: Save says so and makes nothing.
    void saveIntoAFolderThatIsGone()
    {
        takeStill();
        drag(QPoint(10, 10), QPoint(40, 60));
        const QString gone = dir.filePath(QStringLiteral("gone/res"));
        editor->setSnippetFolder(gone);
        QCOMPARE(QFileInfo(editor->path()).absolutePath(), gone);
        DialogAnswerer answers(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable("Snippet folder " + gone + " cannot be made"));
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("Cannot save image to " + editor->path()));
        editor->saveSlot();
        QTRY_COMPARE(answers.seen().size(), 1);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    }

    // Ctrl and the wheel zoom one step per notch, within bounds; the plain wheel clears a part
    // notch.
    void zoomSteps()
    {
        takeStill();
        auto* area = editor->findChild<QCustomScrollArea*>();
        const double scaler = editor->scaler();
        sendWheel(area, 60, Qt::ControlModifier);
        QCOMPARE(editor->zoomLevel(), 1.0);
        sendWheel(area, 60, Qt::ControlModifier);
        QCOMPARE(editor->zoomLevel(), 0.8);
        QCOMPARE(editor->scaler(), scaler * 0.8);
        sendWheel(area, 60, Qt::ControlModifier);
        sendWheel(area, 60, Qt::NoModifier);
        sendWheel(area, 60, Qt::ControlModifier);
        QCOMPARE(editor->zoomLevel(), 0.8);
        for (int i = 0; i < 20; ++i)
            sendWheel(area, 120, Qt::ControlModifier);
        QVERIFY(qAbs(editor->zoomLevel() - std::pow(0.8, 11)) < 1e-9);
        for (int i = 0; i < 30; ++i)
            sendWheel(area, -120, Qt::ControlModifier);
        QVERIFY(qAbs(editor->zoomLevel() - std::pow(0.8, 11) * std::pow(1.25, 15)) < 1e-9);
    }

    void escapeHides()
    {
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        QTest::ignoreMessage(QtInfoMsg, "[closeEvent]");
        QTest::keyClick(editor.get(), Qt::Key_Escape);
        QVERIFY(editor->isHidden());
    }

    // Ctrl stops the wheel, Shift scrolls sideways a step per event, the plain wheel scrolls.
    void scrollAreaWheel()
    {
        QCustomScrollArea area;
        auto* big = new QLabel;
        big->resize(2000, 2000);
        area.setWidget(big);
        area.resize(200, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        area.horizontalScrollBar()->setValue(100);
        QTest::ignoreMessage(QtInfoMsg, "eventFilter wheel");
        QTest::ignoreMessage(QtInfoMsg, "QCustomScrollArea eventFilter ctrl + wheel");
        sendWheel(big, -120, Qt::ControlModifier);
        QCOMPARE(area.verticalScrollBar()->value(), 0);
        QTest::ignoreMessage(QtInfoMsg, "eventFilter wheel");
        sendWheel(big, 120, Qt::ShiftModifier);
        QCOMPARE(
            area.horizontalScrollBar()->value(), 100 - area.horizontalScrollBar()->singleStep());
        QTest::ignoreMessage(QtInfoMsg, "eventFilter wheel");
        sendWheel(big, -120, Qt::ShiftModifier);
        QCOMPARE(area.horizontalScrollBar()->value(), 100);
        // The plain wheel is left to the area, which scrolls up and down as usual.
        QTest::ignoreMessage(QtInfoMsg, "eventFilter wheel");
        QWheelEvent plain(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QVERIFY(!area.eventFilter(big, &plain));
    }

    // Each show loads the store; OK writes only what changed and tells a new sensitivity once.
    void settingsDialog()
    {
        ScriptSettings dialog;
        QSignalSpy changed(&dialog, &ScriptSettings::recordClickSensChanged);
        QTest::ignoreMessage(QtInfoMsg, "DEFAULT_CODE_JUMP 0");
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Script Settings"));
        auto* jump = child<QCheckBox>(&dialog, "codeJumpCkb");
        auto* offset = child<QSpinBox>(&dialog, "randomOffsetSpinBox");
        auto* slider = child<QSlider>(&dialog, "recordSensSlider");
        auto* lcd = child<QLCDNumber>(&dialog, "recordSenslcdNumber");
        QVERIFY(!jump->isChecked());
        QCOMPARE(offset->value(), 5);
        QCOMPARE(slider->value(), 20);
        QCOMPARE(lcd->intValue(), 20);
        QCOMPARE(offset->maximum(), 99);
        QCOMPARE(slider->maximum(), 99);

        QTest::ignoreMessage(QtInfoMsg, "ScriptSettings accept");
        child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog.isHidden());
        QVERIFY(QSettings().allKeys().isEmpty());
        QCOMPARE(changed.size(), 0);

        QTest::ignoreMessage(QtInfoMsg, "DEFAULT_CODE_JUMP 0");
        dialog.show();
        slider->setValue(35);
        QCOMPARE(lcd->intValue(), 35);
        QTest::ignoreMessage(QtInfoMsg, "ScriptSettings reject");
        child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        QVERIFY(QSettings().allKeys().isEmpty());
        QTest::ignoreMessage(QtInfoMsg, "DEFAULT_CODE_JUMP 0");
        dialog.show();
        QCOMPARE(slider->value(), 20);

        slider->setValue(35);
        jump->setChecked(true);
        QTest::ignoreMessage(QtInfoMsg, "ScriptSettings accept");
        child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toInt(), 35);
        QCOMPARE(QSettings().value("scripttable_record_sens").toInt(), 35);
        QCOMPARE(QSettings().value("code_jump").toBool(), true);
        QVERIFY(!QSettings().contains("scripttable_replay_random_offset"));
        QTest::ignoreMessage(QtInfoMsg, "DEFAULT_CODE_JUMP 1");
        dialog.show();
        QTest::ignoreMessage(QtInfoMsg, "ScriptSettings accept");
        child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(changed.size(), 1);
    }

    void nameDialogTakesTheTextAsTyped()
    {
        ModuleSaveDialog dialog;
        QCOMPARE(child<QLabel>(&dialog, "label")->text(),
            QStringLiteral("Please type script name to save"));
        child<QLineEdit>(&dialog, "lineNameEdit")->setText(QStringLiteral("   "));
        QCOMPARE(dialog.name(), QStringLiteral("   "));
    }
};

VX_TEST_MAIN(TestImgEditor)
#include "tst_imgeditor.moc"
