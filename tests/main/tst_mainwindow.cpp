#include "DispatchService.h"
#include "MainWindow.h"
#include "ScriptTable.h"
#include "ServiceManager.h"
#include "Settings.h"
#include "VxTest.h"

#include <QSettings>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void constructionBuildsTheRegistryAndTeardownRemovesIt()
    {
        const int generation = ServiceManager::generation();
        auto* window = new MainWindow;
        QCOMPARE(ServiceManager::generation(), generation + 1);
        // The game-pad editor registered as the first still-frame consumer.
        QCOMPARE(ServiceManager::getInstance()->getDispatchService()->listenerCount(), 1);
        QCOMPARE(QSettings().value(Settings::Key::AppDirPath).toString(),
                 QCoreApplication::applicationDirPath());

        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Deleting the game-pad editor after the registry did not build a new one.
        QVERIFY(!ServiceManager::existingInstance());
        QCOMPARE(ServiceManager::generation(), generation + 1);
    }
};

VX_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
