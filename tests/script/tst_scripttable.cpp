#include "DialogAnswerer.h"
#include "SnippetInput.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "core/ThreadHandler.h"
#include "script/CodeEditor.h"
#include "script/CodeViewer.h"
#include "script/ImgEditor.h"
#include "script/ScriptRecordHook.h"
#include "script/ScriptTable.h"
#include "script/VxsRunner.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <csignal>
#include <sys/resource.h>
#include <thread>

// The script workspace driven as a window: its files on disk, its settings, its button states,
// runs and loops, recording, the log pane, find and the view.

namespace {

using vxtest::DialogAnswerer;

// Expected lines that a test cannot count beforehand: a run's script errors (one per looped
// pass), the editor's clearing of its line states before every pass, and the offscreen
// platform's note on size hints.
QtMessageHandler gPreviousHandler = nullptr;

void dropExpected(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg && message.startsWith(QLatin1String("[Line: ")))
        return;
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("clearErrorLineRecord"))
            || message.startsWith(QLatin1String("This plugin does not support "))))
        return;
    gPreviousHandler(type, context, message);
}

bool writeText(const QString& path, const QByteArray& text)
{
    return QDir().mkpath(QFileInfo(path).path()) && vxtest::writeFile(path, text);
}

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers Qt's folder dialog with `folder`.
DialogAnswerer::Answer pickFolder(const QString& folder)
{
    return [folder](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY2(dialog, w->metaObject()->className());
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept();
    };
}

// Types `name` into the script-name dialog and accepts it.
DialogAnswerer::Answer typeName(const QString& name)
{
    return [name](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>();
        QVERIFY(edit);
        edit->setText(name);
        static_cast<QDialog*>(w)->accept();
    };
}

// A still of a colour gradient, as the dispatcher hands it out.
QImage gradientStill(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelColor(x, y, QColor(x * 2, y, 128));
    return vxtest::dispatchedStill(picture);
}

// Files of this process may grow no larger than `bytes` while it stands: a write beyond fails
// as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &mSaved);
        mSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = mSaved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mSignal);
    }

private:
    rlimit mSaved {};
    void (*mSignal)(int) = nullptr;
};

} // namespace

class TestScriptTable : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> mDir;
    QString mWorkspace;
    QWidget* mMain = nullptr;

    ScriptTable* table() { return ScriptTable::getInstance(); }
    template<typename T>
    T* control(const char* name)
    {
        T* found = table()->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QToolButton* button(const char* name) { return control<QToolButton>(name); }

    // The workspace built as the main window builds it, with no session behind it.
    ScriptTable* makeTable()
    {
        ScriptTable* t = ScriptTable::getInstance();
        t->init(mMain, nullptr, nullptr);
        return t;
    }

    // Opened as the main window's script button opens it.
    ScriptTable* openTable()
    {
        ScriptTable* t = makeTable();
        if (!t->selectWorkspace())
            return nullptr;
        t->show();
        return t;
    }

    // Plays the current script and waits for the whole run to end.
    bool playToEnd(QSignalSpy* ends, int timeoutMs = 10000)
    {
        const int before = ends->count();
        button("startBtn")->click();
        return ends->count() > before || ends->wait(timeoutMs);
    }

    void setScript(const QByteArray& text)
    {
        table()->codeEditor()->setPlainText(QString::fromUtf8(text));
    }

    QStringList logLines()
    {
        return table()->logWindow()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    int logCount(const QString& text)
    {
        int n = 0;
        for (const QString& line : logLines())
            n += line.endsWith(text) ? 1 : 0;
        return n;
    }

private slots:
    // A run reports every line it evaluates at debug level.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        gPreviousHandler = qInstallMessageHandler(dropExpected);
    }

    void cleanupTestCase() { qInstallMessageHandler(gPreviousHandler); }

    void init()
    {
        mDir = std::make_unique<QTemporaryDir>();
        QVERIFY(mDir->isValid());
        mWorkspace = mDir->filePath(QStringLiteral("ws"));
        QVERIFY(QDir().mkpath(mWorkspace));
        QSettings().clear();
        Settings::setValue(Settings::Key::AppDirPath, mWorkspace);
        mMain = new QWidget;
        mMain->setGeometry(100, 120, 400, 300);
    }

    void cleanup()
    {
        ScriptTable::releaseInstance();
        delete mMain;
        mMain = nullptr;
        QSettings().clear();
        mDir.reset();
    }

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

        // A script truly below the temporary folder is temporary again.
        const QString below = mWorkspace + QStringLiteral("/.tmp_vxs/old/old.vxs");
        QVERIFY(writeText(below, ""));
        QVERIFY(t->loadFile(below));
        QVERIFY(t->isLocalTemp());
    }

    // Names and places a temporary script may not be saved under; nothing is written anywhere.
    void saveRefusals_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("title");
        QTest::newRow("parent folder") << "../escaped"
                                       << "saved"
                                       << "Unable to save vxs";
        QTest::newRow("sub-folder") << "a/b"
                                    << "saved"
                                    << "Unable to save vxs";
        QTest::newRow("backslash") << "..\\escaped"
                                   << "saved"
                                   << "Unable to save vxs";
        QTest::newRow("dot dot") << ".."
                                 << "saved"
                                 << "Unable to save vxs";
        QTest::newRow("inside the temporary folder") << "demo"
                                                     << "ws/.tmp_vxs"
                                                     << "Unable to save vxs";
        QTest::newRow("folder exists") << "taken"
                                       << "saved"
                                       << "Unable to save vxs";
    }

    void saveRefusals()
    {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QFETCH(QString, title);
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QString before = t->lastLoadScript();
        QVERIFY(QDir().mkpath(mDir->filePath(QStringLiteral("saved/taken"))));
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

    // A file whose text the user did not change is never written back: one that is not UTF-8,
    // opened by mistake, survives closing, Img. and Play byte for byte. An edit is saved, as
    // UTF-8.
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
    // folder of the script that is current at the save, and the inserted call names it there,
    // so the next Play's verify pass finds it; the folder the script left is not made again.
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
        QVERIFY(QFileInfo(t->resFolder() + QLatin1Char('/') + name).isFile());
        QCOMPARE(editor->path(), t->resFolder() + QLatin1Char('/') + name);
        QVERIFY(!QFileInfo::exists(left + QStringLiteral("/res/") + name));
        if (change != QLatin1String("load"))
            QVERIFY(!QFileInfo::exists(left));
        QVERIFY(t->codeEditor()->toPlainText().contains(
            QStringLiteral("find(\"res/%1\");\n").arg(name)));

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

    // Loops = 2 runs the script three times, the box counting down and showing 2 again at the
    // end; the run holds a frame copy until it ends.
    void loopsCountDown()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("print(1);\n");
        auto* loops = control<QSpinBox>("loopBox");
        loops->setValue(2);
        QList<int> shown;
        connect(
            loops, qOverload<int>(&QSpinBox::valueChanged), this, [&shown](int v) { shown << v; });
        QSignalSpy starts(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        QCOMPARE(t->heldFrameCopies(), 2);
        QCOMPARE(button("startBtn")->text(), QStringLiteral("Sto&p"));
        QVERIFY(ends.wait(10000));
        QCOMPARE(starts.count(), 3);
        QCOMPARE(ends.count(), 1);
        QCOMPARE(shown, QList<int>({1, 0, 2}));
        QCOMPARE(button("startBtn")->text(), QStringLiteral("&Play"));
        QCOMPARE(t->heldFrameCopies(), 1);
        QTRY_COMPARE(logCount(QStringLiteral("=== End running ===")), 3);
        QTRY_COMPARE(control<QProgressBar>("totalProgress")->value(), 100);
        // Every log line begins with the bracketed local time and a blank.
        const QRegularExpression stamp(
            QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] "));
        const QStringList lines = logLines();
        QCOMPARE(lines.first(), QStringLiteral("Log output"));
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(stamp.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        QVERIFY(logLines().indexOf(
                    QRegularExpression(QStringLiteral("^\\[.*\\] === Start running ===$")))
            > 0);
        // Play saved the script first.
        QCOMPARE(readText(t->lastLoadScript()), QByteArray("print(1);\n"));
    }

    // While recording only Record, View, Settings, the loop button and find are enabled and the
    // editor stays editable; while running only Play (as Stop), View, Settings, the loop button
    // and find, and the editor is read-only.
    void buttonStates()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        const QStringList all = {"newBtn", "screenCapBtn", "recordBtn", "saveBtn", "loadBtn",
            "startBtn", "viewBtn", "settingsBtn"};
        auto enabled = [&] {
            QStringList on;
            for (const QString& name : all)
                if (button(qPrintable(name))->isEnabled())
                    on << name;
            if (control<QSpinBox>("loopBox")->isEnabled())
                on << "loopBox";
            if (control<QPushButton>("loopsInfBtn")->isEnabled())
                on << "loopsInfBtn";
            return on;
        };
        button("recordBtn")->click();
        QCOMPARE(button("recordBtn")->text(), QStringLiteral("&R-Stp"));
        QCOMPARE(enabled(), QStringList({"recordBtn", "viewBtn", "settingsBtn", "loopsInfBtn"}));
        QVERIFY(!t->codeEditor()->isReadOnly());
        QCOMPARE(t->heldFrameCopies(), 2);
        button("recordBtn")->click();
        QCOMPARE(button("recordBtn")->text(), QStringLiteral("&Rec."));
        QCOMPARE(t->heldFrameCopies(), 1);

        setScript("msleep(100000);\n");
        QSignalSpy runs(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        QVERIFY(runs.count() > 0 || runs.wait(5000));
        QTRY_COMPARE(enabled(), QStringList({"startBtn", "viewBtn", "settingsBtn", "loopsInfBtn"}));
        QVERIFY(t->codeEditor()->isReadOnly());
        // Stop cuts the wait short and the idle states come back.
        button("startBtn")->click();
        QVERIFY(ends.count() > 0 || ends.wait(5000));
        QVERIFY(!t->codeEditor()->isReadOnly());
        QVERIFY(button("newBtn")->isEnabled());
    }

    // The endless loop repeats until a stop, which unchecks it, sets the box to 0 and ends the
    // run after the current pass; the box then shows the count it had at Play.
    void endlessLoopUntilStop()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("msleep(20);\n");
        auto* loops = control<QSpinBox>("loopBox");
        auto* endless = control<QPushButton>("loopsInfBtn");
        loops->setValue(4);
        endless->setChecked(true);
        QVERIFY(!loops->isEnabled());
        QSignalSpy starts(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        QTRY_VERIFY(starts.count() >= 8);
        QCOMPARE(loops->value(), 4);
        QCOMPARE(ends.count(), 0);
        t->stopScript();
        QVERIFY(!endless->isChecked());
        QVERIFY(ends.wait(5000));
        QCOMPARE(loops->value(), 4);
        QVERIFY(loops->isEnabled());
        QCOMPARE(t->heldFrameCopies(), 1);

        // stopScript while nothing runs still clears the loop controls.
        endless->setChecked(true);
        t->stopScript();
        QCOMPARE(loops->value(), 0);
        QVERIFY(!endless->isChecked());
        QVERIFY(loops->isEnabled());
    }

    // A script that fails at once under the endless loop is repeated at a bounded pace, and a
    // script error does not end the loop (a failed verification does).
    void failingPassesArePaced()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("msleep(\"x\");\n");
        control<QPushButton>("loopsInfBtn")->setChecked(true);
        QSignalSpy starts(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        QTest::qWait(2500);
        const int passes = starts.count();
        QVERIFY2(passes >= 2 && passes <= 4, qPrintable(QString::number(passes)));
        QCOMPARE(ends.count(), 0);
        QTRY_COMPARE(t->codeEditor()->lineStatus(1), 3);
        t->stopScript();
        QTRY_COMPARE(ends.count(), 1);
        QCOMPARE(t->heldFrameCopies(), 1);

        // A failed verification ends the run at once, whatever the loop count.
        control<QSpinBox>("loopBox")->setValue(5);
        setScript("print(1;\n");
        starts.clear();
        QVERIFY(playToEnd(&ends));
        QCOMPARE(starts.count(), 1);
        QCOMPARE(control<QSpinBox>("loopBox")->value(), 5);
    }

    // The controls follow the whole run, the pause after a failed pass included: showing the
    // window again while the runner waits idle for the next pass keeps them locked until the
    // run's last pass has ended.
    void controlsStayLockedBetweenPasses()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("msleep(\"x\");\n");
        control<QSpinBox>("loopBox")->setValue(1);
        auto enabled = [&] {
            QStringList on;
            for (const char* name : {"newBtn", "screenCapBtn", "recordBtn", "saveBtn", "loadBtn",
                     "cleanBtn", "startBtn"})
                if (button(name)->isEnabled())
                    on << QString::fromLatin1(name);
            if (control<QSpinBox>("loopBox")->isEnabled())
                on << QStringLiteral("loopBox");
            if (!t->codeEditor()->isReadOnly())
                on << QStringLiteral("editor");
            return on;
        };
        QSignalSpy starts(t, &ScriptTable::startRunningEvent);
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        button("startBtn")->click();
        // The first pass failed at once; the next waits out the rest of a second.
        QTRY_VERIFY(starts.count() == 1 && t->runner()->isIdle());
        QCOMPARE(ends.count(), 0);
        t->hide();
        t->show();
        QCOMPARE(enabled(), QStringList({"startBtn"}));
        t->codeEditor()->document()->setModified(true);
        t->editorContentChanged();
        QCOMPARE(enabled(), QStringList({"startBtn"}));

        QVERIFY(ends.wait(5000));
        QCOMPARE(starts.count(), 2);
        QVERIFY(enabled().contains(QStringLiteral("newBtn")));
        QVERIFY(enabled().contains(QStringLiteral("editor")));
    }

    // A script printing as fast as it can neither floods the GUI thread nor grows the log pane
    // without bound.
    void logPaneIsBounded()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        setScript("i = 0;\nwhile (i < 8000) {\n    print(i);\n    i = i + 1;\n}\n");
        QSignalSpy ends(t, &ScriptTable::stopRunningEvent);
        QVERIFY(playToEnd(&ends, 60000));
        QTRY_VERIFY(logLines().last().endsWith(QLatin1String("=== End running ===")));
        QVERIFY2(t->logWindow()->document()->blockCount() <= 5001,
            qPrintable(QString::number(t->logWindow()->document()->blockCount())));
    }

    // The recorder's lines, from whichever thread sends the touch, reach the editor on the GUI
    // thread, also while the window is hidden.
    void recordedLinesReachTheEditorOnTheGuiThread()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        Settings::setValue(Settings::Key::ScriptRecordSens, 0);
        t->updateRecordClickSensSlot(0);
        button("recordBtn")->click();
        t->hide();
        QVERIFY(t->isRecording());
        QList<QThread*> editedOn;
        connect(
            t->codeEditor()->document(), &QTextDocument::contentsChanged, this,
            [&editedOn] { editedOn << QThread::currentThread(); }, Qt::DirectConnection);
        std::thread sender([t] {
            t->recordHook()->recordEvent(0, -1, -1, 4, QString());
            t->recordHook()->recordEvent(1, -1, -1, 4, QString());
        });
        sender.join();
        QTRY_VERIFY(t->codeEditor()->toPlainText().contains(QLatin1String("keycode(4);")));
        for (QThread* thread : qAsConst(editedOn))
            QCOMPARE(thread, QThread::currentThread());
        button("recordBtn")->click();
        QVERIFY(!t->isRecording());
    }

    // Tab and Shift+Tab indent and unindent and never move the focus; Return in the find field
    // finds forwards; an empty find does nothing.
    void editingKeysAndFind()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        QApplication::setActiveWindow(t);
        CodeEditor* editor = t->codeEditor();
        setScript("print(1);\nprint(2);\nprint(1);\n");
        editor->setFocus();
        editor->moveCursor(QTextCursor::Start);
        QTest::keyClick(editor, Qt::Key_Tab);
        QCOMPARE(editor->document()->findBlockByNumber(0).text(), QStringLiteral("    print(1);"));
        QVERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(editor->document()->findBlockByNumber(0).text(), QStringLiteral("print(1);"));
        QVERIFY(editor->hasFocus());

        editor->moveCursor(QTextCursor::Start);
        auto* find = control<QLineEdit>("findLineEdit");
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(editor->textCursor().position(), 0);
        find->setText(QStringLiteral("print(1)"));
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(editor->textCursor().blockNumber(), 0);
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(editor->textCursor().blockNumber(), 2);
        t->findBackwardSlot();
        QCOMPARE(editor->textCursor().blockNumber(), 0);
    }

    // View swaps the editor for the viewer holding the same text, the viewer taking the
    // editor's height.
    void viewSwitching()
    {
        ScriptTable* t = openTable();
        QVERIFY(t);
        t->resize(759, 506);
        setScript("click(pos(0.5, 0.5));\n");
        auto* splitter = t->findChild<QSplitter*>();
        QVERIFY(splitter);
        QTRY_VERIFY(splitter->sizes().at(0) > 0);
        const QList<int> before = splitter->sizes();
        button("viewBtn")->click();
        QVERIFY(t->codeViewer()->isVisible());
        QVERIFY(!t->codeEditor()->isVisible());
        QCOMPARE(t->codeViewer()->toPlainText(), QStringLiteral("click(pos(0.5, 0.5));\n"));
        QCOMPARE(splitter->sizes().at(1), before.at(0));
        button("viewBtn")->click();
        QVERIFY(t->codeEditor()->isVisible());
        QVERIFY(!t->codeViewer()->isVisible());
        QCOMPARE(splitter->sizes().at(0), before.at(0));
    }
};

VX_TEST_MAIN(TestScriptTable)
#include "tst_scripttable.moc"
