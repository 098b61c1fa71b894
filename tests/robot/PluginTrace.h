#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtTest>

// The test plug-ins (plugins/TestPlugin.cpp) append every call the host makes, and their own
// loading and unloading, to the file named by VX_PLUGIN_TRACE.
namespace robottest {

inline QString pluginPath(const char* name)
{
    return QStringLiteral(VX_PLUGIN_DIR "/%1.so").arg(QLatin1String(name));
}

class PluginTrace
{
public:
    PluginTrace()
        : path(QDir(qEnvironmentVariable("VX_TEST_TMP")).filePath(QStringLiteral("plugin.trace")))
    {
        clear();
        qputenv("VX_PLUGIN_TRACE", QFile::encodeName(path));
    }

    void clear() { QFile::remove(path); }

    QStringList lines() const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The calls whose line starts with `prefix`.
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    bool has(const QString& line) const { return lines().contains(line); }
    int indexOf(const QString& line) const { return lines().indexOf(line); }

    // Waits until `line` has been traced.
    bool waitFor(const QString& line, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([&] { return has(line); }, timeoutMs);
    }

private:
    QString path;
};

} // namespace robottest
