// A stand-in for the fastboot program, copied by the tests into a folder of their own as
// "fastboot". It records every call (arguments, process id, working directory) as a JSON line in
// calls.jsonl next to itself, and behaves as standin.json there says, per command ("devices",
// "flash", "reboot") or per flashed partition ("flash:boot"):
//   {"mode": "ok" | "fail" | "silent" | "crash", "sleep_ms": N,
//    "stdout": "...", "stderr": "...", "exit": N}
// "ok" answers as fastboot does (a flash copies its file to flashed-<partition>), "fail" reports
// a failed command with exit code 1, "silent" ends with code 0 and says nothing, "crash" aborts.
// "sleep_ms" waits first (a slow fastboot). A call that runs to its end records "finished".
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString gDir;

void record(const QJsonObject& entry)
{
    QFile calls(QDir(gDir).filePath(QStringLiteral("calls.jsonl")));
    if (calls.open(QIODevice::WriteOnly | QIODevice::Append))
        calls.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

void out(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    fflush(stream);
}

QJsonObject behaviour(const QString& command, const QString& partition)
{
    QFile file(QDir(gDir).filePath(QStringLiteral("standin.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
    if (!partition.isEmpty() && all.contains(command + ':' + partition))
        return all.value(command + ':' + partition).toObject();
    return all.value(command).toObject();
}

} // namespace

int main(int argc, char** argv)
{
    gDir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    QStringList args;
    QJsonArray argList;
    for (int i = 1; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
        argList.append(args.last());
    }
    const qint64 pid = getpid();
    record({{"args", argList}, {"pid", pid}, {"cwd", QDir::currentPath()}});

    QString command;
    QString partition;
    QString file;
    if (args.contains(QStringLiteral("devices"))) {
        command = QStringLiteral("devices");
    } else if (args.contains(QStringLiteral("reboot"))) {
        command = QStringLiteral("reboot");
    } else if (const int at = args.indexOf(QStringLiteral("flash")); at >= 0) {
        command = QStringLiteral("flash");
        partition = args.value(at + 1);
        file = args.value(at + 2);
    } else {
        out(stderr, QStringLiteral("fastboot: usage: unknown command\n"));
        return 1;
    }

    const QJsonObject how = behaviour(command, partition);
    const QString mode = how.value("mode").toString(QStringLiteral("ok"));
    if (const int sleepMs = how.value("sleep_ms").toInt(); sleepMs > 0)
        QThread::msleep(static_cast<unsigned long>(sleepMs));
    if (mode == QLatin1String("crash"))
        abort();

    int exitCode = 0;
    if (mode == QLatin1String("fail")) {
        out(stderr,
            how.value("stderr").toString(
                QStringLiteral("FAILED (remote: 'Flashing is not allowed')\n"
                               "fastboot: error: Command failed\n")));
        exitCode = how.value("exit").toInt(1);
    } else if (mode == QLatin1String("ok")) {
        QString err;
        if (command == QLatin1String("flash")) {
            QFile image(file);
            QFile copy(QDir(gDir).filePath(QStringLiteral("flashed-") + partition));
            if (!image.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)) {
                out(stderr, QStringLiteral("fastboot: error: cannot load '%1'\n").arg(file));
                return 1;
            }
            const QByteArray bytes = image.readAll();
            copy.write(bytes);
            err = QStringLiteral("Sending '%1' (%2 KB)  OKAY [  0.010s]\n"
                                 "Writing '%1'  OKAY [  0.020s]\n"
                                 "Finished. Total time: 0.030s\n")
                      .arg(partition)
                      .arg((bytes.size() + 1023) / 1024);
        } else if (command == QLatin1String("reboot")) {
            err = QStringLiteral("Rebooting  OKAY [  0.001s]\nFinished. Total time: 0.001s\n");
        }
        out(stdout, how.value("stdout").toString());
        out(stderr, how.value("stderr").toString(err));
        exitCode = how.value("exit").toInt(0);
    }
    record({{"pid", pid}, {"finished", true}});
    return exitCode;
}
