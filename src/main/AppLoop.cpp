#include "main/AppLoop.h"

#include "core/Global.h"
#include "core/LogHandler.h"
#include "main/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// argv as QApplication may rewrite it: owned strings plus a pointer array ending in null.
class ArgvCopy
{
public:
    ArgvCopy(int argc, char** argv)
    {
        for (int i = 0; i < argc; ++i)
            strings.emplace_back(argv[i] ? argv[i] : "");
        for (std::string& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        count = argc;
    }
    int& argc() { return count; }
    char** argv() { return pointers.data(); }

private:
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    int count = 0;
};

} // namespace

int runRestartLoop(int argc, char** argv, const MainWindowFactory& makeWindow)
{
    for (;;) {
        ArgvCopy args(argc, argv);
        int result = 0;
        {
            QApplication app(args.argc(), args.argv());
            app.setWindowIcon(QIcon(QStringLiteral(":/images/ic_notification_empty.png")));
            std::unique_ptr<QWidget> window(makeWindow());
            window->setAttribute(Qt::WA_TranslucentBackground, true);
            window->setWindowOpacity(1.0);
            window->show();
            result = app.exec();
            window.reset();
            // Deletions deferred during teardown (the video service) must run while the
            // application object still exists.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (result != APP_REBOOT_CODE)
            return result;
#if defined(__GLIBC__)
        // Everything of the last pass is gone now; without this the allocator keeps the memory
        // it freed (tens of MiB of pictures, GL and decoder state) and the process grows with
        // every restart.
        malloc_trim(0);
#endif
    }
}

int appMain(int argc, char** argv)
{
#if defined(__GLIBC__)
    // Each pass starts new threads (video, audio, box link, file sender), and each new thread may
    // get an allocation arena of its own, up to eight per core. Whatever such a thread leaves
    // behind that lives on (log lines, for one) pins pages in its arena, so over many restarts
    // memory spread over dozens of arenas. A few arenas serve this program's handful of busy
    // threads just as well.
    constexpr int kMallocArenas = 4;
    mallopt(M_ARENA_MAX, kMallocArenas);
#endif
    qInstallMessageHandler(messageHandler);
    registerVexorinMetaTypes();
    installProtobufLogHandler();
    initVexorinResources();
    return runRestartLoop(argc, argv, [] { return new MainWindow; });
}
