#pragma once

// Puts a fastboot where the updater looks for one: the stand-in (fastboot_standin.cpp) in the
// program's folder or on PATH, Debian's own on PATH, or none at all. Restores PATH and the
// app_dir_path setting when it goes.

#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <csignal>
#include <sys/types.h>

class FastbootStandin
{
public:
    enum Placement {
        AppDir, // the stand-in in the folder named by app_dir_path
        OnPath, // the stand-in on PATH, app_dir_path an empty folder
        Debian, // Debian's fastboot on PATH, app_dir_path an empty folder
        Absent, // no fastboot anywhere
    };

    explicit FastbootStandin(Placement placement = AppDir)
        : mOldPath(qgetenv("PATH"))
        , mOldAppDir(Settings::value(Settings::Key::AppDirPath, QVariant()))
    {
        const QString program = dir() + QStringLiteral("/fastboot");
        mValid = mBin.isValid() && mEmpty.isValid() && QFile::copy(VX_FASTBOOT_STANDIN, program)
            && QFile::setPermissions(
                program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        switch (placement) {
        case AppDir:
            Settings::setValue(Settings::Key::AppDirPath, dir());
            break;
        case OnPath:
            Settings::setValue(Settings::Key::AppDirPath, mEmpty.path());
            qputenv("PATH", QFile::encodeName(dir()) + ':' + mOldPath);
            break;
        case Debian:
            Settings::setValue(Settings::Key::AppDirPath, mEmpty.path());
            break;
        case Absent:
            Settings::setValue(Settings::Key::AppDirPath, mEmpty.path());
            qputenv("PATH", QFile::encodeName(mEmpty.path()));
            break;
        }
    }

    ~FastbootStandin()
    {
        qputenv("PATH", mOldPath);
        if (mOldAppDir.isValid())
            Settings::setValue(Settings::Key::AppDirPath, mOldAppDir);
        else
            QSettings().remove(Settings::Key::AppDirPath);
    }

    FastbootStandin(const FastbootStandin&) = delete;
    FastbootStandin& operator=(const FastbootStandin&) = delete;

    bool isValid() const { return mValid; }
    QString dir() const { return mBin.path(); }

    static bool debianFastbootPresent()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("fastboot")).isEmpty();
    }

    // What the stand-in does, per command or per "flash:<partition>".
    void behave(const QJsonObject& behaviour)
    {
        QFile file(dir() + QStringLiteral("/standin.json"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(behaviour).toJson());
    }

    // Every call so far: its arguments, process id and working directory, and whether it ran
    // to its end.
    struct Call
    {
        QStringList args;
        qint64 pid = 0;
        QString cwd;
        bool finished = false;
    };

    QList<Call> calls() const
    {
        QList<Call> result;
        QFile file(dir() + QStringLiteral("/calls.jsonl"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.isEmpty())
                continue;
            const qint64 pid = entry.value("pid").toVariant().toLongLong();
            if (entry.value("finished").toBool()) {
                for (Call& call : result) {
                    if (call.pid == pid)
                        call.finished = true;
                }
                continue;
            }
            Call call;
            call.args = entry.value("args").toVariant().toStringList();
            call.pid = pid;
            call.cwd = entry.value("cwd").toString();
            result.append(call);
        }
        return result;
    }

    QList<QStringList> callArgs() const
    {
        QList<QStringList> result;
        for (const Call& call : calls())
            result.append(call.args);
        return result;
    }

    // What a flash of the partition handed to the stand-in; empty when none ran.
    QByteArray flashed(const QString& partition) const
    {
        QFile file(dir() + QStringLiteral("/flashed-") + partition);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool processGone(qint64 pid)
    {
        return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0;
    }

private:
    QTemporaryDir mBin;
    QTemporaryDir mEmpty;
    QByteArray mOldPath;
    QVariant mOldAppDir;
    bool mValid = false;
};
