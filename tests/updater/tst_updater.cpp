#include "BoardService.h"
#include "ServiceManager.h"
#include "VexorinDeviceUpdater.h"
#include "VxTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

namespace {
// The offscreen platform says so for every top-level window with a layout that it shows.
const char* const kOffscreenHint = "This plugin does not support propagateSizeHints()";
} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ServiceManager::destroyInstance(); }

    void constructorReportsIdle()
    {
        QSignalSpy spy(
            ServiceManager::getInstance()->getBoardService(), &BoardService::signalDownloadMode);
        QTest::ignoreMessage(QtInfoMsg, "updateState from 0 to 0");
        VexorinDeviceUpdater updater;
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        QCOMPARE(updater.currentState(), 0);
        QVERIFY(!updater.isVisible());
        QVERIFY(updater.findChild<QWidget*>(QStringLiteral("firmwareBtn"))->isEnabled());
        QVERIFY(!updater.findChild<QWidget*>(QStringLiteral("downloadBtn"))->isEnabled());

        QTest::ignoreMessage(QtInfoMsg, "~VexorinDeviceUpdater()");
    }

    void serialNumberEntersDownloadMode()
    {
        VexorinDeviceUpdater updater;
        QSignalSpy spy(
            ServiceManager::getInstance()->getBoardService(), &BoardService::signalDownloadMode);

        QTest::ignoreMessage(QtInfoMsg, "updateState from 0 to 2");
        updater.recvSN(QStringLiteral("VX0123456789"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 2);
        QCOMPARE(updater.currentState(), 2);
        const QString log
            = updater.findChild<QTextEdit*>(QStringLiteral("logWindow"))->toPlainText();
        QVERIFY2(log.contains(QLatin1String("Detecting device ...")), qPrintable(log));
    }

    void closeOnlyHidesOutsideFlashing()
    {
        VexorinDeviceUpdater updater;
        QTest::ignoreMessage(QtWarningMsg, kOffscreenHint);
        updater.show();
        QVERIFY(updater.isVisible());
        QVERIFY(!updater.close());
        QVERIFY(updater.isHidden());
        QVERIFY(!updater.findChild<QWidget*>(QStringLiteral("downloadBtn"))->isEnabled());
    }

    void closeRefusedWhileFlashing()
    {
        QPointer<VexorinDeviceUpdater> updater = new VexorinDeviceUpdater;
        updater->setDeviceName(QStringLiteral("VX Box"));
        QTest::ignoreMessage(QtWarningMsg, kOffscreenHint);
        updater->show();
        QSignalSpy spy(
            ServiceManager::getInstance()->getBoardService(), &BoardService::signalDownloadMode);
        updater->updateState(3);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 3);

        // The refusal is a modal box; read it and dismiss it once it is up.
        QString boxTitle;
        QString boxText;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            boxTitle = box->windowTitle();
            boxText = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
        QTest::ignoreMessage(QtWarningMsg, kOffscreenHint);
        QVERIFY(!updater->close());
        QCOMPARE(boxTitle, QStringLiteral("VX Box is updating"));
        QCOMPARE(
            boxText, QStringLiteral("Please wait it done and don't power off Vexorin Device."));
        QVERIFY(updater->isVisible());
        QVERIFY(!updater.isNull());
        QCOMPARE(updater->currentState(), 3);

        delete updater;
    }
};

VX_TEST_MAIN(TestUpdater)
#include "tst_updater.moc"
