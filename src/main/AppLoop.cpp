#include "AppLoop.h"

#include "Global.h"
#include "LogHandler.h"
#include "MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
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
    }
}

int appMain(int argc, char** argv)
{
    qInstallMessageHandler(messageHandler);
    registerVexorinMetaTypes();
    installProtobufLogHandler();
    initVexorinResources();
    return runRestartLoop(argc, argv, [] { return new MainWindow; });
}
