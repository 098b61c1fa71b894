#include "script/TempScripts.h"

#include "script/ScriptFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLockSuffix = QStringLiteral(".lock");

// A lock file held with flock: the kernel lets go of it when the process ends, however it ends,
// so a copy that ended never leaves a lock that counts.
class EntryLock
{
public:
    EntryLock() = default;
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;
    EntryLock(EntryLock&& other) noexcept
        : mName(std::move(other.mName))
        , mFd(other.mFd)
    {
        other.mFd = -1;
    }
    ~EntryLock() { release(); }

    // Takes the lock file at `path`, making it when missing.
    TempScripts::Hold take(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        // A lock file removed or replaced between opening and locking it is another one's now:
        // the one at the path is tried again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                qWarning("Lock %s cannot be made: %s", name.constData(),
                    qPrintable(qt_error_string(errno)));
                return TempScripts::Hold::NoLock;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                if (error == EWOULDBLOCK)
                    return TempScripts::Hold::Elsewhere;
                qWarning("Lock %s cannot be taken: %s", name.constData(),
                    qPrintable(qt_error_string(error)));
                return TempScripts::Hold::NoLock;
            }
            struct stat held
            {
            };
            struct stat there
            {
            };
            if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &there) == 0
                && held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
                mName = name;
                mFd = fd;
                return TempScripts::Hold::Mine;
            }
            ::close(fd);
        }
        return TempScripts::Hold::Elsewhere;
    }

    // Removes the lock file while still holding it, so nobody can take the removed one.
    void release()
    {
        if (mFd < 0)
            return;
        ::unlink(mName.constData());
        ::close(mFd);
        mFd = -1;
    }

private:
    QByteArray mName; // the lock file's path, encoded once: a hold may end at the process's end
    int mFd = -1;
};

// The locks this copy holds, by entry. Let go of when the process ends, whatever became of the
// workspace window.
std::map<QString, EntryLock>& held()
{
    static std::map<QString, EntryLock> locks;
    return locks;
}

QString keyOf(const QString& entry)
{
    return QDir::cleanPath(QFileInfo(entry).absoluteFilePath());
}

} // namespace

namespace TempScripts {

Hold hold(const QString& entry)
{
    const QString key = keyOf(entry);
    if (held().count(key))
        return Hold::Mine;
    EntryLock lock;
    const Hold result = lock.take(key + kLockSuffix);
    if (result == Hold::Mine)
        held().emplace(key, std::move(lock));
    return result;
}

void discard(const QString& entry)
{
    const QString key = keyOf(entry);
    // Removed while still held, so that no copy takes it up meanwhile.
    ScriptFolders::removeEntry(key);
    held().erase(key);
}

void releaseAllBut(const QString& keep)
{
    const QString kept = keep.isEmpty() ? QString() : keyOf(keep);
    auto& locks = held();
    for (auto it = locks.begin(); it != locks.end();)
        it = it->first == kept ? std::next(it) : locks.erase(it);
}

void removeUnheld(const QString& tempFolder)
{
    const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    const QFileInfoList entries = QDir(tempFolder).entryInfoList(all, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().endsWith(kLockSuffix))
            continue;
        const QString key = keyOf(entry.absoluteFilePath());
        if (held().count(key))
            continue;
        // Held while it goes, so that no copy takes it up meanwhile.
        EntryLock lock;
        const Hold taken = lock.take(key + kLockSuffix);
        if (taken != Hold::Mine) {
            qInfo("Temporary script %s is left alone: %s", qUtf8Printable(key),
                taken == Hold::Elsewhere ? "another running copy holds it" : "it cannot be locked");
            continue;
        }
        if (!ScriptFolders::removeEntry(entry.absoluteFilePath()))
            qWarning("Temporary script %s cannot be removed whole", qUtf8Printable(key));
    }
    // Lock files whose entry is gone (a New that ended part way) go when no copy holds them.
    for (const QFileInfo& entry : QDir(tempFolder).entryInfoList(all, QDir::Name)) {
        QString owner = entry.absoluteFilePath();
        if (!owner.endsWith(kLockSuffix))
            continue;
        owner.chop(kLockSuffix.size());
        if (QFileInfo::exists(owner) || QFileInfo(owner).isSymLink() || held().count(keyOf(owner)))
            continue;
        EntryLock lock;
        lock.take(entry.absoluteFilePath());
    }
}

} // namespace TempScripts
