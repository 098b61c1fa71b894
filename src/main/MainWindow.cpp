#include "MainWindow.h"

#include "GamePad.h"
#include "ScriptTable.h"
#include "ServiceManager.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QLabel>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    // The game-pad editor is a raw-frame listener: its construction first builds the registry.
    gamePad = new GamePad;
    Settings::applyIdentity();
    Settings::secureStore();
    Settings::setValue(Settings::Key::AppDirPath, QCoreApplication::applicationDirPath());

    display = new QLabel(this);
    display->setAlignment(Qt::AlignCenter);
    display->setText(tr("Connecting..."));
    setCentralWidget(display);
    setWindowTitle(QStringLiteral("Vexorin"));
    resize(480, 854);

    ScriptTable::getInstance()->init(this);
}

MainWindow::~MainWindow()
{
    if (ServiceManager* registry = ServiceManager::existingInstance())
        registry->releaseAdb();
    ScriptTable::releaseInstance();
    ServiceManager::destroyInstance();
    delete gamePad;
}
