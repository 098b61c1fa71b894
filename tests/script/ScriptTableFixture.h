#pragma once

// The script workspace as the main window builds and opens it, with no session behind it, in a
// workspace folder of each test's own, and what the workspace tests hand it: texts on disk,
// answers to its dialogs, stills.

#include "DialogAnswerer.h"
#include "SnippetInput.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "script/CodeEditor.h"
#include "script/ScriptTable.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace scripttest {

using vxtest::DialogAnswerer;

// Expected lines that a test cannot count beforehand: a run's script errors (one per looped
// pass), the editor's clearing of its line states before every pass, and the offscreen
// platform's note on size hints.
inline QtMessageHandler gPreviousHandler = nullptr;

inline void dropExpected(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg && message.startsWith(QLatin1String("[Line: ")))
        return;
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("clearErrorLineRecord"))
            || message.startsWith(QLatin1String("This plugin does not support "))))
        return;
    gPreviousHandler(type, context, message);
}

inline bool writeText(const QString& path, const QByteArray& text)
{
    return QDir().mkpath(QFileInfo(path).path()) && vxtest::writeFile(path, text);
}

inline QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit mSaved {};
    void (*mSignal)(int) = nullptr;
};

// Answers Qt's folder dialog with `folder`.
inline DialogAnswerer::Answer pickFolder(const QString& folder)
{
    return [folder](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY2(dialog, w->metaObject()->className());
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept();
    };
}

// Types `name` into the script-name dialog and accepts it.
inline DialogAnswerer::Answer typeName(const QString& name)
{
    return [name](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>();
        QVERIFY(edit);
        edit->setText(name);
        static_cast<QDialog*>(w)->accept();
    };
}

// A still of a colour gradient, as the dispatcher hands it out.
inline QImage gradientStill(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelColor(x, y, QColor(x * 2, y, 128));
    return vxtest::dispatchedStill(picture);
}

// The base of the workspace's test classes: a workspace folder of each test's own and a fresh
// settings store, the window released after each test.
class ScriptTableFixture : public QObject
{
    Q_OBJECT

protected:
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
};

} // namespace scripttest
