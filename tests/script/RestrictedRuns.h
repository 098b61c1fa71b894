#pragma once

// What puts a workspace test where the disk, the rights or the boxes get in the way: a folder
// without add rights, a user without rights to spare (as root, the test runs again in a child
// as that user), a second file system (as root, a tmpfs in a mount namespace of the child's
// own), and the boxes the window showed.

#include "DialogAnswerer.h"
#include "VxTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace scripttest {

using vxtest::DialogAnswerer;

// The user the tests drop to when they run as root: one without rights to spare.
inline constexpr uid_t kNobody = 65534;
// The file system a test mounts for itself holds this much.
inline constexpr qint64 kSecondFsBytes = 1024 * 1024;

// A folder the user may not add files to while it stands; its rights come back afterwards, so
// that the test's folder can go.
class NoAddRights
{
public:
    explicit NoAddRights(const QString& folder)
        : mFolder(folder)
    {
        QFile::setPermissions(mFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~NoAddRights()
    {
        QFile::setPermissions(
            mFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
    QString mFolder;
};

inline dev_t deviceOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// Whether a box of the window is still up (not yet answered).
inline bool boxOpen()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            return true;
    }
    return false;
}

// The boxes among the dialogs seen, as "title: text".
inline QStringList boxesSeen(const DialogAnswerer& dialogs)
{
    QStringList boxes;
    const QList<DialogAnswerer::Seen> seen = dialogs.seen();
    for (const DialogAnswerer::Seen& dialog : seen) {
        if (dialog.className == QLatin1String("QMessageBox"))
            boxes << dialog.title + QStringLiteral(": ") + dialog.text;
    }
    return boxes;
}

// Whether any user may run the program at `path`: it and every folder above it are open to all.
inline bool reachableByAnyone(const QString& path)
{
    for (QFileInfo at(path); !at.isRoot(); at = QFileInfo(at.absolutePath())) {
        if (!at.permission(QFileDevice::ExeOther))
            return false;
    }
    return true;
}

// Whether this process runs the current test itself as a user without rights to spare. As root
// the test runs again in a child as kNobody (setpriv), with a home of its own, and the answer
// is false: the child's result is the test's. Without setpriv the test is skipped.
inline bool runsWithoutRights()
{
    if (vxtest::isRerun() || ::geteuid() != 0)
        return true;
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        QTest::qSkip("Needs a user without rights: this is root, and setpriv is missing", __FILE__,
            __LINE__);
        return false;
    }
    if (!reachableByAnyone(QCoreApplication::applicationFilePath())) {
        QTest::qSkip("Needs a user without rights: this is root, and the test program lies in a "
                     "folder other users may not enter",
            __FILE__, __LINE__);
        return false;
    }
    QTemporaryDir sandbox;
    bool ready = sandbox.isValid()
        && ::chown(QFile::encodeName(sandbox.path()).constData(), kNobody, kNobody) == 0;
    QStringList assignments = {QStringLiteral("VX_TEST_TMP=") + sandbox.path()};
    const char* const places[][2] = {{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& place : places) {
        const QString path = sandbox.filePath(QLatin1String(place[1]));
        const QByteArray name = QFile::encodeName(path);
        ready = ready && QDir().mkdir(path) && ::chown(name.constData(), kNobody, kNobody) == 0
            && ::chmod(name.constData(), 0700) == 0;
        assignments << QLatin1String(place[0]) + QLatin1Char('=') + path;
    }
    if (!ready) {
        QTest::qFail("Cannot make a home for the unprivileged user", __FILE__, __LINE__);
        return false;
    }
    QString output;
    if (!vxtest::rerunTest(
            {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(kNobody),
                QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups")},
            assignments, &output))
        QTest::qFail(
            qPrintable(QStringLiteral("As an unprivileged user:\n") + output), __FILE__, __LINE__);
    return false;
}

// Whether this process runs the current test itself with a second file system at `folder`. As
// root the test runs again in a child in a mount namespace of its own (unshare) with a tmpfs of
// kSecondFsBytes at `folder`, and the answer is false: the child's result is the test's.
// Otherwise /dev/shm serves when it is another device than the temporary folder (in `own`;
// `sized` false: it has room for anything). Without either the test is skipped.
inline bool runsOnSecondFileSystem(
    QString* folder, bool* sized, std::unique_ptr<QTemporaryDir>* own)
{
    if (vxtest::isRerun()) {
        *folder = qEnvironmentVariable("VX_SECOND_FS");
        *sized = true;
        return true;
    }
    if (::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        QTemporaryDir mountPoint;
        const QString mount
            = QStringLiteral("mount -t tmpfs -o size=%1 vxtest \"$0\" && exec \"$@\"")
                  .arg(kSecondFsBytes);
        QString output;
        if (!mountPoint.isValid()
            || !vxtest::rerunTest(
                {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--"),
                    QStringLiteral("sh"), QStringLiteral("-c"), mount, mountPoint.path()},
                {QStringLiteral("VX_SECOND_FS=") + mountPoint.path()}, &output))
            QTest::qFail(qPrintable(QStringLiteral("On a file system of its own:\n") + output),
                __FILE__, __LINE__);
        return false;
    }
    const QString shm = QStringLiteral("/dev/shm");
    if (QFileInfo(shm).isWritable() && deviceOf(shm) != deviceOf(QDir::tempPath())) {
        *own = std::make_unique<QTemporaryDir>(shm + QStringLiteral("/vxtest-XXXXXX"));
        *folder = (*own)->path();
        *sized = false;
        return (*own)->isValid();
    }
    QTest::qSkip("Needs a second file system: not root (for a mount namespace of its own), and "
                 "/dev/shm is on the temporary folder's device",
        __FILE__, __LINE__);
    return false;
}

} // namespace scripttest
