#include "ScriptTableFixture.h"
#include "script/CodeViewer.h"
#include "script/ImgEditor.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>

// The script workspace's files driven through its window: the workspace and its temporary
// folder, New, Load, Save under a name and in place, the writes that come with Play, Img. and
// closing, the snippet folder that follows the script, and Clean. tst_scriptfileflows goes
// through the same flows step by step, also on another disk and as a user without rights.

using namespace scripttest;

class TestScriptTableFiles : public ScriptTableFixture
{
    Q_OBJECT

private slots:
    // The window opens beside the main window, and its first showing makes a temporary script
    // with its "res" folder when the last script is gone; closing hides it and remembers the
    // script for the next start.
    void firstShowMakesATemporaryScript()
    {
        // The script remembered from last time is gone.
        Settings::setValue(
            Settings::Key::ScriptLastLoadVxs, mDir->filePath(QStringLiteral("gone/gone.vxs")));
        ScriptTable* t = makeTable();
        QCOMPARE(t->pos(), QPoint(500, 200));
        QVERIFY(t->selectWorkspace());
        const QString temp = mWorkspace + QStringLiteral("/.tmp_vxs");
        QVERIFY(QFileInfo(temp).isDir());
        QCOMPARE(t->heldFrameCopies(), 0);
        t->show();
        QCOMPARE(t->heldFrameCopies(), 1);

        const QStringList made = QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(made.size(), 1);
        const QString name = made.first();
        QVERIFY2(QRegularExpression(QStringLiteral("^tmp_\\d{8}-\\d{6}$")).match(name).hasMatch(),
            qPrintable(name));
        const QString script = QStringLiteral("%1/%2/%2.vxs").arg(temp, name);
        QVERIFY(QFileInfo(script).isFile());
        QVERIFY(QFileInfo(temp + QLatin1Char('/') + name + QStringLiteral("/res")).isDir());
        QCOMPARE(t->lastLoadScript(), script);
        QVERIFY(t->isLocalTemp());
        QCOMPARE(t->windowTitle(), QStringLiteral("Vexorin Script: %1.vxs").arg(name));
        QCOMPARE(
            control<QLabel>("scriptStatus")->text(), QStringLiteral("File successfully loaded."));
        // An unmodified temporary script can still be saved somewhere of the user's choosing.
        QVERIFY(button("saveBtn")->isEnabled());

        setScript("print(1);\n");
        QTest::keyClick(t, Qt::Key_Escape);
        QVERIFY(!t->isVisible());
        QCOMPARE(t->heldFrameCopies(), 0);
        QCOMPARE(readText(script), QByteArray("print(1);\n"));
        QCOMPARE(Settings::value(Settings::Key::ScriptLastLoadVxs, QString()).toString(), script);
        QCOMPARE(Settings::value(Settings::Key::ScriptIsLocalTemp, false).toBool(), true);
        // Hidden, not gone: it reopens with its text.
        t->show();
        QCOMPARE(t->codeEditor()->toPlainText(), QStringLiteral("print(1);\n"));
    }

    void closedBeforeShownWritesNothing()
    {
        makeTable()->close();
        ScriptTable::releaseInstance();
        QVERIFY(!QSettings().contains(Settings::Key::ScriptLastLoadVxs));
        QVERIFY(!QSettings().contains(Settings::Key::ScriptIsLocalTemp));
    }

    void firstShowLoadsTheLastScript()
    {
        const QString script = mDir->filePath(QStringLiteral("saved/mine/mine.vxs"));
        QVERIFY(writeText(script, "click(pos(0.5, 0.5));\n"));
        Settings::setValue(Settings::Key::ScriptLastLoadVxs, script);
        Settings::setValue(Settings::Key::ScriptIsLocalTemp, false);
        ScriptTable* t = openTable();
        QVERIFY(t);
        QCOMPARE(t->codeEditor()->toPlainText(), QStringLiteral("click(pos(0.5, 0.5));\n"));
        QVERIFY(!t->isLocalTemp());
        QCOMPARE(t->workPath(), QFileInfo(script).path());
        // Saved and unmodified: nothing to save.
        QVERIFY(!button("saveBtn")->isEnabled());
        QCOMPARE(t->windowTitle(), QStringLiteral("Vexorin Script: mine.vxs"));
    }

    void cancelledWorkspaceKeepsTheWindowClosed()
    {
        // A file where the temporary folder should go: it cannot be made.
        QVERIFY(vxtest::writeFile(mWorkspace + QStringLiteral("/.tmp_vxs"), "x"));
        ScriptTable* t = makeTable();
        DialogAnswerer dialogs;
        dialogs.then(DialogAnswerer::press(QMessageBox::Ok));
        dialogs.then([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        dialogs.then(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(QtCriticalMsg,
            qPrintable(
                QStringLiteral("cannot create temp folder at: %1/.tmp_vxs").arg(mWorkspace)));
        QTest::ignoreMessage(QtWarningMsg, "tempPath is empty");
        QVERIFY(!t->selectWorkspace());
        QCOMPARE(dialogs.seen().size(), 3);
        QCOMPARE(dialogs.seen().at(0).title, QStringLiteral("Workspace did not setup"));
        QCOMPARE(dialogs.seen().at(1).title, QStringLiteral("Select WorkSpace"));
        QCOMPARE(dialogs.seen().at(2).title, QStringLiteral("Workspace invalid"));

        // Choosing a folder makes the temporary folder there.
        const QString other = mDir->filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        dialogs.then(DialogAnswerer::press(QMessageBox::Ok));
        dialogs.then(pickFolder(other));
        QTest::ignoreMessage(QtCriticalMsg,
            qPrintable(
                QStringLiteral("cannot create temp folder at: %1/.tmp_vxs").arg(mWorkspace)));
        QVERIFY(t->selectWorkspace());
        QVERIFY(QFileInfo(other + QStringLiteral("/.tmp_vxs")).isDir());
        QCOMPARE(Settings::value(Settings::Key::Workspace, QString()).toString(), other);
    }

    // Saving a temporary script makes <folder>/<name>/<name>.vxs, moves its snippets there and
    // deletes the temporary script's folder.
    void saveMovesATemporaryScript_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("name") << QStringLiteral("demo");
        QTest::newRow("name with the ending") << QStringLiteral("demo.vxs");
    }

    void saveMovesATemporaryScript()
    {
        QFETCH(QString, typed);
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString tempScriptFolder = t->folderOf();
        QVERIFY(vxtest::writeFile(t->resFolder() + QStringLiteral("/20240101-101010.png"), "png"));
        setScript("click(\"res/20240101-101010.png\");\n");
        const QString target = mDir->filePath(QStringLiteral("saved"));
        QVERIFY(QDir().mkpath(target));

        DialogAnswerer dialogs;
        dialogs.then(typeName(typed));
        dialogs.then(pickFolder(target));
        QVERIFY(t->saveBtnSlot());
        const QString script = target + QStringLiteral("/demo/demo.vxs");
        QCOMPARE(t->lastLoadScript(), script);
        QVERIFY(!t->isLocalTemp());
        QCOMPARE(t->workPath(), target + QStringLiteral("/demo"));
        QCOMPARE(readText(script), QByteArray("click(\"res/20240101-101010.png\");\n"));
        QVERIFY(QFileInfo(target + QStringLiteral("/demo/res/20240101-101010.png")).isFile());
        QVERIFY(!QFileInfo::exists(tempScriptFolder));
        QVERIFY(!button("saveBtn")->isEnabled());

        // A saved script is saved in place, asking nothing.
        setScript("print(2);\n");
        QVERIFY(button("saveBtn")->isEnabled());
        QVERIFY(t->saveBtnSlot());
        QCOMPARE(readText(script), QByteArray("print(2);\n"));
        QCOMPARE(dialogs.seen().size(), 2);
        t->close();
        QCOMPARE(Settings::value(Settings::Key::ScriptIsLocalTemp, true).toBool(), false);
        QCOMPARE(Settings::value(Settings::Key::ScriptLastLoadVxs, QString()).toString(), script);
    }

    // A script in a folder whose name merely begins like the temporary folder is the user's:
    // it is not taken for a temporary one, and saving it deletes nothing.
    void aLookalikeFolderIsNotTemporary()
    {
        const QString folder = mWorkspace + QStringLiteral("/.tmp_vxs_mine/keep");
        const QString script = folder + QStringLiteral("/keep.vxs");
        QVERIFY(writeText(script, "print(1);\n"));
        QVERIFY(writeText(folder + QStringLiteral("/res/a.png"), "png"));
        QVERIFY(vxtest::writeFile(folder + QStringLiteral("/notes.txt"), "mine"));
        Settings::setValue(Settings::Key::ScriptLastLoadVxs, script);
        ScriptTable* t = openTable();
        QVERIFY(t);
        QCOMPARE(t->lastLoadScript(), script);
        QVERIFY(!t->isLocalTemp());

        DialogAnswerer dialogs;
        setScript("print(3);\n");
        QVERIFY(t->saveBtnSlot());
        QCOMPARE(dialogs.seen().size(), 0);
        QCOMPARE(readText(script), QByteArray("print(3);\n"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/notes.txt")).isFile());
        QVERIFY(QFileInfo(folder + QStringLiteral("/res/a.png")).isFile());

        // A script truly below the temporary folder is temporary again, also reached through a
        // link.
        const QString below = mWorkspace + QStringLiteral("/.tmp_vxs/old/old.vxs");
        QVERIFY(writeText(below, ""));
        QVERIFY(t->loadFile(below));
        QVERIFY(t->isLocalTemp());
        QVERIFY(t->loadFile(script));
        QVERIFY(!t->isLocalTemp());
        const QString link = mDir->filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(mWorkspace + QStringLiteral("/.tmp_vxs/old"), link));
        QVERIFY(t->loadFile(link + QStringLiteral("/old.vxs")));
        QVERIFY(t->isLocalTemp());
    }

    // Names and places a temporary script may not be saved under, each with a box that says
    // why; nothing is written anywhere, also not below the temporary folder when a link leads
    // there.
    void saveRefusals_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString noFolders = QStringLiteral("Please type a script name without folders");
        const QString noTemp = QStringLiteral("Do not save vxs in the tmp folder");
        QTest::newRow("parent folder") << "../escaped"
                                       << "saved"
                                       << "Unable to save vxs" << noFolders;
        QTest::newRow("sub-folder") << "a/b"
                                    << "saved"
                                    << "Unable to save vxs" << noFolders;
        QTest::newRow("backslash") << "..\\escaped"
                                   << "saved"
                                   << "Unable to save vxs" << noFolders;
        QTest::newRow("dot dot") << ".."
                                 << "saved"
                                 << "Unable to save vxs" << noFolders;
        QTest::newRow("inside the temporary folder") << "demo"
                                                     << "ws/.tmp_vxs"
                                                     << "Unable to save vxs" << noTemp;
        QTest::newRow("through a link into the temporary folder") << "demo"
                                                                  << "saved/link"
                                                                  << "Unable to save vxs" << noTemp;
        QTest::newRow("folder exists") << "taken"
                                       << "saved"
                                       << "Unable to save vxs"
                                       << "saved/taken already exists";
    }

    void saveRefusals()
    {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QFETCH(QString, title);
        QFETCH(QString, text);
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString before = t->lastLoadScript();
        QVERIFY(QDir().mkpath(mDir->filePath(QStringLiteral("saved/taken"))));
        QVERIFY(QFile::link(t->folderOf(), mDir->filePath(QStringLiteral("saved/link"))));
        const QStringList savedBefore = QDir(mDir->filePath(QStringLiteral("saved")))
                                            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        const QStringList topBefore
            = QDir(mDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        setScript("print(1);\n");

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        dialogs.then(typeName(typed));
        if (!typed.contains(QLatin1Char('/')) && !typed.contains(QLatin1Char('\\'))
            && typed != QLatin1String(".."))
            dialogs.then(pickFolder(mDir->filePath(folder)));
        else
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(
                    QStringLiteral("saveBtnSlot: script name %1 is not a plain name").arg(typed)));
        QVERIFY(!t->saveBtnSlot());
        QTRY_COMPARE(dialogs.seen().size() > 0 ? dialogs.seen().last().title : QString(), title);
        QCOMPARE(dialogs.seen().last().text,
            text.startsWith(QLatin1String("saved/")) ? mDir->filePath(text) : text);
        QCOMPARE(t->lastLoadScript(), before);
        QVERIFY(t->isLocalTemp());
        QCOMPARE(t->workPath(), QFileInfo(before).path());
        QCOMPARE(QDir(mDir->filePath(QStringLiteral("saved")))
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            savedBefore);
        QCOMPARE(QDir(mDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), topBefore);
        QCOMPARE(QDir(mWorkspace + QStringLiteral("/.tmp_vxs"))
                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                     .size(),
            1);
    }

    // New asks only when there is something to lose, and then deletes every temporary script.
    void newReplacesTemporaryScripts()
    {
        const QString leftOver = mWorkspace + QStringLiteral("/.tmp_vxs/tmp_old/tmp_old.vxs");
        QVERIFY(writeText(leftOver, "print(0);\n"));
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("print(1);\n");
        const QString current = t->lastLoadScript();

        DialogAnswerer dialogs;
        dialogs.then(DialogAnswerer::press(QMessageBox::Cancel));
        t->newBtnSlot();
        QCOMPARE(dialogs.seen().size(), 1);
        QCOMPARE(dialogs.seen().first().title, QStringLiteral("Save Confirm"));
        QCOMPARE(t->lastLoadScript(), current);
        QCOMPARE(t->codeEditor()->toPlainText(), QStringLiteral("print(1);\n"));

        // The new script's name has the time to the second: make it differ from the current one.
        QTest::qWait(1100);
        control<QToolButton>("viewBtn")->click();
        QVERIFY(t->codeViewer()->isVisible());
        dialogs.then(DialogAnswerer::press(QMessageBox::Ok));
        t->newBtnSlot();
        QCOMPARE(dialogs.seen().size(), 2);
        QVERIFY(!QFileInfo::exists(leftOver));
        QVERIFY(!QFileInfo::exists(current));
        QVERIFY(QFileInfo(t->lastLoadScript()).isFile());
        QVERIFY(t->isLocalTemp());
        QVERIFY(t->codeEditor()->toPlainText().isEmpty());
        QVERIFY(t->codeEditor()->document()->isModified());
        QVERIFY(t->codeEditor()->isVisible());
        QVERIFY(!button("viewBtn")->isChecked());

        // A saved, unmodified script asks nothing.
        const QString saved = mDir->filePath(QStringLiteral("s/s.vxs"));
        QVERIFY(writeText(saved, "print(1);\n"));
        QVERIFY(t->loadFile(saved));
        t->newBtnSlot();
        QCOMPARE(dialogs.seen().size(), 2);
        QVERIFY(t->isLocalTemp());
    }

    // Two running copies on one workspace (two phones): New in one removes every temporary
    // script that no running copy holds, but not the one the other copy works on, which stays
    // that copy's (it is not loaded here) and takes its later writes. Once that copy has ended,
    // its script goes with the next New.
    void newLeavesAnotherCopysScriptAlone()
    {
        const QString temp = mWorkspace + QStringLiteral("/.tmp_vxs");
        const QString leftOver = temp + QStringLiteral("/tmp_old/tmp_old.vxs");
        QVERIFY(writeText(leftOver, "print(0);\n"));
        // What a copy that ended left beside its script holds nothing.
        QVERIFY(vxtest::writeFile(temp + QStringLiteral("/tmp_old.lock"), ""));
        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("XDG_CONFIG_HOME"), mDir->filePath(QStringLiteral("other-config")));
        other.setProcessEnvironment(environment);
        other.start(QStringLiteral(VX_WORKSPACE_COPY), {mWorkspace});
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 30000);
        const QByteArray ready = other.readLine().trimmed();
        QVERIFY2(ready.startsWith("ready "), ready.constData());
        const QString theirs = QString::fromLocal8Bit(ready.mid(6));
        const QString theirSnippet
            = QFileInfo(theirs).path() + QStringLiteral("/res/20240101-000000.png");

        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString mine = t->lastLoadScript();
        QVERIFY(mine != theirs);
        setScript("print(1);\n");
        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        t->newBtnSlot();
        QCOMPARE(dialogs.seen().size(), 1);
        QVERIFY(QFileInfo(t->lastLoadScript()).isFile());
        QVERIFY(!QFileInfo::exists(mine));
        QVERIFY(!QFileInfo::exists(leftOver));
        QVERIFY(!QFileInfo::exists(temp + QStringLiteral("/tmp_old.lock")));
        QVERIFY(QFileInfo(theirs).isFile());
        QCOMPARE(readText(theirSnippet), QByteArray("snippet"));

        const QString current = t->lastLoadScript();
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("loadFile: %1 is held by another running copy").arg(theirs)));
        QVERIFY(!t->loadFile(theirs));
        QTRY_COMPARE(dialogs.seen().size(), 2);
        QCOMPARE(dialogs.seen().last().text,
            QStringLiteral("Another running copy of the program works on this temporary script"));
        QCOMPARE(t->lastLoadScript(), current);

        other.write("close\n");
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.readAll().trimmed(), QByteArray("closed"));
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(readText(theirs), QByteArray("print(7);\n"));

        t->newBtnSlot();
        QVERIFY(!QFileInfo::exists(QFileInfo(theirs).path()));
        const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(left.size(), 2);
        QVERIFY(left.contains(QFileInfo(t->lastLoadScript()).dir().dirName()));
    }

    // A script is written beside its old self and renamed over it: a write that fails part way
    // (the disk is full) leaves the old script whole, and the user is told.
    void failedWriteKeepsTheOldScript()
    {
        const QString folder = mDir->filePath(QStringLiteral("saved/keep"));
        const QString script = folder + QStringLiteral("/keep.vxs");
        QVERIFY(writeText(script, "print(1);\n"));
        Settings::setValue(Settings::Key::ScriptLastLoadVxs, script);
        Settings::setValue(Settings::Key::ScriptIsLocalTemp, false);
        ScriptTable* t = openTable();
        QVERIFY(t);
        // Typed, as a user would.
        t->codeEditor()->selectAll();
        t->codeEditor()->insertPlainText(
            QString::fromLatin1(QByteArray("print(2);\n").repeated(8000)));
        QVERIFY(button("saveBtn")->isEnabled());

        DialogAnswerer dialogs;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot save script .*keep\\.vxs: ")));
        bool saved = true;
        {
            const FileSizeLimit limit(16 * 1024);
            saved = t->saveBtnSlot();
        }
        QCOMPARE(readText(script), QByteArray("print(1);\n"));
        QVERIFY(!saved);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"keep.vxs"}));
        QTRY_COMPARE(dialogs.seen().size(), 1);
        QCOMPARE(dialogs.seen().first().title, QStringLiteral("Unable to open file"));
        // Nothing was saved: the edit is still there to be saved.
        QVERIFY(button("saveBtn")->isEnabled());
        QVERIFY(t->saveBtnSlot());
        QCOMPARE(readText(script), QByteArray("print(2);\n").repeated(8000));
    }

    // A file whose text the user did not change is not written back while it is still the one
    // read (the same bytes): one that is not UTF-8, opened by mistake, survives closing, Img.
    // and Play byte for byte. An edit is saved, as UTF-8.
    void unchangedScriptIsNotRewritten()
    {
        const QByteArray latin("print(\"caf\xe9\");\n");
        const QString script = mDir->filePath(QStringLiteral("saved/latin/latin.vxs"));
        QVERIFY(writeText(script, latin));
        Settings::setValue(Settings::Key::ScriptLastLoadVxs, script);
        Settings::setValue(Settings::Key::ScriptIsLocalTemp, false);
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString shown = t->codeEditor()->toPlainText();
        QVERIFY(shown.contains(QChar::ReplacementCharacter));
        QTest::keyClick(t, Qt::Key_Escape);
        QVERIFY(!t->isVisible());
        QCOMPARE(readText(script), latin);
        // Copied back from elsewhere: a new time, the same bytes.
        {
            QFile touched(script);
            QVERIFY(touched.open(QIODevice::ReadWrite));
            QVERIFY(touched.setFileTime(
                QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        t->show();
        button("screenCapBtn")->click();
        QCOMPARE(readText(script), latin);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        QVERIFY(playToEnd(&ends));
        QCOMPARE(readText(script), latin);

        t->codeEditor()->moveCursor(QTextCursor::End);
        t->codeEditor()->insertPlainText(QStringLiteral("print(2);\n"));
        QTest::keyClick(t, Qt::Key_Escape);
        QCOMPARE(readText(script), (shown + QStringLiteral("print(2);\n")).toUtf8());
    }

    // A Save whose script file cannot be made says so in the box a failed save shows, and leaves
    // nothing behind at the new place.
    void saveThatCannotMakeItsFileSaysSo()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString before = t->lastLoadScript();
        setScript("print(1);\n");
        const QString target = mDir->filePath(QStringLiteral("saved"));
        QVERIFY(QDir().mkpath(target));

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        // Longer than a file name may be.
        dialogs.then(typeName(QString(300, QLatin1Char('a'))));
        dialogs.then(pickFolder(target));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot save script ")));
        QVERIFY(!t->saveBtnSlot());
        QTRY_COMPARE(dialogs.seen().size(), 3);
        QCOMPARE(dialogs.seen().at(2).title, QStringLiteral("Unable to open file"));
        QCOMPARE(t->lastLoadScript(), before);
        QVERIFY(t->isLocalTemp());
        QCOMPARE(t->workPath(), QFileInfo(before).path());
        QVERIFY(QDir(target).isEmpty());
        QCOMPARE(readText(before), QByteArray());
    }

    // A still taken for one script and saved after the workspace moved on goes into the "res"
    // folder of the script that is current at the save (under the name it had when that folder
    // moved there with its script, under a new one in another script's folder), and the
    // inserted call names it there, so the next Play's verify pass finds it; the folder the
    // script left is not made again.
    void snippetFollowsTheCurrentScript_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("saved under a name") << "save";
        QTest::newRow("new script") << "new";
        QTest::newRow("another script loaded") << "load";
    }

    void snippetFollowsTheCurrentScript()
    {
        QFETCH(QString, change);
        ScriptTable* t = openTable();
        QVERIFY(t);
        ImgEditor* editor = t->imgEditor();
        editor->findChild<QCheckBox*>(QStringLiteral("checkBoxFind"))->setChecked(true);
        editor->findChild<QCheckBox*>(QStringLiteral("checkBoxClick"))->setChecked(false);
        editor->findChild<QCheckBox*>(QStringLiteral("checkBoxAutoClose"))->setChecked(false);
        editor->findChild<QCheckBox*>(QStringLiteral("checkBoxNewLine"))->setChecked(true);
        button("screenCapBtn")->click();
        QVERIFY(editor->isVisible());
        editor->updateRawImage(gradientStill(100, 200), 100, 200);
        QTRY_VERIFY(!editor->image().isNull());
        vxtest::dragOnSnippet(editor, QPoint(10, 10), QPoint(40, 60));
        const QString left = t->folderOf();
        const QString name = QFileInfo(editor->path()).fileName();

        DialogAnswerer dialogs(DialogAnswerer::press(QMessageBox::Ok));
        if (change == QLatin1String("save")) {
            const QString target = mDir->filePath(QStringLiteral("saved"));
            QVERIFY(QDir().mkpath(target));
            dialogs.then(typeName(QStringLiteral("demo")));
            dialogs.then(pickFolder(target));
            QVERIFY(t->saveBtnSlot());
        } else if (change == QLatin1String("new")) {
            // The new script's name has the time to the second: make it differ.
            QTest::qWait(1100);
            t->newBtnSlot();
        } else {
            const QString other = mDir->filePath(QStringLiteral("other/other.vxs"));
            QVERIFY(writeText(other, ""));
            QVERIFY(t->loadFile(other));
        }
        QVERIFY(t->folderOf() != left);

        editor->findChild<QToolButton*>(QStringLiteral("saveBtn"))->click();
        editor->findChild<QToolButton*>(QStringLiteral("insertBtn"))->click();
        const QString saved = editor->path();
        QCOMPARE(QFileInfo(saved).absolutePath(), t->resFolder());
        QVERIFY(QFileInfo(saved).isFile());
        // Moved with its script, the picture keeps its name.
        if (change == QLatin1String("save"))
            QCOMPARE(QFileInfo(saved).fileName(), name);
        QVERIFY(!QFileInfo::exists(left + QStringLiteral("/res/") + name));
        if (change != QLatin1String("load"))
            QVERIFY(!QFileInfo::exists(left));
        QVERIFY(t->codeEditor()->toPlainText().contains(
            QStringLiteral("find(\"res/%1\");\n").arg(QFileInfo(saved).fileName())));

        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        QVERIFY(playToEnd(&ends));
        QTRY_COMPARE(logCount(QStringLiteral("=== End running ===")), 1);
        QCOMPARE(logCount(QStringLiteral("Verify Fail, please check error log")), 0);
    }

    // Clean counts the snippets the script does not name (ignoring case), says their size and
    // removes only those.
    void cleanRemovesUnusedSnippets_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("size");
        QTest::newRow("bytes") << 1000 << "1000.00 B";
        QTest::newRow("kilobytes") << 2048 << "2.05 KB";
        QTest::newRow("megabytes") << 1500000 << "1.50 MB";
    }

    void cleanRemovesUnusedSnippets()
    {
        QFETCH(int, bytes);
        QFETCH(QString, size);
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString res = t->resFolder();
        QVERIFY(vxtest::writeFile(res + QStringLiteral("/Used.png"), "used"));
        QVERIFY(vxtest::writeFile(res + QStringLiteral("/a.png"), QByteArray(bytes / 2, 'a')));
        QVERIFY(
            vxtest::writeFile(res + QStringLiteral("/b.PNG"), QByteArray(bytes - bytes / 2, 'b')));
        QVERIFY(vxtest::writeFile(res + QStringLiteral("/a.png.vxt"), "companion"));
        QVERIFY(vxtest::writeFile(res + QStringLiteral("/notes.txt"), "other"));
        setScript("click(\"res/used.png\");\n");
        QVERIFY(button("cleanBtn")->isEnabled());

        DialogAnswerer dialogs;
        dialogs.then(DialogAnswerer::press(QMessageBox::Cancel));
        t->cleanBtnSlot();
        QCOMPARE(dialogs.seen().size(), 1);
        QCOMPARE(dialogs.seen().first().title, QStringLiteral("Confirm Clean"));
        QCOMPARE(dialogs.seen().first().text,
            QStringLiteral("There are 2 files, %1 can be removed \nExecute clean?").arg(size));
        QVERIFY(QFileInfo::exists(res + QStringLiteral("/a.png")));

        dialogs.then(DialogAnswerer::press(QMessageBox::Ok));
        t->cleanBtnSlot();
        QCOMPARE(QDir(res).entryList(QDir::Files, QDir::Name),
            QStringList({"Used.png", "a.png.vxt", "notes.txt"}));
        QVERIFY(!button("cleanBtn")->isEnabled());
        // Nothing left to clean: no question.
        t->cleanBtnSlot();
        QCOMPARE(dialogs.seen().size(), 2);
    }
};

VX_TEST_MAIN(TestScriptTableFiles)
#include "tst_scripttablefiles.moc"
