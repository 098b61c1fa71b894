// The workspace's files: the workspace folder and its temporary folder, the current script and
// its "res" folder of snippet images, New, Load, Save and Clean.
#include "core/Settings.h"
#include "script/CodeEditor.h"
#include "script/CodeViewer.h"
#include "script/FileStamp.h"
#include "script/ImgEditor.h"
#include "script/ModuleSaveDialog.h"
#include "script/ScriptFolders.h"
#include "script/ScriptTable.h"
#include "script/TempScripts.h"
#include "script/VxsRunner.h"
#include "script/WholeFile.h"
#include "ui_ScriptTableWidget.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTextStream>
#include <cerrno>
#include <sys/stat.h>

namespace {

const QString kTempFolderName = QStringLiteral(".tmp_vxs");
const QString kResFolderName = QStringLiteral("res");
const QString kScriptSuffix = QStringLiteral(".vxs");
// Scripts are text a person writes or records; anything larger is not one.
constexpr qint64 kMaxScriptBytes = 16 * 1024 * 1024;
// Temporary names tried within one second before New gives up.
constexpr int kMaxTempNames = 100;

void inform(const QString& title, const QString& text)
{
    QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
}

bool confirm(const QString& title, const QString& text)
{
    return QMessageBox::information(nullptr, title, text, QMessageBox::Ok | QMessageBox::Cancel)
        == QMessageBox::Ok;
}

QString sizeText(qint64 bytes)
{
    double value = double(bytes);
    QString unit = QStringLiteral("B");
    if (bytes > 1000000000) {
        value /= 1e9;
        unit = QStringLiteral("GB");
    } else if (bytes > 1000000) {
        value /= 1e6;
        unit = QStringLiteral("MB");
    } else if (bytes > 1000) {
        value /= 1e3;
        unit = QStringLiteral("KB");
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + unit;
}

} // namespace

QString ScriptTable::getWorkspace() const
{
    const QString appDir = Settings::value(Settings::Key::AppDirPath, QString()).toString();
    return Settings::value(Settings::Key::Workspace, appDir).toString();
}

void ScriptTable::setWorkspace(const QString& path)
{
    Settings::setValue(Settings::Key::Workspace, path);
}

bool ScriptTable::isAccessible(const QString& path)
{
    if (path.isEmpty()) {
        qWarning("isAccessible: get empty path");
        return false;
    }
    if (QFileInfo(path).isDir())
        return true;
    if (QDir().mkpath(path))
        return true;
    qCritical("cannot create temp folder at: %s", qUtf8Printable(path));
    return false;
}

bool ScriptTable::selectWorkspace()
{
    if (isAccessible(mTempFolder))
        return true;
    inform(
        QStringLiteral("Workspace did not setup"), QStringLiteral("Please setup workspace first."));
    const QString answer = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select WorkSpace"), getWorkspace(), QFileDialog::ShowDirsOnly);
    qInfo() << "select folderPath: " << answer;
    if (answer.isEmpty()) {
        qWarning("tempPath is empty");
        inform(QStringLiteral("Workspace invalid"), QStringLiteral("Please select correct path."));
        return false;
    }
    setWorkspace(answer);
    mTempFolder = answer + QDir::separator() + kTempFolderName;
    return isAccessible(mTempFolder);
}

QString ScriptTable::folderOf() const
{
    // Without a current script there is no folder: nothing may be written for it anywhere.
    return mLastLoadScript.isEmpty() ? QString() : QFileInfo(mLastLoadScript).absolutePath();
}

QString ScriptTable::resFolder() const
{
    const QString folder = folderOf();
    return folder.isEmpty() ? QString() : folder + QDir::separator() + kResFolderName;
}

void ScriptTable::setWorkPath(const QString& path)
{
    qInfo() << "setWorkPath with " << path;
    qInfo() << "Current folder is at: " << QDir::currentPath();
    mWorkPath = QFileInfo(path).path();
    mCodeEditor->setScriptFolder(mWorkPath);
    mCodeViewer->setScriptFolder(mWorkPath);
}

void ScriptTable::updateWindowTitle(const QString& path)
{
    setWindowTitle(path.isEmpty()
            ? QStringLiteral("Vexorin Script")
            : QStringLiteral("Vexorin Script: ") + QFileInfo(path).fileName());
}

void ScriptTable::showInfo(const QString& title, const QString& text)
{
    if (mTearingDown) {
        qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(text));
        return;
    }
    // Shown, not run: the handler that tells goes on. Without a parent, so that disabling the
    // workspace cannot disable a box that holds the whole program; it goes with the window.
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    mBoxes.removeAll(nullptr);
    mBoxes.append(box);
    box->show();
}

void ScriptTable::saveFailed(const QString& path, const QString& error)
{
    qWarning("Cannot save script %s: %s", qUtf8Printable(path), qUtf8Printable(error));
    if (!mTearingDown)
        showInfo(QStringLiteral("Unable to open file"), error);
}

bool ScriptTable::createScriptFile(const QString& path)
{
    // Never over a file that is there: only a new, empty one is made.
    QFile created(path);
    if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
    saveFailed(path, created.errorString());
    return false;
}

bool ScriptTable::writeScript(const QString& path, const QString& text, FileStamp* stamp)
{
    if (!QFileInfo(path).isFile()) {
        // Opening it tells why it cannot be written; the script file is never created here.
        QFile probe(path);
        probe.open(QIODevice::ReadOnly);
        saveFailed(path, probe.errorString());
        return false;
    }
    // Whole or not at all: a failed write (a full disk) leaves the old script as it was.
    const QByteArray bytes = text.toUtf8();
    QString error;
    if (!WholeFile::write(path, bytes, &error)) {
        saveFailed(path, error);
        return false;
    }
    *stamp = FileStamp::of(path, bytes);
    return true;
}

void ScriptTable::markSaved(const QString& path, const QString& text, const FileStamp& stamp)
{
    mFileText = text;
    mFileStamp = stamp;
    ui->scriptStatus->setText(QStringLiteral("File saved successfully."));
    mCodeEditor->document()->setModified(false);
    mRunner->setScriptPath(path);
    updateWindowTitle(path);
}

bool ScriptTable::saveFile(const QString& path, bool always)
{
    const QString p = path.isEmpty() ? mLastLoadScript : path;
    qInfo("filePath: %s", qUtf8Printable(p));
    if (p.isEmpty() || !mCodeEditor)
        return false;
    const QString text = mCodeEditor->toPlainText();
    // A write the user did not ask for leaves alone a file that still is the one read or last
    // written, when the editor's text is still what that file held: it may not even be UTF-8.
    if (!always && p == mLastLoadScript && text == mFileText && mFileStamp.matches(p)) {
        markSaved(p, text, mFileStamp);
        return true;
    }
    // The current script's file went away meanwhile: every write makes it again in its folder
    // (a folder that went away is not made again).
    bool madeFile = false;
    if (p == mLastLoadScript && !QFileInfo::exists(p) && !QFileInfo(p).isSymLink()) {
        if (!createScriptFile(p))
            return false;
        madeFile = true;
    }
    FileStamp stamp;
    if (!writeScript(p, text, &stamp)) {
        if (madeFile)
            QFile::remove(p);
        return false;
    }
    markSaved(p, text, stamp);
    return true;
}

bool ScriptTable::readScript(const QString& path, QString* text, FileStamp* stamp, QString* error)
{
    const QString tooLarge
        = QStringLiteral("The file is larger than a script may be (%1 bytes at most)")
              .arg(kMaxScriptBytes);
    if (QFileInfo(path).size() > kMaxScriptBytes) {
        *error = tooLarge;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // One byte more than a script may hold tells a file that is too large (or grew meanwhile).
    const QByteArray bytes = file.read(kMaxScriptBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    if (bytes.size() > kMaxScriptBytes) {
        *error = tooLarge;
        return false;
    }
    QTextStream in(bytes);
    in.setCodec("UTF-8");
    *text = in.readAll();
    *stamp = FileStamp::of(path, bytes);
    return true;
}

bool ScriptTable::loadFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QString text;
    FileStamp stamp;
    QString error;
    // A file that cannot be read whole is not made the current script: a Save would write the
    // editor's text over what was never read.
    if (!readScript(path, &text, &stamp, &error)) {
        qWarning("loadFile: %s cannot be loaded: %s", qUtf8Printable(path), qUtf8Printable(error));
        showInfo(QStringLiteral("Unable to open file"), error);
        return false;
    }
    // A temporary script another running copy works on stays that copy's.
    const QString tempEntry = ScriptFolders::entryBelow(path, mTempFolder);
    if (!tempEntry.isEmpty() && TempScripts::hold(tempEntry) == TempScripts::Hold::Elsewhere) {
        qWarning("loadFile: %s is held by another running copy", qUtf8Printable(path));
        showInfo(QStringLiteral("Unable to open file"),
            QStringLiteral("Another running copy of the program works on this temporary script"));
        return false;
    }
    TempScripts::releaseAllBut(tempEntry);
    mIsLocalTemp = !tempEntry.isEmpty();
    setWorkPath(path);
    updateWindowTitle(path);
    mRunner->setScriptPath(path);
    // The current script changes before the buttons look at its "res" folder.
    mLastLoadScript = path;
    mImgEditor->setSnippetFolder(resFolder());
    mCodeEditor->setPlainText(text);
    mCodeEditor->document()->setModified(false);
    mFileText = mCodeEditor->toPlainText();
    mFileStamp = stamp;
    ui->scriptStatus->setText(QStringLiteral("File successfully loaded."));
    updateButtonStatus(mIsRunning);
    return true;
}

QString ScriptTable::makeTempScript(QString* error)
{
    if (mTempFolder.isEmpty()) {
        *error = QStringLiteral("No workspace is set");
        return QString();
    }
    if (!QFileInfo(mTempFolder).isDir() && !QDir().mkpath(mTempFolder)) {
        *error = QStringLiteral("%1 cannot be made").arg(mTempFolder);
        return QString();
    }
    const QString stamp = QStringLiteral("tmp_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // A name of its own: another copy, or a New within the same second, may have that time's.
    for (int n = 0; n < kMaxTempNames; ++n) {
        const QString name = n == 0 ? stamp : stamp + QStringLiteral("-%1").arg(n);
        const QString folder = mTempFolder + QDir::separator() + name;
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0) {
            if (errno == EEXIST)
                continue;
            *error = QStringLiteral("%1: %2").arg(folder, qt_error_string(errno));
            return QString();
        }
        const TempScripts::Hold hold = TempScripts::hold(folder);
        // Taken up by another copy's New before it was held: not this copy's to use.
        if (hold == TempScripts::Hold::Elsewhere)
            continue;
        const QString res = folder + QDir::separator() + kResFolderName;
        const QString file = folder + QDir::separator() + name + kScriptSuffix;
        QFile empty(file);
        if (hold == TempScripts::Hold::NoLock)
            *error
                = QStringLiteral("%1: cannot be locked for this copy of the program").arg(folder);
        else if (!QDir().mkdir(res))
            *error = QStringLiteral("%1: cannot be made").arg(res);
        else if (!empty.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            *error = QStringLiteral("%1: %2").arg(file, empty.errorString());
        else
            return file;
        TempScripts::discard(folder);
        return QString();
    }
    *error = QStringLiteral("No free name for a temporary script in %1").arg(mTempFolder);
    return QString();
}

bool ScriptTable::saveTempFile()
{
    QString error;
    const QString file = makeTempScript(&error);
    // Nothing changes when it cannot be made: the current script (if any) stays with its text.
    if (file.isEmpty() || !loadFile(file)) {
        if (!file.isEmpty()) {
            error = QStringLiteral("%1: cannot be opened").arg(file);
            TempScripts::discard(QFileInfo(file).absolutePath());
        }
        qCritical("cannot create folder: %s", qUtf8Printable(error));
        showInfo(QStringLiteral("Unable to make a new script"), error);
        return false;
    }
    return true;
}

void ScriptTable::removeFolder()
{
    // Only ever the workspace's own temporary folder, and in it only what no running copy holds.
    if (mTempFolder.isEmpty() || QFileInfo(mTempFolder).fileName() != kTempFolderName)
        return;
    TempScripts::removeUnheld(mTempFolder);
}

bool ScriptTable::confirmDiscard()
{
    // What Save would keep (a temporary script, an edit) is only dropped when the user says so.
    return !ui->saveBtn->isEnabled()
        || confirm(QStringLiteral("Save Confirm"),
            QStringLiteral("Script is not saved yet\nAll modification will be discard\n"
                           "Please confirm\n"));
}

void ScriptTable::newBtnSlot()
{
    if (!confirmDiscard())
        return;
    // The new script first: when it cannot be made, the current one stays as it is.
    if (!saveTempFile())
        return;
    removeFolder();
    updateButtonStatus(false);
    mCodeEditor->clear();
    if (ui->viewBtn->isChecked()) {
        ui->viewBtn->setChecked(false);
        viewBtnSlot();
    }
    mCodeEditor->document()->setModified(true);
}

void ScriptTable::loadFileSlot()
{
    if (!confirmDiscard())
        return;
    QString start = QDir::homePath();
    if (!mIsLocalTemp && !mLastLoadScript.isEmpty())
        start = QFileInfo(folderOf()).absolutePath();
    const QString answer = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open File"), start,
        QStringLiteral("Vexorin Script File(*.vxs);;All Files (*)"));
    if (!answer.isEmpty())
        loadFile(answer);
}

void ScriptTable::refuseSave(const QString& title, const QString& text)
{
    showInfo(title, text);
    updateButtonStatus(mIsRunning);
}

bool ScriptTable::saveBtnSlot()
{
    if (mLastLoadScript.isEmpty() || mIsLocalTemp)
        return saveUnderName();
    // A saved script is written in place, also when its file went away meanwhile.
    const bool saved = saveFile(mLastLoadScript, true);
    updateButtonStatus(mIsRunning);
    return saved;
}

bool ScriptTable::saveUnderName()
{
    ModuleSaveDialog dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QString name = dialog.name();
    if (name.isEmpty())
        return false;
    if (name.endsWith(kScriptSuffix))
        name.chop(kScriptSuffix.size());
    // The name makes one folder inside the chosen one, never a path out of it.
    if (!ScriptFolders::isPlainName(name)) {
        qWarning("saveBtnSlot: script name %s is not a plain name", qUtf8Printable(name));
        refuseSave(QStringLiteral("Unable to save vxs"),
            QStringLiteral("Please type a script name without folders"));
        return false;
    }
    const QString answer
        = QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder to save script"),
            QDir::homePath(), QFileDialog::ShowDirsOnly);
    if (answer.isEmpty()) {
        updateButtonStatus(mIsRunning);
        return false;
    }
    const QString folder = answer + QDir::separator() + name;
    // The script gets a folder of its own: one that is there already holds something else.
    if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink()) {
        refuseSave(
            QStringLiteral("Unable to save vxs"), folder + QStringLiteral(" already exists"));
        return false;
    }
    const QString p = folder + QDir::separator() + QDir(folder).dirName() + kScriptSuffix;
    qInfo("fileName: %s", qUtf8Printable(p));
    // Decided where the place really is: a link into the temporary folder leads below it.
    if (ScriptFolders::isInside(p, mTempFolder)) {
        refuseSave(QStringLiteral("Unable to save vxs"),
            QStringLiteral("Do not save vxs in the tmp folder"));
        return false;
    }

    qInfo() << "Make dir at " << folder;
    const bool madeFolder = QDir().mkdir(folder);
    // Whatever fails from here on leaves nothing at the new place, and the current script (with
    // its snippets) stays the current one.
    bool madeFile = false;
    auto undo = [&] {
        if (madeFolder)
            QDir(folder).removeRecursively();
        else if (madeFile)
            QFile::remove(p);
        updateButtonStatus(mIsRunning);
        return false;
    };
    madeFile = createScriptFile(p);
    if (!madeFile)
        return undo();
    const QString text = mCodeEditor->toPlainText();
    FileStamp stamp;
    if (!writeScript(p, text, &stamp))
        return undo();

    bool resMoved = false;
    if (mIsLocalTemp && !mLastLoadScript.isEmpty()) {
        // A temporary script moves: its snippets go with it, onto whatever disk the new place is.
        const QString oldRes = resFolder();
        const QString newRes = folder + QDir::separator() + kResFolderName;
        if (QFileInfo::exists(oldRes)) {
            QString error;
            if (!ScriptFolders::moveFolder(oldRes, newRes, &error)) {
                qWarning("saveBtnSlot: %s", qUtf8Printable(error));
                showInfo(QStringLiteral("Unable to save resource"),
                    oldRes + QStringLiteral("->") + newRes);
                return undo();
            }
            resMoved = true;
        }
        const QString oldFolder = folderOf();
        qInfo("lastLoadScriptFolder: %s", qUtf8Printable(oldFolder));
        // Only a temporary script's own folder is ever deleted.
        if (ScriptFolders::isInside(oldFolder, mTempFolder))
            QDir(oldFolder).removeRecursively();
    }
    TempScripts::releaseAllBut(QString());
    mIsLocalTemp = false;
    mLastLoadScript = p;
    setWorkPath(p);
    markSaved(p, text, stamp);
    if (resMoved)
        mImgEditor->snippetFolderMoved(resFolder());
    else
        mImgEditor->setSnippetFolder(resFolder());
    updateButtonStatus(mIsRunning);
    return true;
}

bool ScriptTable::hasUnusedImages() const
{
    const QString res = resFolder();
    if (mLastLoadScript.isEmpty() || res.isEmpty())
        return false;
    const QFileInfoList files
        = QDir(res).entryInfoList({QStringLiteral("*.png"), QStringLiteral("*.PNG")},
            QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        if (!mCodeEditor->containsText(file.fileName()))
            return true;
    }
    return false;
}

void ScriptTable::cleanBtnSlot()
{
    const QString res = resFolder();
    if (mLastLoadScript.isEmpty() || res.isEmpty())
        return;
    const QStringList filters = {QStringLiteral("*.png"), QStringLiteral("*.PNG")};
    const QDir::Filters kinds = QDir::Files | QDir::NoSymLinks;
    int count = 0;
    qint64 size = 0;
    for (const QFileInfo& file : QDir(res).entryInfoList(filters, kinds, QDir::Unsorted)) {
        if (!mCodeEditor->containsText(file.fileName())) {
            ++count;
            size += file.size();
        }
    }
    if (count == 0)
        return;
    qInfo("size: %lld", size);
    const QString text = sizeText(size);
    if (!confirm(QStringLiteral("Confirm Clean"),
            QStringLiteral("There are %1 files, %2 %3 can be removed \nExecute clean?")
                .arg(count)
                .arg(text.section(QLatin1Char(' '), 0, 0), text.section(QLatin1Char(' '), 1))))
        return;
    for (const QFileInfo& file : QDir(res).entryInfoList(filters, kinds, QDir::Unsorted)) {
        if (!mCodeEditor->containsText(file.fileName()))
            QFile::remove(file.absoluteFilePath());
    }
    updateButtonStatus(mIsRunning);
}

void ScriptTable::setLastLoadScript()
{
    // Never shown, or no script open (none could be made): nothing to write, nothing to remember.
    if (mFirstShow || !ui || mLastLoadScript.isEmpty())
        return;
    saveFile(QString());
    Settings::setValue(Settings::Key::ScriptIsLocalTemp, mIsLocalTemp);
    Settings::setValue(Settings::Key::ScriptLastLoadVxs, mLastLoadScript);
}
