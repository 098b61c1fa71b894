// The preferences dialog's box controls against the simulated box (tests/peers/vxbox.py) in the
// peer namespace: the tabs per model, the box's address and the question at OK, the LED preview
// and its end on OK, Cancel and the close button, the firmware updater entry. The box answers on
// 10.77.77.1 and on two extra addresses the test gives the peer namespace, so that the address
// fields see the boxes' usual networks.
#include "DialogAnswerer.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "link/BoardService.h"
#include "main/ServiceManager.h"
#include "preferences/PreferencesDialog.h"
#include "updater/VexorinDeviceUpdater.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLCDNumber>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <memory>

using vxtest::DialogAnswerer;
// Makes the enum known to Qt's metatype system, so that addressQuestion_data() can use it as a
// column type and QFETCH can read it back.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// Blocks until the command has ended. A command that cannot be started or crashes gives a negative
// code, so it counts as a failure just like a non-zero exit.
bool runIp(const QStringList& args)
{
    return QProcess::execute(QStringLiteral("ip"), args) == 0;
}

} // namespace

// QTest runs init() and cleanup() around every test function and every data row, so no box, dialog
// or service registry outlives a row. A test that needs the box calls startBox() before
// makeDialog(), because the dialog takes its values from the registry's box service.
class TestBoxControls : public QObject
{
    Q_OBJECT

private:
    const QString peerNs = qEnvironmentVariable("VX_LAN_PEER_NS");
    std::unique_ptr<PeerProcess> mBox;
    // Built on the registry's services, so it has to be gone before the registry is destroyed;
    // cleanup() keeps that order.
    std::unique_ptr<PreferencesDialog> dialog;

    // A box on `address` with the registry's box service linked to it.
    bool startBox(const QString& address, const QStringList& extra = {})
    {
        // Port 0 leaves the choice of a free port to the system; the peer reports the real one in
        // its ready message, which is read below.
        mBox = std::make_unique<PeerProcess>(QStringLiteral("vxbox.py"),
            QStringList {"--bind", address, "--link-port", "0", "--no-ssdp"} + extra, peerNs);
        if (!mBox->start())
            return false;
        board()->init(QHostAddress(address), mBox->ready().value("link_port").toInt());
        // The Wi-Fi mode command is the link's first frame.
        return !mBox->waitFor("frame", 5000,
                        [](const QJsonObject& e) {
                            // Only the first two bytes are compared, so the rest of the command
                            // may vary. An empty result from waitFor() counts as a failed link.
                            return e.value("hex").toString().startsWith("8005");
                        })
                    .isEmpty();
    }

    // Asks the registry on each call. A pointer kept across tests would dangle, since cleanup()
    // destroys the instance.
    static BoardService* board() { return ServiceManager::getInstance()->getBoardService(); }

    // The fixture keeps ownership; the returned pointer is valid until the next makeDialog() or
    // cleanup(). Values the box should supply must have arrived before this call if the test reads
    // the widgets without waiting.
    PreferencesDialog* makeDialog(const QString& model)
    {
        ServiceManager* registry = ServiceManager::getInstance();
        dialog = std::make_unique<PreferencesDialog>(
            registry->getBoardService(), registry->getCmdService(), registry->getAdbService());
        dialog->setModelName(model);
        dialog->setNetSharing(false);
        return dialog.get();
    }

    // Never returns null: a missing widget aborts the whole run through qFatal(), so callers use
    // the result unchecked.
    template<typename T>
    T* child(const char* name) const
    {
        // Matches object name and type together, so a widget of the right name but another class
        // is reported as missing too.
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }

    QStringList tabTitles() const
    {
        auto* tabs = child<QTabWidget>("tabWidget");
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        return titles;
    }

    // Frames the box received from the cursor on, as hex, heartbeats left out.
    QStringList boxFrames()
    {
        QStringList frames;
        const QList<QJsonObject> events = mBox->events();
        for (int i = mBox->cursor(); i < events.size(); ++i) {
            const QString hex = events.at(i).value("hex").toString();
            if (events.at(i).value("event") == "frame" && hex != "8003")
                frames << hex;
        }
        return frames;
    }

    // Waits until the box has received a frame equal to `hex`, after the cursor.
    bool boxGot(const QString& hex, int timeoutMs = 5000)
    {
        // qWaitFor() keeps the event loop running between polls. Tests wait for the last frame
        // they expect and then compare the whole list, which also catches extra or misordered
        // frames.
        return QTest::qWaitFor([&] { return boxFrames().contains(hex); }, timeoutMs);
    }

    // Hides everything received so far from boxFrames(), so that only the effects of the next
    // action are compared. A frame still on its way at this moment counts as new.
    void markBox() { mBox->setCursor(mBox->events().size()); }

private slots:
    void initTestCase()
    {
        QVERIFY2(!peerNs.isEmpty(), "needs run-test.sh --lan");
        // Several tests close or hide the only window, which by default could end the application
        // in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
        // Must precede init(), whose default-constructed QSettings is located by the application's
        // organization and name.
        Settings::applyIdentity();
        for (const QString& net : {QStringLiteral("192.168.60"), QStringLiteral("172.20.5")}) {
            // The box side gets .1 and this side .2 in the same /24, so both are directly
            // reachable without a route. Adding an address that already exists fails, so the
            // namespaces must be fresh.
            QVERIFY(
                runIp({"netns", "exec", peerNs, "ip", "addr", "add", net + ".1/24", "dev", "vx1"}));
            QVERIFY(runIp({"addr", "add", net + ".2/24", "dev", "vx0"}));
        }
    }

    // Values stored by an earlier test would otherwise change the form defaults that the expected
    // frames are built on.
    void init() { QSettings().clear(); }

    // Runs after failed tests as well. The order matters: first the dialog that uses the services,
    // then the registry, and the box last. mBox is null in tests that start no box.
    void cleanup()
    {
        dialog.reset();
        ServiceManager::destroyInstance();
        if (mBox)
            mBox->stop();
        mBox.reset();
    }

    // One dialog is switched through all models, so tabs have to disappear as well as appear. No
    // box is needed.
    void tabsFollowTheModel()
    {
        PreferencesDialog* d = makeDialog(QStringLiteral("Emulator"));
        QCOMPARE(tabTitles(), QStringList({"Basic", "About"}));
        d->setModelName(QStringLiteral("Vexormesh-A1"));
        QCOMPARE(tabTitles(), QStringList({"Basic", "Vexormesh", "About"}));
        d->setModelName(QStringLiteral("Vexordun-B2"));
        QCOMPARE(tabTitles(), QStringList({"Basic", "Vexordun", "Vexormesh", "About"}));
        // Case-sensitive prefixes.
        d->setModelName(QStringLiteral("vexordun"));
        QCOMPARE(tabTitles(), QStringList({"Basic", "About"}));
    }

    void addressFieldsFromTheBox_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("min2");
        QTest::addColumn<int>("max2");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("third");
        // With 192 the second octet has the range 168 to 168, so it cannot be changed.
        QTest::newRow("192.168.60.1") << "192.168.60.1"
                                      << "192" << 168 << 168 << 168 << 60;
        QTest::newRow("172.20.5.1") << "172.20.5.1"
                                    << "172" << 16 << 31 << 20 << 5;
        // No item for 10: the combo keeps "172" and the octets are clamped to its ranges.
        QTest::newRow("10.77.77.1") << "10.77.77.1"
                                    << "172" << 16 << 31 << 31 << 77;
    }

    void addressFieldsFromTheBox()
    {
        QFETCH(QString, address);
        QFETCH(QString, first);
        QFETCH(int, min2);
        QFETCH(int, max2);
        QFETCH(int, second);
        QFETCH(int, third);
        QVERIFY(startBox(address));
        // The version has to reach the service before the dialog is built, because the label is
        // read at once.
        mBox->send({{"cmd", "send_version"}, {"text", "1.0.7"}});
        QTRY_COMPARE(board()->boardVersion(), QStringLiteral("1.0.7"));
        makeDialog(QStringLiteral("Vexormesh-A1"));
        QCOMPARE(child<QLabel>("vexormeshVersionLabel")->text(),
            QStringLiteral("Vexormesh Version: 1.0.7"));
        QCOMPARE(child<QComboBox>("addrComboBox")->currentText(), first);
        QCOMPARE(child<QSpinBox>("addrSpinBox_2")->minimum(), min2);
        QCOMPARE(child<QSpinBox>("addrSpinBox_2")->maximum(), max2);
        QCOMPARE(child<QSpinBox>("addrSpinBox_2")->value(), second);
        QCOMPARE(child<QSpinBox>("addrSpinBox_3")->value(), third);
        QCOMPARE(child<QSpinBox>("addrSpinBox_4")->value(), 1);
    }

    void unchangedAddressAsksNothing()
    {
        QVERIFY(startBox(QStringLiteral("192.168.60.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexormesh-A1"));
        // Both sides are IPv4 addresses as host-order integers, so they compare directly.
        QCOMPARE(d->deviceAddress(), QHostAddress("192.168.60.1").toIPv4Address());
        // Records the dialogs that pop up; an empty list after accept() shows that no question was
        // asked.
        DialogAnswerer answerer;
        QSignalSpy reconnect(d, &PreferencesDialog::reconnect);
        d->accept();
        QVERIFY(answerer.seen().isEmpty());
        QCOMPARE(reconnect.count(), 0);
    }

    void addressQuestion_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("surfaceChanged");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<int>("reconnects");
        QTest::newRow("OK") << QMessageBox::Ok << false << true << 1;
        // Two reasons to reconnect, the new address and the surface, still give a single signal.
        QTest::newRow("OK with a restart due anyway") << QMessageBox::Ok << true << true << 1;
        QTest::newRow("Cancel") << QMessageBox::Cancel << false << false << 0;
        // Refusing the move does not hold back the reconnect that the surface change needs.
        QTest::newRow("Cancel, restart for the surface")
            << QMessageBox::Cancel << true << false << 1;
    }

    void addressQuestion()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, surfaceChanged);
        QFETCH(bool, moved);
        QFETCH(int, reconnects);
        QVERIFY(startBox(QStringLiteral("192.168.60.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexormesh-A1"));
        // Changes 60 to 61 in the third octet only, which is enough to raise the question.
        child<QSpinBox>("addrSpinBox_3")->setValue(61);
        if (surfaceChanged)
            child<QCheckBox>("useOpenGlCkb")->setChecked(false);
        QSignalSpy reconnect(d, &PreferencesDialog::reconnect);
        DialogAnswerer answerer;
        bool cancelIsDefault = false;
        // Runs on the open question while accept() is still waiting for its answer. The default
        // button is read before the press, since the press closes the box.
        answerer.then([&cancelIsDefault, answer](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            cancelIsDefault = box && box->defaultButton() == box->button(QMessageBox::Cancel);
            DialogAnswerer::press(answer)(w);
        });
        markBox();
        d->accept();
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Address Changed Confirm"));
        QCOMPARE(answerer.seen().first().text,
            QStringLiteral("Set Device Address\n192.168.60.1 -> 192.168.61.1 ?"));
        QVERIFY(cancelIsDefault);
        QCOMPARE(reconnect.count(), reconnects);
        // The box commands of OK: colours, brightness, idle, [address], end of preview. The
        // Vexordun tab was not loaded: its form values go out.
        QVERIFY(boxGot("8504"));
        // Colours travel as blue, green, red and a zero byte: 00ffff00 is yellow, ff00ff00
        // magenta, ff000000 blue. 64 is brightness 100 and 00 is idle 0. The address goes lowest
        // octet first, so 01 3d a8 c0 is 192.168.61.1.
        const QStringList expected = moved
            ? QStringList {"850000ffff00ff00ff00ff000000", "850264", "850500", "8006013da8c0",
                "8504"}
            : QStringList {"850000ffff00ff00ff00ff000000", "850264", "850500", "8504"};
        QCOMPARE(boxFrames(), expected);
    }

    void vexordunBoxIsNotAskedAboutAddress()
    {
        // The address fields were never loaded from this box: it is not asked to move.
        QVERIFY(startBox(QStringLiteral("172.20.5.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexordun-B2"));
        DialogAnswerer answerer;
        QSignalSpy reconnect(d, &PreferencesDialog::reconnect);
        d->accept();
        QVERIFY(answerer.seen().isEmpty());
        // Nor after a Vexormesh box was shown in the same dialog.
        d->setModelName(QStringLiteral("Vexormesh-A1"));
        // With the Vexormesh model still set, an edit like this would raise the question at OK.
        child<QSpinBox>("addrSpinBox_3")->setValue(9);
        d->setModelName(QStringLiteral("Vexordun-B2"));
        d->accept();
        QVERIFY(answerer.seen().isEmpty());
        QCOMPARE(reconnect.count(), 0);
    }

    void sharingFixesTheAddress()
    {
        QVERIFY(startBox(QStringLiteral("192.168.60.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexormesh-A1"));
        d->setNetSharing(true);
        QCOMPARE(
            child<QLabel>("addrLabel")->text(), QStringLiteral("Fixed address during sharing"));
        for (const char* name :
            {"addrComboBox", "addrSpinBox_2", "addrSpinBox_3", "addrSpinBox_4"}) {
            // isHidden() is used because the dialog itself is never shown here; isVisible() would
            // be false for every child.
            QVERIFY2(child<QWidget>(name)->isHidden(), name);
            QVERIFY2(!child<QWidget>(name)->isEnabled(), name);
        }
        // A disabled spin box still accepts values from code, so the form now differs from the
        // box's address and accept() has to ignore it.
        child<QSpinBox>("addrSpinBox_3")->setValue(9);
        DialogAnswerer answerer;
        d->accept();
        QVERIFY(answerer.seen().isEmpty());
        d->setNetSharing(false);
        QCOMPARE(child<QLabel>("addrLabel")->text(), QStringLiteral("Assign Vexormesh Address"));
        QVERIFY(!child<QWidget>("addrSpinBox_3")->isHidden());
    }

    void resetAddressToDefault()
    {
        // Starts on a network where the first three octets all differ from the default, so the
        // combo and its dependent range have to change too.
        QVERIFY(startBox(QStringLiteral("172.20.5.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexormesh-A1"));
        child<QPushButton>("addrDefaultButton")->click();
        QCOMPARE(child<QComboBox>("addrComboBox")->currentText(), QStringLiteral("192"));
        QCOMPARE(QHostAddress(d->deviceAddress()).toString(), QStringLiteral("192.168.60.1"));
    }

    void ledValuesFromTheBoxAndPreview()
    {
        QVERIFY(startBox(QStringLiteral("10.77.77.1")));
        mBox->send({{"cmd", "send_led_color"}, {"standby", 0x102030}, {"active", 0x405060},
            {"project", 0x708090}});
        mBox->send({{"cmd", "send_led_bright"}, {"value", 80}});
        mBox->send({{"cmd", "send_led_idle"}, {"value", 25}});
        // Idle is sent last, so its arrival stands for the colours and the brightness sent before
        // it.
        QTRY_COMPARE(int(board()->getLedIdleBrightness()), 25);
        // Set before the dialog is built, so a preview sent while loading the values would show up
        // in the comparison below.
        markBox();
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexordun-B2"));
        QCOMPARE(child<QSlider>("ledHorizontalSlider")->value(), 80);
        QCOMPARE(child<QLCDNumber>("ledLcdNumber")->intValue(), 80);
        QCOMPARE(child<QSlider>("idleHorizontalSlider")->value(), 25);
        QCOMPARE(child<QLCDNumber>("idleLcdNumber")->intValue(), 25);

        // Showing the box's values previews nothing, a second opening neither.
        d->setModelName(QStringLiteral("Vexordun-B2"));
        child<QSlider>("ledHorizontalSlider")->setValue(60);
        child<QSlider>("idleHorizontalSlider")->setValue(50);
        // 0x1e is 30, the last preview expected; 0x3c is the LED slider's 60.
        QVERIFY(boxGot("85031e"));
        // LED 60, then idle 50 % of 60 = 30.
        QCOMPARE(boxFrames(), QStringList({"85033c", "85031e"}));

        // OK sends what the dialog shows, then ends the preview.
        markBox();
        d->accept();
        QVERIFY(boxGot("8504"));
        // Preview and saved idle differ: the preview carries the computed 30, while OK sends the
        // slider's own 50 (0x32) next to brightness 60 (0x3c). The colour 0x102030 goes out as 30
        // 20 10 00.
        QCOMPARE(
            boxFrames(), QStringList({"8500302010006050400090807000", "85023c", "850532", "8504"}));
    }

    void colourPreviewAndChoice()
    {
        QVERIFY(startBox(QStringLiteral("10.77.77.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexordun-B2"));
        d->show();
        markBox();
        child<QPushButton>("activePushBtn")->click();
        // The button's colour first, then every colour the open picker shows.
        QColorDialog* picker = d->colorDialogs().at(1);
        QTRY_VERIFY(picker->isVisible());
        picker->setCurrentColor(QColor(0x12, 0x34, 0x56));
        QVERIFY(boxGot("850156341200"));
        QCOMPARE(boxFrames(), QStringList({"8501ff00ff00", "850156341200"}));
        // Accepting makes 0x123456 the active colour, which shows as 56341200 in the second place
        // of the OK frame below.
        picker->accept();
        QVERIFY(!picker->isVisible());

        // A colour with alpha previews and keeps only its red, green and blue bytes.
        markBox();
        // Called directly, without a picker. This one only previews, and the next call only sets
        // the project colour, so a single 8501 frame is expected. Alpha 128 must not appear in the
        // fourth byte, which stays 00.
        d->currentColorChanged(QColor(0xab, 0xcd, 0xef, 128));
        d->projectColorSelected(QColor(0xab, 0xcd, 0xef, 128));
        d->accept();
        QVERIFY(boxGot("8504"));
        QCOMPARE(boxFrames(),
            QStringList(
                {"8501efcdab00", "850000ffff0056341200efcdab00", "850264", "85051e", "8504"}));
    }

    void resetColoursPreviewsTheSliders()
    {
        QVERIFY(startBox(QStringLiteral("10.77.77.1")));
        mBox->send({{"cmd", "send_led_bright"}, {"value", 40}});
        mBox->send({{"cmd", "send_led_idle"}, {"value", 25}});
        // Both values must be in before the dialog loads them, so that the reset really moves the
        // sliders away from 40 and 25.
        QTRY_COMPARE(int(board()->getLedBrightness()), 40);
        QTRY_COMPARE(int(board()->getLedIdleBrightness()), 25);
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexordun-B2"));
        d->projectColorSelected(QColor(0x11, 0x22, 0x33));
        markBox();
        child<QPushButton>("restoreDefaultBtn")->click();
        // LED back to 100 and idle to the box's own 30 %: previews of both, no colour preview.
        QVERIFY(boxGot("85031e"));
        // 0x64 is brightness 100, and idle 30 % of 100 gives 30, or 0x1e.
        QCOMPARE(boxFrames(), QStringList({"850364", "85031e"}));
        markBox();
        d->accept();
        QVERIFY(boxGot("8504"));
        // The project colour is blue again instead of the 0x112233 set above, so the reset covers
        // the colours although it previews none.
        QCOMPARE(boxFrames().first(), QStringLiteral("850000ffff00ff00ff00ff000000"));
    }

    void previewEndsWithoutSaving_data()
    {
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("Cancel") << false;
        QTest::newRow("close button") << true;
    }

    void previewEndsWithoutSaving()
    {
        QFETCH(bool, closeButton);
        QVERIFY(startBox(QStringLiteral("10.77.77.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexordun-B2"));
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        markBox();
        child<QSlider>("ledHorizontalSlider")->setValue(20);
        // 20 is 0x14. Waiting here makes sure the preview has begun before the dialog goes away.
        QVERIFY(boxGot("850314"));
        if (closeButton)
            d->close();
        else
            child<QPushButton>("btnCancel")->click();
        QVERIFY(d->isHidden());
        QVERIFY(boxGot("8504"));
        // No 8500, 8502 or 8505 frame may appear: leaving without OK ends the preview and sends no
        // values.
        QCOMPARE(boxFrames(), QStringList({"850314", "8504"}));
    }

    void boxValuesSentOnTheAdbRoadToo()
    {
        QVERIFY(startBox(QStringLiteral("10.77.77.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Emulator"));
        // Causes the one reconnect expected below. The box is still linked and gets the form's
        // values, though this model shows no box tab.
        child<QCheckBox>("useEmulatorCkb")->setChecked(true);
        QSignalSpy reconnect(d, &PreferencesDialog::reconnect);
        markBox();
        d->accept();
        QVERIFY(boxGot("8504"));
        QCOMPARE(
            boxFrames(), QStringList({"850000ffff00ff00ff00ff000000", "850264", "850500", "8504"}));
        QCOMPARE(reconnect.count(), 1);
    }

    void firmwareUpdaterEntry()
    {
        QVERIFY(startBox(QStringLiteral("192.168.60.1")));
        PreferencesDialog* d = makeDialog(QStringLiteral("Vexormesh-A1"));
        d->show();
        child<QPushButton>("vexormeshupdateButton")->click();
        QVERIFY(d->isHidden());
        QVERIFY(d->updater()->isVisible());
        // The serial number the box reports reaches the updater, which acts on it only while an
        // update is being prepared (the whole update: tests/updater).
        vxtest::MessageWatch watch;
        // Keeps the expected warning out of the test log and fails the test if it never comes. The
        // watch is needed besides, to wait for the message; both must be in place before the box
        // sends.
        QTest::ignoreMessage(QtWarningMsg, "Ignore device SN in state 0");
        mBox->send({{"cmd", "send_sn"}, {"sn", "VXSN0042"}});
        QTRY_VERIFY(watch.seen(QStringLiteral("Ignore device SN in state 0")));
        QCOMPARE(d->updater()->currentState(), int(UPDATE_STATE_IDLE));
        // The updater is a window of its own that stayed open when the dialog hid, so it is closed
        // before cleanup() destroys the dialog.
        d->updater()->hide();
    }
};

// The moc include that follows is required because a Q_OBJECT class is defined in this source file
// instead of a header.
VX_TEST_MAIN(TestBoxControls)
#include "tst_boxcontrols.moc"
