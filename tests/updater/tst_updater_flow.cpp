// A whole firmware update as the user makes it: the main window on the board road linked to the
// simulated box (tests/peers/vxbox.py, which answers the prepare-update command with its serial
// number), the preferences dialog's update button, the updater window, and the stand-in fastboot
// on PATH. Seen from the box: the prepare-update command, then the download-mode command and no
// heartbeat after it; from fastboot: the device check, both flashes, the reboot; from the
// program: states 1 to 4 and the restart.
#include "ActiveDialog.h"
#include "DialogAnswerer.h"
#include "FastbootStandin.h"
#include "FirmwareBuilder.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "WindowParts.h"
#include "core/Global.h"
#include "link/BoardService.h"
#include "main/MainWindow.h"
#include "main/ServiceManager.h"
#include "main/SessionController.h"
#include "preferences/PreferencesDialog.h"
#include "updater/VexorinDeviceUpdater.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

using vxtest::DialogAnswerer;
using vxtest::whenActive;
using namespace fwtest;

namespace {
const QString kSerial = QStringLiteral("VXSN0042");
const QString kModel = QStringLiteral("Vexormesh-A1");

bool isFrame(const QJsonObject& event, const QString& hex)
{
    return event.value("event") == "frame" && event.value("hex") == hex;
}
} // namespace

class TestUpdaterFlow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir mWork;
    std::unique_ptr<PeerProcess> mBox;
    std::unique_ptr<FastbootStandin> mStandin;
    std::unique_ptr<MainWindow> mWindow;

private slots:
    void initTestCase()
    {
        // A message box closing must not end the loop the way the last window would.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        Settings::applyIdentity();
        QSettings().clear();
    }

    void cleanup()
    {
        mWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mBox.reset();
        mStandin.reset();
    }

    void updateFromThePreferences()
    {
        const QString peer = qEnvironmentVariable("VX_LAN_PEER");
        mBox = std::make_unique<PeerProcess>(QStringLiteral("vxbox.py"),
            QStringList {"--bind", peer, "--link-port", "0", "--no-ssdp", "--name", kModel,
                "--sn-on-prepare", kSerial},
            qEnvironmentVariable("VX_LAN_PEER_NS"));
        QVERIFY(mBox->start());
        mStandin = std::make_unique<FastbootStandin>(FastbootStandin::OnPath);
        QVERIFY(mStandin->isValid());
        // The boot flash takes a while, so that a heartbeat still running would reach the box.
        mStandin->behave({{"devices", QJsonObject {{"stdout", kSerial + "\tfastboot\n"}}},
            {"flash:boot", QJsonObject {{"sleep_ms", 2500}}}});
        ImageSpec spec;
        spec.bootloader = pattern(6000, 3);
        spec.boot = pattern(70000, 4);
        const QString image = mWork.filePath("box-v1.2.3.4.bimg");
        QVERIFY(write(image, build(spec)));

        // The box found, linked, named; its MAC line makes the window show it as connected.
        mWindow = std::make_unique<MainWindow>();
        MainWindow* w = mWindow.get();
        w->sessionController()->getRemoteAddressSlot(QHostAddress(peer), mBox->ready().value("link_port").toInt());
        QVERIFY(!mBox->waitFor("frame", 5000,
                         [](const QJsonObject& e) { return e.value("hex") == "8003"; })
                     .isEmpty());
        mBox->send({{"cmd", "send_mac"}, {"kind", "wifi"}, {"mac", "02:11:22:33:44:55"}});
        QTRY_COMPARE(w->sessionController()->deviceName(), kModel);

        w->triggerPreferences();
        PreferencesDialog* prefs = vxtest::topLevel<PreferencesDialog>();
        QVERIFY(prefs);
        QVERIFY(QTest::qWaitForWindowActive(prefs));
        prefs->findChild<QPushButton*>("vexormeshupdateButton")->click();
        VexorinDeviceUpdater* updater = prefs->updater();
        QVERIFY(updater->isVisible());
        QVERIFY(prefs->isHidden());
        QVERIFY(QTest::qWaitForWindowExposed(updater));

        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        boxes.then(whenActive([image](QWidget* w) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                // Typed, as a user would: the dialog's list may not have loaded the folder yet.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(image);
                static_cast<QDialog*>(dialog)->accept();
            }
        }));
        updater->findChild<QPushButton*>("firmwareBtn")->click();
        auto* update = updater->findChild<QPushButton*>("downloadBtn");
        QVERIFY(update->isEnabled());

        int stateAtSuccess = -1;
        boxes.then(whenActive([&](QWidget* box) {
            stateAtSuccess = updater->currentState();
            DialogAnswerer::press(QMessageBox::Ok)(box);
        }));
        QSignalSpy states(
            ServiceManager::getInstance()->getBoardService(), &BoardService::signalDownloadMode);
        mBox->setCursor(mBox->events().size());
        const int code = vxtest::runUntilExit([update] { update->click(); }, 30000);

        QCOMPARE(code, APP_REBOOT_CODE);
        QList<int> reported;
        for (const QList<QVariant>& state : states)
            reported.append(state.first().toInt());
        QCOMPARE(reported, QList<int>({1, 2, 3, 4}));
        QCOMPARE(stateAtSuccess, int(UPDATE_STATE_FLASHING));
        QCOMPARE(boxes.seen().last().title, QStringLiteral("Update success!"));

        // The box: prepare, its serial line, download mode, then no heartbeat.
        QVERIFY(!mBox->waitFor("frame", 5000,
                         [](const QJsonObject& e) { return e.value("hex") == "8004"; })
                     .isEmpty());
        QVERIFY(!mBox->waitFor("sent", 5000,
                         [](const QJsonObject& e) { return e.value("what") == "sn_on_prepare"; })
                     .isEmpty());
        const QJsonObject download = mBox->waitFor(
            "frame", 5000, [](const QJsonObject& e) { return e.value("hex") == "8101"; });
        QVERIFY(!download.isEmpty());
        const int afterDownload = mBox->cursor();
        mBox->send({{"cmd", "close"}});
        const QJsonObject closed = mBox->waitFor("closed", 5000);
        QVERIFY(!closed.isEmpty());
        const double quiet = closed.value("t").toDouble() - download.value("t").toDouble();
        QVERIFY2(quiet >= 2.0, qPrintable(QString::number(quiet)));
        const QList<QJsonObject> events = mBox->events();
        for (int i = afterDownload; i < events.size(); ++i)
            QVERIFY2(!isFrame(events.at(i), "8003"), "heartbeat after download mode");

        // fastboot: found, flashed with the image's own bytes, rebooted.
        QCOMPARE(mStandin->callArgs().size(), 5);
        QCOMPARE(mStandin->callArgs().first(), QStringList {"devices"});
        QCOMPARE(mStandin->callArgs().last(), QStringList({"-s", kSerial, "reboot"}));
        QCOMPARE(mStandin->flashed("bootloader"), spec.bootloader);
        QCOMPARE(mStandin->flashed("boot"), spec.boot);
    }
};

VX_TEST_MAIN(TestUpdaterFlow)
#include "tst_updater_flow.moc"
