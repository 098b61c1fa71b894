#include "VxTest.h"

#include "Global.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

#include <QMutex>

namespace vxtest {

namespace {
QMutex gWatchMutex;
QStringList gWatched;
QtMessageHandler gWatchPrevious = nullptr;

void watchHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&gWatchMutex);
        gWatched << message;
    }
    if (gWatchPrevious)
        gWatchPrevious(type, context, message);
}
} // namespace

MessageWatch::MessageWatch()
{
    QMutexLocker lock(&gWatchMutex);
    gWatched.clear();
    gWatchPrevious = qInstallMessageHandler(watchHandler);
}

MessageWatch::~MessageWatch()
{
    qInstallMessageHandler(gWatchPrevious);
    QMutexLocker lock(&gWatchMutex);
    gWatchPrevious = nullptr;
}

bool MessageWatch::seen(const QString& text) const
{
    QMutexLocker lock(&gWatchMutex);
    return gWatched.contains(text);
}

QStringList MessageWatch::messages() const
{
    QMutexLocker lock(&gWatchMutex);
    return gWatched;
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer runs under a display only. Mesa's GL driver keeps a one-time allocation for the
// life of the process, but is unloaded at exit before the leak check runs, which then reports
// the orphaned block without a module to name. Kept loaded, the block stays reachable.
void keepGlDriverLoaded()
{
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        return;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib64/dri", "/usr/lib/dri"}) {
        const QByteArray path = QByteArray(dir) + "/swrast_dri.so";
        if (dlopen(path.constData(), RTLD_LAZY | RTLD_NODELETE))
            return;
    }
}
#endif

void prepare()
{
    const QByteArray sandbox = qgetenv("VX_TEST_TMP");
    const QByteArray home = qgetenv("HOME");
    if (sandbox.isEmpty() || !home.startsWith(sandbox)) {
        std::fprintf(stderr,
            "This test must run through tests/support/run-test.sh "
            "(it keeps the real settings out of reach).\n");
        std::exit(2);
    }
    registerVexorinMetaTypes();
    initVexorinResources();
#if defined(__SANITIZE_ADDRESS__)
    keepGlDriverLoaded();
#endif
}

QString decodeQr(const QImage& image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    if (!dir.isValid() || !image.save(path, "PNG"))
        return QString();
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000))
        return QString();
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

int runUntilExit(const std::function<void()>& action, int timeoutMs)
{
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kNoExit); });
    guard.start(timeoutMs);
    return QCoreApplication::exec();
}

QByteArray fromHex(const char* hex)
{
    QByteArray compact(hex);
    compact.replace(' ', QByteArray());
    compact.replace('\n', QByteArray());
    return QByteArray::fromHex(compact);
}

QString toHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace vxtest
