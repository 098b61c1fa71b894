// Another running copy of the program's script workspace, for the tests of two copies on one
// workspace (one per phone). It opens the workspace named on its command line as the main window
// does, in a settings store of its own, types a line into the temporary script it gets, puts a
// snippet beside it and prints "ready <script>". On the line "close" it closes the window, which
// writes the script, prints "closed" and ends.
#include "VxTest.h"
#include "core/Settings.h"
#include "script/CodeEditor.h"
#include "script/ScriptTable.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vxtest::prepare();
    if (argc != 2)
        return 2;
    QSettings().clear();
    Settings::setValue(Settings::Key::AppDirPath, QString::fromLocal8Bit(argv[1]));
    ScriptTable* table = ScriptTable::getInstance();
    table->init(nullptr, nullptr, nullptr);
    if (!table->selectWorkspace())
        return 3;
    table->show();
    if (!table->isLocalTemp())
        return 4;
    table->codeEditor()->setPlainText(QStringLiteral("print(7);\n"));
    if (!vxtest::writeFile(table->resFolder() + QStringLiteral("/20240101-000000.png"), "snippet"))
        return 5;
    std::printf("ready %s\n", qPrintable(table->lastLoadScript()));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0 || qstrncmp(line, "close", 5) == 0) {
            table->close();
            std::printf("closed\n");
            std::fflush(stdout);
            ScriptTable::releaseInstance();
            app.quit();
        }
    });
    return app.exec();
}
