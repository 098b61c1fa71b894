#include "RestrictedRuns.h"
#include "ScriptTableFixture.h"
#include "script/ImageUtils.h"
#include "script/ImgEditor.h"
#include "script/ScriptRecordHook.h"

#include <QLabel>
#include <QRandomGenerator>
#include <algorithm>

// The script workspace's file flows as a user goes through them, step by step, with the files on
// disk and what the window said at the end; and the flows where the disk, the rights or the file
// itself get in the way. Those needing a second file system or a user without rights run again,
// as root (as in CI), in a child of their own: in a mount namespace with a tmpfs, or as an
// unprivileged user.

using namespace scripttest;

namespace {

// The largest script the workspace loads.
constexpr qint64 kMaxScriptBytes = 16 * 1024 * 1024;

} // namespace

class TestScriptFileFlows : public ScriptTableFixture
{
    Q_OBJECT

private slots:
    // The workspace's file flows as a user goes through them. Each row starts from a saved
    // script (saved/a/a.vxs holding "print(1);\n", beside saved/b/b.vxs holding "print(2);\n")
    // or from a temporary one, takes its steps, and then finds the files on disk ("path=text",
    // or "path!" for none; "@temp" is the temporary script's folder at the start), the boxes the
    // window showed ("title: text") and the current script ("temp" for a temporary one) with
    // its text and the status line as the row says.
    //
    // Steps: "type TEXT" (typed over the whole text), "change PATH=TEXT" (written from outside,
    // with an older time), "swap PATH=TEXT" (written from outside, as long as before and with the
    // time it had), "add PATH=TEXT" (a new file), "remove PATH", "remove-dir PATH", "make-dir
    // PATH", "remove-res" (the current script's), "warned PATTERN" (a warning the row expects),
    // "huge PATH" (a file over the load limit), "no-add PATH" (the user may no longer add files to
    // that folder; "temp" is the temporary folder; the row runs as a user without rights), "save",
    // "save-limited BYTES" (Save while no file may grow past BYTES), "save-as NAME" (into saved),
    // "load PATH ANSWER" (Load, ANSWER to the question: ok, cancel, or unasked), "new ANSWER",
    // "play", "img", "clean", "close". Files named "@current" are the current script's at the end;
    // boxes starting with "~" are patterns.
    void fileFlows_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        const QString a = QStringLiteral("saved/a/a.vxs");
        const QString b = QStringLiteral("saved/b/b.vxs");
        const QString loaded = QStringLiteral("File successfully loaded.");
        const QString saved = QStringLiteral("File saved successfully.");
        const QString one = QStringLiteral("print(1);\n");
        const QString aIsOne = a + QLatin1Char('=') + one;

        // Save writes the editor's text, whatever became of the file.
        QTest::newRow("save after the file went away")
            << "a" << QStringList {"remove " + a, "type " + one, "save"} << QStringList {aIsOne}
            << QStringList {} << a << one << saved;
        QTest::newRow("save after the file was replaced")
            << "a" << QStringList {"change " + a + "=print(9);\n", "type " + one, "save"}
            << QStringList {aIsOne} << QStringList {} << a << one << saved;
        // So do the automatic writes, unless the file is still the one read.
        for (const char* step : {"play", "img", "close"}) {
            QTest::addRow("%s after the file was replaced", step)
                << "a" << QStringList {"change " + a + "=print(9);\n", QString::fromLatin1(step)}
                << QStringList {aIsOne} << QStringList {} << a << one << saved;
        }
        // ... also a file swapped for one of the same length within the time the disk keeps.
        for (const char* step : {"play", "close"}) {
            QTest::addRow("%s after the file was swapped within its time", step)
                << "a" << QStringList {"swap " + a + "=print(9);\n", QString::fromLatin1(step)}
                << QStringList {aIsOne} << QStringList {} << a << one << saved;
        }
        // ... and make the file again when it went away, in its folder; a folder that went away
        // is not made again.
        for (const char* step : {"play", "close"}) {
            QTest::addRow("%s after the file went away", step)
                << "a" << QStringList {"remove " + a, QString::fromLatin1(step)}
                << QStringList {aIsOne} << QStringList {} << a << one << saved;
        }
        QTest::newRow("play after the folder went away")
            << "a"
            << QStringList {"remove-dir saved/a", "warned ^Cannot save script ", "play",
                   "make-dir saved/a"}
            << QStringList {"saved/a/a.vxs!"}
            << QStringList {"Unable to save file: Click Save Button to solve",
                   "Unable to open file: No such file or directory"}
            << a << one << loaded;
        // A write in place (the folder takes no new file) that fails part way puts the old
        // script back.
        QTest::newRow("save in place that fails part way")
            << "a" << QStringList {"no-add saved/a", "type print(1234567890);\n", "save-limited 16"}
            << QStringList {aIsOne}
            << QStringList {"Unable to open file: File too large\nThe file is as it was"} << a
            << "print(1234567890);\n"
            << loaded;
        // A New that cannot make its temporary script (the disk takes no new file) changes
        // nothing: the current script keeps its text, its file and its snippets through what
        // follows.
        const QString noNewScript
            = QStringLiteral("~^Unable to make a new script: "
                             ".*/\\.tmp_vxs/tmp_\\d{8}-\\d{6}(-\\d+)?: Permission denied$");
        QTest::newRow("new without room for a temporary script, from a saved script")
            << "a"
            << QStringList {"type // res/s.png\n", "save", "add saved/a/res/s.png=snippet",
                   "no-add temp", "new unasked", "img", "play", "close", "clean",
                   "type print(5);\n", "save"}
            << QStringList {a + "=print(5);\n", "saved/a/res/s.png=snippet"}
            << QStringList {noNewScript} << a << "print(5);\n"
            << saved;
        QTest::newRow("new without room for a temporary script, from a temporary script")
            << "temp"
            << QStringList {"type // res/s.png\n", "add @temp/res/s.png=snippet", "no-add temp",
                   "new ok", "img", "clean", "close"}
            << QStringList {"@current=// res/s.png\n", "@temp/res/s.png=snippet"}
            << QStringList {"Save Confirm: Script is not saved yet\nAll modification will be "
                            "discard\nPlease confirm\n",
                   noNewScript}
            << "temp"
            << "// res/s.png\n"
            << saved;
        // Load asks before it drops an edit, or a temporary script.
        QTest::newRow("load after an edit, cancelled")
            << "a" << QStringList {"type print(3);\n", "load " + b + " cancel"}
            << QStringList {aIsOne}
            << QStringList {"Save Confirm: Script is not saved yet\nAll modification will be "
                            "discard\nPlease confirm\n"}
            << a << "print(3);\n"
            << loaded;
        QTest::newRow("load after an edit, confirmed")
            << "a" << QStringList {"type print(3);\n", "load " + b + " ok"}
            << QStringList {aIsOne, b + "=print(2);\n"}
            << QStringList {"Save Confirm: Script is not saved yet\nAll modification will be "
                            "discard\nPlease confirm\n"}
            << b << "print(2);\n"
            << loaded;
        QTest::newRow("load after no edit")
            << "a" << QStringList {"load " + b + " unasked"} << QStringList {} << QStringList {}
            << b << "print(2);\n"
            << loaded;
        QTest::newRow("load from a temporary script, cancelled")
            << "temp" << QStringList {"type print(3);\n", "load " + b + " cancel"} << QStringList {}
            << QStringList {"Save Confirm: Script is not saved yet\nAll modification will be "
                            "discard\nPlease confirm\n"}
            << "temp"
            << "print(3);\n"
            << loaded;
        // A file over the load limit is refused with the reason.
        QTest::newRow("load of a file over the limit")
            << "a" << QStringList {"huge saved/huge.vxs", "load saved/huge.vxs unasked"}
            << QStringList {aIsOne}
            << QStringList {QStringLiteral("Unable to open file: The file is larger than a script "
                                           "may be (%1 bytes at most)")
                                .arg(kMaxScriptBytes)}
            << a << one << loaded;
        // A temporary script whose snippet folder went missing has nothing to move.
        QTest::newRow("save under a name without a res folder")
            << "temp" << QStringList {"type print(4);\n", "remove-res", "save-as demo"}
            << QStringList {"saved/demo/demo.vxs=print(4);\n", "saved/demo/res!", "@temp!"}
            << QStringList {} << "saved/demo/demo.vxs"
            << "print(4);\n"
            << saved;
    }

    void fileFlows()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, files);
        QFETCH(QStringList, boxes);
        QFETCH(QString, current);
        QFETCH(QString, text);
        QFETCH(QString, status);
        const bool withoutRights = std::any_of(steps.begin(), steps.end(),
            [](const QString& step) { return step.startsWith(QLatin1String("no-add ")); });
        if (withoutRights && !runsWithoutRights())
            return;
        QVERIFY(writeText(mDir->filePath(QStringLiteral("saved/a/a.vxs")), "print(1);\n"));
        QVERIFY(writeText(mDir->filePath(QStringLiteral("saved/b/b.vxs")), "print(2);\n"));
        if (start == QLatin1String("a")) {
            Settings::setValue(
                Settings::Key::ScriptLastLoadVxs, mDir->filePath(QStringLiteral("saved/a/a.vxs")));
            Settings::setValue(Settings::Key::ScriptIsLocalTemp, false);
        }
        ScriptTable* t = openTable();
        QVERIFY(t);
        QCOMPARE(t->isLocalTemp(), start == QLatin1String("temp"));
        const QString tempFolder = t->isLocalTemp() ? t->folderOf() : QString();
        const auto place = [&](const QString& path) {
            return path.startsWith(QLatin1String("@temp")) ? tempFolder + path.mid(5)
                                                           : mDir->filePath(path);
        };

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        std::vector<std::unique_ptr<NoAddRights>> locked;
        for (const QString& step : qAsConst(steps)) {
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const QString arg = step.section(QLatin1Char(' '), 1);
            if (verb == QLatin1String("type")) {
                t->codeEditor()->selectAll();
                t->codeEditor()->insertPlainText(arg);
            } else if (verb == QLatin1String("change")) {
                const QString path = mDir->filePath(arg.section(QLatin1Char('='), 0, 0));
                QVERIFY(writeText(path, arg.section(QLatin1Char('='), 1).toUtf8()));
                QFile changed(path);
                QVERIFY(changed.open(QIODevice::ReadWrite));
                QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                    QFileDevice::FileModificationTime));
            } else if (verb == QLatin1String("swap")) {
                const QString path = mDir->filePath(arg.section(QLatin1Char('='), 0, 0));
                const QByteArray text = arg.section(QLatin1Char('='), 1).toUtf8();
                const QFileInfo before(path);
                QCOMPARE(before.size(), qint64(text.size()));
                QVERIFY(writeText(path, text));
                QFile swapped(path);
                QVERIFY(swapped.open(QIODevice::ReadWrite));
                QVERIFY(
                    swapped.setFileTime(before.lastModified(), QFileDevice::FileModificationTime));
            } else if (verb == QLatin1String("add")) {
                QVERIFY(writeText(place(arg.section(QLatin1Char('='), 0, 0)),
                    arg.section(QLatin1Char('='), 1).toUtf8()));
            } else if (verb == QLatin1String("remove")) {
                QVERIFY(QFile::remove(mDir->filePath(arg)));
            } else if (verb == QLatin1String("warned")) {
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(arg));
            } else if (verb == QLatin1String("remove-dir")) {
                QVERIFY(QDir(mDir->filePath(arg)).removeRecursively());
            } else if (verb == QLatin1String("make-dir")) {
                QVERIFY(QDir().mkpath(mDir->filePath(arg)));
            } else if (verb == QLatin1String("no-add")) {
                const QString folder
                    = arg == QLatin1String("temp") ? t->tempFolder() : mDir->filePath(arg);
                locked.push_back(std::make_unique<NoAddRights>(folder));
                QFile probe(folder + QStringLiteral("/probe"));
                QVERIFY2(!probe.open(QIODevice::WriteOnly), "this user may add files anywhere");
            } else if (verb == QLatin1String("remove-res")) {
                QVERIFY(QDir(t->resFolder()).removeRecursively());
            } else if (verb == QLatin1String("huge")) {
                QFile huge(mDir->filePath(arg));
                QVERIFY(huge.open(QIODevice::WriteOnly));
                QVERIFY(huge.resize(kMaxScriptBytes + 1));
                QTest::ignoreMessage(QtWarningMsg,
                    QRegularExpression(QStringLiteral("^loadFile: .* cannot be loaded: ")));
            } else if (verb == QLatin1String("save")) {
                t->saveBtnSlot();
            } else if (verb == QLatin1String("save-limited")) {
                QTest::ignoreMessage(
                    QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot save script ")));
                const FileSizeLimit limit(arg.toULongLong());
                t->saveBtnSlot();
            } else if (verb == QLatin1String("save-as")) {
                dialogs.then(typeName(arg));
                dialogs.then(pickFolder(mDir->filePath(QStringLiteral("saved"))));
                t->saveBtnSlot();
            } else if (verb == QLatin1String("load")) {
                const QString answer = arg.section(QLatin1Char(' '), 1);
                if (answer != QLatin1String("unasked")) {
                    dialogs.then(DialogAnswerer::press(
                        answer == QLatin1String("ok") ? QMessageBox::Ok : QMessageBox::Cancel));
                }
                if (answer != QLatin1String("cancel")) {
                    dialogs.then(DialogAnswerer::openFile(
                        mDir->filePath(arg.section(QLatin1Char(' '), 0, 0))));
                }
                button("loadBtn")->click();
            } else if (verb == QLatin1String("new")) {
                if (arg != QLatin1String("unasked")) {
                    dialogs.then(DialogAnswerer::press(
                        arg == QLatin1String("ok") ? QMessageBox::Ok : QMessageBox::Cancel));
                }
                button("newBtn")->click();
            } else if (verb == QLatin1String("clean")) {
                t->cleanBtnSlot();
            } else if (verb == QLatin1String("play")) {
                QVERIFY(playToEnd(&ends));
            } else if (verb == QLatin1String("img")) {
                button("screenCapBtn")->click();
                t->imgEditor()->hide();
            } else if (verb == QLatin1String("close")) {
                QTest::keyClick(t, Qt::Key_Escape);
            } else {
                QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
            }
        }

        QTRY_VERIFY(!boxOpen());
        const QStringList shown = boxesSeen(dialogs);
        bool boxesMatch = shown.size() == boxes.size();
        for (int i = 0; boxesMatch && i < boxes.size(); ++i) {
            boxesMatch = boxes.at(i).startsWith(QLatin1Char('~'))
                ? QRegularExpression(boxes.at(i).mid(1)).match(shown.at(i)).hasMatch()
                : boxes.at(i) == shown.at(i);
        }
        QVERIFY2(boxesMatch, qPrintable(shown.join(QStringLiteral("\n--\n"))));
        for (const QString& file : qAsConst(files)) {
            QString path = file.section(QLatin1Char('='), 0, 0);
            const bool absent = path.endsWith(QLatin1Char('!'));
            if (absent)
                path.chop(1);
            path = path == QLatin1String("@current") ? t->lastLoadScript() : place(path);
            if (absent)
                QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
            else
                QCOMPARE(readText(path), file.section(QLatin1Char('='), 1).toUtf8());
        }
        if (current == QLatin1String("temp")) {
            QVERIFY(t->isLocalTemp());
        } else {
            QVERIFY(!t->isLocalTemp());
            QCOMPARE(t->lastLoadScript(), mDir->filePath(current));
        }
        QCOMPARE(t->windowTitle(),
            QStringLiteral("Vexorin Script: ") + QFileInfo(t->lastLoadScript()).fileName());
        QCOMPARE(t->codeEditor()->toPlainText(), text);
        QCOMPARE(control<QLabel>("scriptStatus")->text(), status);
    }

    // A temporary script saved under a name onto another file system: its snippets reach the
    // new "res" folder (copied, the old ones removed once all arrived), and the next New, which
    // has nothing left to ask, leaves them there. When they cannot get there (the disk is full)
    // the whole save fails: nothing is reported saved, the temporary script stays the current
    // one with its snippets, and nothing is left at the new place.
    void saveOntoAnotherFileSystem_data()
    {
        QTest::addColumn<int>("snippetBytes");
        QTest::newRow("room for the snippets") << 4096;
        QTest::newRow("no room for the snippets") << int(2 * kSecondFsBytes);
    }

    void saveOntoAnotherFileSystem()
    {
        QFETCH(int, snippetBytes);
        QString other;
        bool sized = false;
        std::unique_ptr<QTemporaryDir> own;
        if (!runsOnSecondFileSystem(&other, &sized, &own))
            return;
        const bool fits = snippetBytes < kSecondFsBytes / 2;
        if (!fits && !sized)
            QSKIP("/dev/shm has room for anything: a full disk needs a file system of the test's "
                  "own");
        QVERIFY(deviceOf(other) != deviceOf(mWorkspace));
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString before = t->lastLoadScript();
        const QString tempFolder = t->folderOf();
        const QString tempRes = t->resFolder();
        const QString title = t->windowTitle();
        QByteArray snippet(snippetBytes, '\0');
        for (char& byte : snippet)
            byte = char(QRandomGenerator::global()->bounded(256));
        const QString name = QStringLiteral("/20240101-101010.png");
        QVERIFY(vxtest::writeFile(tempRes + name, snippet));
        QVERIFY(vxtest::writeFile(tempRes + name + QStringLiteral(".vxt"), "display copy"));
        setScript("click(\"res/20240101-101010.png\");\n");

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        dialogs.then(typeName(QStringLiteral("demo")));
        dialogs.then(pickFolder(other));
        const QString folder = other + QStringLiteral("/demo");
        if (!fits)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^saveBtnSlot: ")));
        QCOMPARE(t->saveBtnSlot(), fits);
        QTRY_VERIFY(!boxOpen());
        if (fits) {
            QCOMPARE(boxesSeen(dialogs), QStringList());
            QCOMPARE(t->lastLoadScript(), folder + QStringLiteral("/demo.vxs"));
            QVERIFY(!t->isLocalTemp());
            QCOMPARE(readText(folder + QStringLiteral("/demo.vxs")),
                QByteArray("click(\"res/20240101-101010.png\");\n"));
            QCOMPARE(readText(folder + QStringLiteral("/res") + name), snippet);
            QCOMPARE(readText(folder + QStringLiteral("/res") + name + QStringLiteral(".vxt")),
                QByteArray("display copy"));
            QVERIFY(!QFileInfo::exists(tempFolder));
            QCOMPARE(control<QLabel>("scriptStatus")->text(),
                QStringLiteral("File saved successfully."));
            // Nothing left to lose: New asks nothing, and the snippets stay at the new place.
            t->newBtnSlot();
            QCOMPARE(dialogs.seen().size(), 2);
            QVERIFY(t->isLocalTemp());
            QCOMPARE(readText(folder + QStringLiteral("/res") + name), snippet);
        } else {
            QCOMPARE(boxesSeen(dialogs),
                QStringList({QStringLiteral("Unable to save resource: ") + tempRes
                    + QStringLiteral("->") + folder + QStringLiteral("/res")}));
            QCOMPARE(t->lastLoadScript(), before);
            QVERIFY(t->isLocalTemp());
            QCOMPARE(t->windowTitle(), title);
            QCOMPARE(control<QLabel>("scriptStatus")->text(),
                QStringLiteral("File successfully loaded."));
            QVERIFY(button("saveBtn")->isEnabled());
            QVERIFY(!QFileInfo::exists(folder));
            QCOMPARE(readText(tempRes + name), snippet);
            QCOMPARE(readText(tempRes + name + QStringLiteral(".vxt")), QByteArray("display copy"));
            // The temporary script is still there to lose: New asks.
            dialogs.then(DialogAnswerer::press(QMessageBox::Cancel));
            t->newBtnSlot();
            QCOMPARE(dialogs.seen().last().title, QStringLiteral("Save Confirm"));
            QCOMPARE(t->lastLoadScript(), before);
            QCOMPARE(readText(tempRes + name), snippet);
        }
    }

    // A script the user may not read is not loaded: the box says why, the current script stays
    // the current one with its text, and neither file is written.
    void unreadableScriptIsNotLoaded()
    {
        if (!runsWithoutRights())
            return;
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString current = t->lastLoadScript();
        const QString title = t->windowTitle();
        setScript("print(1);\n");
        const QString locked = mDir->filePath(QStringLiteral("saved/locked/locked.vxs"));
        QVERIFY(writeText(locked, "print(2);\n"));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        QFile probe(locked);
        QVERIFY2(!probe.open(QIODevice::ReadOnly), "this user may read anything");

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(
                QStringLiteral("loadFile: %1 cannot be loaded: Permission denied").arg(locked)));
        QVERIFY(!t->loadFile(locked));
        QTRY_VERIFY(!boxOpen());
        QCOMPARE(boxesSeen(dialogs), QStringList({"Unable to open file: Permission denied"}));
        QCOMPARE(t->lastLoadScript(), current);
        QCOMPARE(t->windowTitle(), title);
        QCOMPARE(t->codeEditor()->toPlainText(), QStringLiteral("print(1);\n"));
        // The edit still goes to the current script; the unread one stays as it was.
        QTest::keyClick(t, Qt::Key_Escape);
        QCOMPARE(readText(current), QByteArray("print(1);\n"));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readText(locked), QByteArray("print(2);\n"));
    }

    // A script the user may write, in a folder the user may not add files to, is saved: in
    // place, since nothing can be written beside it.
    void scriptInAFolderWithoutAddRightsIsSaved()
    {
        if (!runsWithoutRights())
            return;
        const QString folder = mDir->filePath(QStringLiteral("saved/fixed"));
        const QString script = folder + QStringLiteral("/fixed.vxs");
        QVERIFY(writeText(script, "print(1);\n"));
        Settings::setValue(Settings::Key::ScriptLastLoadVxs, script);
        Settings::setValue(Settings::Key::ScriptIsLocalTemp, false);
        const NoAddRights locked(folder);
        QFile probe(folder + QStringLiteral("/probe"));
        QVERIFY2(!probe.open(QIODevice::WriteOnly), "this user may add files anywhere");
        ScriptTable* t = openTable();
        QVERIFY(t);
        t->codeEditor()->selectAll();
        t->codeEditor()->insertPlainText(QStringLiteral("print(2);\n"));

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        QVERIFY(t->saveBtnSlot());
        QCOMPARE(readText(script), QByteArray("print(2);\n"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"fixed.vxs"}));
        QCOMPARE(
            control<QLabel>("scriptStatus")->text(), QStringLiteral("File saved successfully."));
        QVERIFY(!button("saveBtn")->isEnabled());
        QCOMPARE(dialogs.seen().size(), 0);
    }

    // A snippet picture the editor rewrites in place (its folder takes no new file) and that
    // cannot be written whole is put back as it was, and the box says so.
    void pictureWrittenInPlaceIsPutBackWhenItFails()
    {
        if (!runsWithoutRights())
            return;
        const QString folder = mDir->filePath(QStringLiteral("saved/pic"));
        const QString script = folder + QStringLiteral("/pic.vxs");
        const QString picture = folder + QStringLiteral("/res/p.png");
        QVERIFY(writeText(script, "// res/p.png\n"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/res")));
        QImage pixels(64, 64, QImage::Format_RGB32);
        pixels.fill(Qt::darkCyan);
        QVERIFY(ImageUtils::saveSnippet(pixels, picture, QRect(0, 0, 1, 1), QPoint(1, 1)));
        const QByteArray old = readText(picture);
        Settings::setValue(Settings::Key::ScriptLastLoadVxs, script);
        Settings::setValue(Settings::Key::ScriptIsLocalTemp, false);
        const NoAddRights locked(folder + QStringLiteral("/res"));
        ScriptTable* t = openTable();
        QVERIFY(t);
        t->loadImageSlot(picture);
        ImgEditor* editor = t->imgEditor();
        QCOMPARE(editor->path(), picture);
        // A region with longer numbers: the picture's file grows past what the disk has room for.
        const QRect before = editor->region();
        QWidget* shown = vxtest::snippetPicture(editor);
        vxtest::sendMouse(shown, QEvent::MouseButtonPress, QPoint(60, 70), Qt::LeftButton);
        QTRY_VERIFY([&] {
            vxtest::sendMouse(shown, QEvent::MouseMove, QPoint(300, 340), Qt::LeftButton);
            return editor->region() != before;
        }());
        vxtest::sendMouse(shown, QEvent::MouseButtonRelease, QPoint(300, 340), Qt::LeftButton);

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        const QString text = QStringLiteral("Cannot save image to %1\nFile too large\nThe file is "
                                            "as it was")
                                 .arg(picture);
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Cannot write %1: File too large\nThe file is as it was")
                           .arg(picture)));
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(text));
        {
            const FileSizeLimit limit(rlim_t(old.size()));
            editor->saveSlot();
        }
        QTRY_VERIFY(!boxOpen());
        QCOMPARE(boxesSeen(dialogs), QStringList({QStringLiteral("Warning: ") + text}));
        QCOMPARE(readText(picture), old);
        QCOMPARE(QDir(folder + QStringLiteral("/res")).entryList(QDir::Files | QDir::Hidden),
            QStringList({"p.png"}));
    }

    // The last script is gone and no temporary script can be made at the first Show (the disk
    // takes no new file): a box says why and no script is open. Nothing is written for one,
    // no snippet folder is made anywhere, the last script stays remembered, and Save makes the
    // text a script of its own.
    void firstShowWithoutRoomForATemporaryScript()
    {
        if (!runsWithoutRights())
            return;
        const QString gone = mDir->filePath(QStringLiteral("gone/gone.vxs"));
        Settings::setValue(Settings::Key::ScriptLastLoadVxs, gone);
        Settings::setValue(Settings::Key::ScriptIsLocalTemp, true);
        const QString temp = mWorkspace + QStringLiteral("/.tmp_vxs");
        QVERIFY(QDir().mkpath(temp));
        const NoAddRights locked(temp);
        ScriptTable* t = makeTable();
        QVERIFY(t->selectWorkspace());
        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^cannot create folder: ")));
        t->show();
        QTRY_VERIFY(!boxOpen());
        const QStringList boxes = boxesSeen(dialogs);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(
                     QStringLiteral("Unable to make a new script: %1/tmp_").arg(temp)),
            qPrintable(boxes.first()));
        QVERIFY(boxes.first().endsWith(QStringLiteral(": Permission denied")));
        QCOMPARE(t->lastLoadScript(), QString());
        QVERIFY(!t->isLocalTemp());
        QCOMPARE(t->windowTitle(), QStringLiteral("Vexorin Script"));
        QVERIFY(!button("screenCapBtn")->isEnabled());

        // Taps become clicks at their points: there is no script folder for snippets.
        ImageUtils::getInstance()->updateRawImage(gradientStill(100, 200), 100, 200);
        button("recordBtn")->click();
        t->recordHook()->recordEvent(0, 0.5, 0.25, 0, QString());
        t->recordHook()->recordEvent(1, 0.5, 0.25, 0, QString());
        button("recordBtn")->click();
        QTRY_COMPARE(t->codeEditor()->toPlainText(), QStringLiteral("click(pos(0.5, 0.25));\n"));
        ImageUtils::releaseInstance();
        QTest::keyClick(t, Qt::Key_Escape);
        QCOMPARE(boxesSeen(dialogs).size(), 1);
        QVERIFY(!QFileInfo::exists(mDir->filePath(QStringLiteral("gone"))));
        QCOMPARE(Settings::value(Settings::Key::ScriptLastLoadVxs, QString()).toString(), gone);

        t->show();
        const QString target = mDir->filePath(QStringLiteral("saved"));
        QVERIFY(QDir().mkpath(target));
        dialogs.then(typeName(QStringLiteral("kept")));
        dialogs.then(pickFolder(target));
        QVERIFY(t->saveBtnSlot());
        QCOMPARE(t->lastLoadScript(), target + QStringLiteral("/kept/kept.vxs"));
        QCOMPARE(readText(t->lastLoadScript()), QByteArray("click(pos(0.5, 0.25));\n"));
        QVERIFY(button("screenCapBtn")->isEnabled());
    }

    // Recording makes the "res" folder in the script's folder when it is missing, and taps
    // become clicks on snippets there. Where it cannot be made (a file named res, a folder the
    // user may not add to) a box says so once, when recording starts, and taps become clicks at
    // their points.
    void recordingMakesTheSnippetFolder_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("no res folder yet") << "none";
        QTest::newRow("a file named res") << "file";
        QTest::newRow("a folder without add rights") << "rights";
    }

    void recordingMakesTheSnippetFolder()
    {
        QFETCH(QString, obstacle);
        if (obstacle == QLatin1String("rights") && !runsWithoutRights())
            return;
        const QString folder = mDir->filePath(QStringLiteral("saved/rec"));
        const QString script = folder + QStringLiteral("/rec.vxs");
        const QString res = folder + QStringLiteral("/res");
        QVERIFY(writeText(script, ""));
        if (obstacle == QLatin1String("file"))
            QVERIFY(vxtest::writeFile(res, "not a folder"));
        std::unique_ptr<NoAddRights> locked;
        if (obstacle == QLatin1String("rights"))
            locked = std::make_unique<NoAddRights>(folder);
        Settings::setValue(Settings::Key::ScriptLastLoadVxs, script);
        Settings::setValue(Settings::Key::ScriptIsLocalTemp, false);
        ScriptTable* t = openTable();
        QVERIFY(t);
        ImageUtils::getInstance()->updateRawImage(gradientStill(100, 200), 100, 200);

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        const bool made = obstacle == QLatin1String("none");
        if (!made)
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(QStringLiteral("Snippet folder %1 cannot be made").arg(res)));
        button("recordBtn")->click();
        for (int tap = 0; tap < 2; ++tap) {
            t->recordHook()->recordEvent(0, 0.5, 0.25, 0, QString());
            t->recordHook()->recordEvent(1, 0.5, 0.25, 0, QString());
        }
        button("recordBtn")->click();
        QTRY_COMPARE(t->codeEditor()->toPlainText().count(QStringLiteral("click(")), 2);
        QTRY_VERIFY(!boxOpen());
        const QString text = t->codeEditor()->toPlainText();
        if (made) {
            QCOMPARE(boxesSeen(dialogs), QStringList());
            const QStringList names = QDir(res).entryList({QStringLiteral("*.png")}, QDir::Files);
            QCOMPARE(names.size(), 2);
            for (const QString& name : names)
                QVERIFY2(text.contains(QStringLiteral("click(\"res/%1\");\n").arg(name)),
                    qPrintable(text));
        } else {
            QCOMPARE(boxesSeen(dialogs),
                QStringList({QStringLiteral("Unable to save resource: ") + res
                    + QStringLiteral(" cannot be made\nTaps are recorded without snippets")}));
            QCOMPARE(text.count(QStringLiteral("click(pos(0.5, 0.25));\n")), 2);
        }
        ImageUtils::releaseInstance();
    }
};

VX_TEST_MAIN(TestScriptFileFlows)
#include "tst_scriptfileflows.moc"
