// The preferences dialog's own settings: loading, the save order with the phone link up or
// down, the slider table, the restart decision, Cancel and the close button, the download
// folder. A listening socket on loopback stands in for the phone's command port.
#include "DialogAnswerer.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "main/ServiceManager.h"
#include "preferences/PreferencesDialog.h"
#include "session/CmdService.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <functional>
#include <memory>

using vxtest::DialogAnswerer;
using Edit = std::function<void(PreferencesDialog*)>;
// Lets a std::function travel through QVariant, which QTest::addColumn and QFETCH need for a
// column of this type.
Q_DECLARE_METATYPE(Edit)

class TestPreferencesDialog : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PreferencesDialog> dialog;
    // Listens for the whole run, while connections to it belong to single tests. cleanup()
    // therefore has to leave no connection behind for the next one.
    QTcpServer phone;
    std::unique_ptr<QTcpSocket> phoneSide; // the phone's end of the command channel

    // Writes the `stored` values first and builds the dialog afterwards, so that it loads them.
    // The returned pointer is borrowed: it is valid until the next makeDialog() or cleanup().
    PreferencesDialog* makeDialog(const QVariantMap& stored = {})
    {
        QSettings settings;
        for (auto it = stored.begin(); it != stored.end(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        ServiceManager* registry = ServiceManager::getInstance();
        dialog = std::make_unique<PreferencesDialog>(
            registry->getBoardService(), registry->getCmdService(), registry->getAdbService());
        return dialog.get();
    }

    // Never returns null. A widget that was renamed or removed ends the run with its name in the
    // message, instead of a crash on a null pointer in some later line.
    template<typename T>
    T* child(const char* name) const
    {
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }

    QCheckBox* box(const char* name) const { return child<QCheckBox>(name); }

    // The command channel connects once: from then on the dialog counts the link as up.
    bool linkUp()
    {
        // Both ends have to be ready: the phone's socket, from which commandsUntilEncoderInit()
        // reads, and the service's own connected state. The tests call this before makeDialog().
        CmdService* cmd = ServiceManager::getInstance()->getCmdService();
        cmd->init(QHostAddress(QHostAddress::LocalHost), phone.serverPort());
        // The wait keeps the event loop running, without which neither the server nor the
        // connecting socket would make progress.
        if (!QTest::qWaitFor([this] { return phone.hasPendingConnections(); }, 5000))
            return false;
        // The server is the parent of sockets it hands out, but phoneSide may own this one:
        // deleting a child early takes it off its parent's list.
        phoneSide.reset(phone.nextPendingConnection());
        return QTest::qWaitFor([cmd] { return cmd->isConnected(); }, 5000);
    }

    // The command types the phone receives (each frame: two equal big-endian 32-bit lengths,
    // then the payload, which starts with the type), until the encoder's new settings
    // (0x8003) have arrived. Empty when they never do.
    QList<quint16> commandsUntilEncoderInit()
    {
        // Buffer and list live outside the lambda because it is polled many times. A frame that
        // has come in only partly stays in the buffer until a later poll completes it.
        QByteArray buffer;
        QList<quint16> types;
        const auto arrived = [&] {
            buffer += phoneSide->readAll();
            while (buffer.size() >= 8) {
                // With a payload of 6 bytes both length words are 6, the type is at offset 8 and
                // the whole frame takes 14 bytes. A length below 2 couldn't even hold the type.
                const quint32 length = qFromBigEndian<quint32>(buffer.constData());
                if (length != qFromBigEndian<quint32>(buffer.constData() + 4) || length < 2)
                    return true; // not a frame: give up
                // The header is here but the payload is not complete, so nothing is removed and
                // the next poll tries again.
                if (buffer.size() < int(8 + length))
                    break;
                types << qFromBigEndian<quint16>(buffer.constData() + 8);
                buffer.remove(0, int(8 + length));
            }
            return types.contains(0x8003);
        };
        // The lambda also returns true when it gives up on bytes that are no frame, so the second
        // check tells that case from success. On success the list may hold types after 0x8003, if
        // they came in the same read.
        if (!QTest::qWaitFor(arrived, 5000) || !types.contains(0x8003))
            return {};
        return types;
    }

    static QStringList storedKeys() { return QSettings().allKeys(); }

    static QStringList tabTitles(QTabWidget* tabs)
    {
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        return titles;
    }

    // Keeps the order and the repeats of `messages`, so a comparison of the result checks how
    // often and in what sequence something was logged. A message has to match as a whole, not in
    // part.
    static QStringList only(const QStringList& messages, const QStringList& wanted)
    {
        QStringList out;
        for (const QString& m : messages) {
            if (wanted.contains(m))
                out << m;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        // Dialogs are hidden and destroyed all through the run, and Qt's default would take the
        // last one closing as a request to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        Settings::applyIdentity();
        // No port is given, so the system picks a free one. linkUp() asks the server for it.
        QVERIFY(phone.listen(QHostAddress::LocalHost));
    }

    void init() { QSettings().clear(); }

    void cleanup()
    {
        // The dialog holds pointers to the services and must go before them.
        dialog.reset();
        phoneSide.reset();
        ServiceManager::destroyInstance();
        // Takes out connections that no test picked up. One left here would be handed to the next
        // linkUp() in place of its own connection.
        while (QTcpSocket* s = phone.nextPendingConnection())
            delete s;
    }

    // Shows what each choice falls back to when the store is empty: the six boxes ticked, the
    // emulator off and the slider at 2. The other tests rely on these starting values for their
    // edits.
    void freshStore()
    {
        PreferencesDialog* d = makeDialog();
        QCOMPARE(d->windowTitle(), QStringLiteral("Settings"));
        for (const char* name : {"appUpdateCkb", "powerSaving", "useOpenGlCkb", "hwDecodeCkb",
                 "dimDisplayCkb", "askDisconnectCkb"})
            QVERIFY2(box(name)->isChecked(), name);
        QVERIFY(!box("useEmulatorCkb")->isChecked());
        QCOMPARE(child<QSlider>("qualitySlider")->value(), 2);
        QCOMPARE(tabTitles(child<QTabWidget>("tabWidget")),
            QStringList({"Basic", "Vexormesh", "Vexordun", "About"}));
        // The surface choice is kept but not offered.
        QVERIFY(box("useOpenGlCkb")->isHidden());
        // Loading writes nothing.
        QVERIFY(storedKeys().isEmpty());
    }

    void mainWindowTexts()
    {
        PreferencesDialog* d = makeDialog();
        d->setVersion(QStringLiteral("2.1.9.0"));
        QCOMPARE(child<QLabel>("vexorinVersionLabel")->text(), QStringLiteral("Version: 2.1.9.0"));
        // This is a check too: QTest fails a test when a message announced with ignoreMessage()
        // never arrives.
        QTest::ignoreMessage(QtInfoMsg, "setUpdateVis: 0");
        d->setUpdateVis(false);
        d->setHwDecodeAvailable(false);
        QCOMPARE(box("hwDecodeCkb")->text(), QStringLiteral("Hardware Decode (Not Available)"));
        QVERIFY(!box("hwDecodeCkb")->isEnabled());
        d->setHwDecodeAvailable(true);
        QCOMPARE(box("hwDecodeCkb")->text(), QStringLiteral("Hardware Decode (Available)"));
        QVERIFY(box("hwDecodeCkb")->isEnabled());
    }

    // Covers both ways into the rule: the stored value at loading disables the two boxes, and
    // unticking the emulator enables them at once, before anything is saved.
    void adbRoadDisablesTwoChoices()
    {
        makeDialog({{Settings::Key::EnableEmulator, true}});
        QVERIFY(!box("askDisconnectCkb")->isEnabled());
        QVERIFY(!box("dimDisplayCkb")->isEnabled());
        box("useEmulatorCkb")->setChecked(false);
        QVERIFY(box("askDisconnectCkb")->isEnabled());
        QVERIFY(box("dimDisplayCkb")->isEnabled());
    }

    void okWithNothingChanged()
    {
        // With the link up a codec reset would be possible, which gives weight to the check
        // further down that none was logged.
        QVERIFY(linkUp());
        PreferencesDialog* d = makeDialog();
        QSignalSpy reconnect(d, &PreferencesDialog::reconnect);
        vxtest::MessageWatch watch;
        child<QPushButton>("btnAccept")->click();
        QVERIFY(d->isHidden());
        // Sorted, so that the comparison doesn't depend on the order in which allKeys() returns
        // them.
        QStringList keys = storedKeys();
        keys.sort();
        // These five are written on every OK. The update, power saving and disconnect choices are
        // missing because they were not changed, and so are the quality and bitrate, because the
        // slider was not moved.
        QCOMPARE(keys,
            QStringList(
                {"dim_display", "enable_emulator", "hw_decode", "speed_quality", "use_opengl"}));
        QCOMPARE(QSettings().value("use_opengl").toBool(), true);
        QCOMPARE(QSettings().value("enable_emulator").toBool(), false);
        QCOMPARE(QSettings().value("speed_quality").toInt(), 2);
        QCOMPARE(reconnect.count(), 0);
        QVERIFY(!watch.seen("resetCodec"));
        QVERIFY(watch.messages().filter("sendFeature").isEmpty());
    }

    void onlyChangedChoicesAreWritten()
    {
        PreferencesDialog* d = makeDialog();
        box("appUpdateCkb")->setChecked(false);
        box("powerSaving")->setChecked(false);
        box("askDisconnectCkb")->setChecked(false);
        d->accept();
        // The default of true makes this prove the write: if the key were missing, value() would
        // return true and the comparison would fail.
        QCOMPARE(QSettings().value("check_update", true).toBool(), false);
        QCOMPARE(QSettings().value("power_saving", true).toBool(), false);
        QCOMPARE(QSettings().value("ask_disconnect", true).toBool(), false);
        // Ticked again, they are written again (the stored value differs now).
        box("appUpdateCkb")->setChecked(true);
        // The same dialog saves a second time. It has to compare with the value it stored before,
        // not with the one it loaded, or the new tick would look unchanged and be left out.
        d->accept();
        QCOMPARE(QSettings().value("check_update").toBool(), true);
    }

    void askDisconnectStoredAsNumber()
    {
        // The disconnect question stores 0; the dialog reads it as unticked.
        makeDialog({{Settings::Key::AskDisconnect, 0}});
        QVERIFY(!box("askDisconnectCkb")->isChecked());
        dialog->accept();
        QCOMPARE(QSettings().value("ask_disconnect").toInt(), 0);
    }

    // The edits are functions because no dialog exists yet while the rows are made. They capture
    // `this` and look up their widgets only when restartDecision() runs them.
    void restartDecision_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<int>("reconnects");
        QTest::newRow("emulator ticked")
            << QVariantMap()
            << Edit([this](PreferencesDialog*) { box("useEmulatorCkb")->setChecked(true); }) << 1;
        QTest::newRow("emulator unticked")
            << QVariantMap {{"enable_emulator", true}}
            << Edit([this](PreferencesDialog*) { box("useEmulatorCkb")->setChecked(false); }) << 1;
        QTest::newRow("surface changed")
            << QVariantMap()
            << Edit([this](PreferencesDialog*) { box("useOpenGlCkb")->setChecked(false); }) << 1;
        // Two reasons to restart in the same save must still give one signal.
        QTest::newRow("both: one restart") << QVariantMap() << Edit([this](PreferencesDialog*) {
            box("useOpenGlCkb")->setChecked(false);
            box("useEmulatorCkb")->setChecked(true);
        }) << 1;
        // Four other choices, the slider included, are saved without asking for a restart.
        QTest::newRow("other choices") << QVariantMap() << Edit([this](PreferencesDialog*) {
            box("appUpdateCkb")->setChecked(false);
            box("hwDecodeCkb")->setChecked(false);
            box("dimDisplayCkb")->setChecked(false);
            child<QSlider>("qualitySlider")->setValue(6);
        }) << 0;
    }

    void restartDecision()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(Edit, edit);
        QFETCH(int, reconnects);
        PreferencesDialog* d = makeDialog(stored);
        // The spy is in place before the edit, so a signal sent by the tick itself, not only by
        // the save, would be counted as well.
        QSignalSpy reconnect(d, &PreferencesDialog::reconnect);
        edit(d);
        d->accept();
        QCOMPARE(reconnect.count(), reconnects);
        // Compared with the box and not with a fixed value, so the same line holds for every row,
        // whichever way its edit went.
        QCOMPARE(QSettings().value("enable_emulator").toBool(), box("useEmulatorCkb")->isChecked());
        QCOMPARE(QSettings().value("use_opengl").toBool(), box("useOpenGlCkb")->isChecked());
    }

    // `from` is the stored position and always differs from the new one, because a slider that
    // hasn't moved writes no quality or bitrate. That is why position 2, the default, is reached
    // from 1.
    void sliderTable_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("bitrate");
        QTest::newRow("0") << 2 << 0 << 1 << 3000000;
        QTest::newRow("1") << 2 << 1 << 1 << 10000000;
        QTest::newRow("1 to 2") << 1 << 2 << 2 << 10000000;
        QTest::newRow("3") << 2 << 3 << 2 << 15000000;
        QTest::newRow("4") << 2 << 4 << 3 << 20000000;
        // Position 5 gives the same quality and bitrate as position 4. The two values can't be
        // turned back into a position, so the position is stored under a key of its own.
        QTest::newRow("2 to 5") << 2 << 5 << 3 << 20000000;
        QTest::newRow("6") << 2 << 6 << 4 << 30000000;
    }

    void sliderTable()
    {
        QFETCH(int, from);
        QFETCH(int, position);
        QFETCH(int, quality);
        QFETCH(int, bitrate);
        QVERIFY(linkUp());
        makeDialog({{Settings::Key::SpeedQuality, from}});
        // Makes sure the stored position was loaded, since otherwise setValue() might not be a
        // change at all.
        QCOMPARE(child<QSlider>("qualitySlider")->value(), from);
        child<QSlider>("qualitySlider")->setValue(position);
        dialog->accept();
        QCOMPARE(QSettings().value("quality").toInt(), quality);
        QCOMPARE(QSettings().value("bitrate").toInt(), bitrate);
        QCOMPARE(QSettings().value("speed_quality").toInt(), position);
        // One encoder restart on the wire for the new picture settings: stop (0x8005), then
        // the new settings.
        const QList<quint16> commands = commandsUntilEncoderInit();
        // The count has to be checked along with the order: indexOf() returns -1 for a missing
        // command, and -1 would pass the comparison below.
        QCOMPARE(commands.count(0x8005), 1);
        QVERIFY(commands.indexOf(0x8005) < commands.indexOf(0x8003));
    }

    void saveOrderWithLinkUp()
    {
        QVERIFY(linkUp());
        PreferencesDialog* d = makeDialog();
        // The three edits take three routes through one save: the decoder choice, the dimming, and
        // the slider, whose position 5 stands for quality 3 at 20000000. Together they fix the
        // order between the routes.
        box("hwDecodeCkb")->setChecked(false);
        box("dimDisplayCkb")->setChecked(false);
        child<QSlider>("qualitySlider")->setValue(5);
        // Created after the link and the dialog are set up, right before the save whose messages
        // are compared.
        vxtest::MessageWatch watch;
        d->accept();
        // Codec reset for the decoder choice before it is written (its own feature message
        // still carries the old dimming), the dimming at once, then the slider's values and
        // their codec reset.
        QCOMPARE(only(watch.messages(),
                     {"resetCodec", "sendFeature [dim_display:1]", "sendFeature [dim_display:0]",
                         "SETTINGS_QUALITY: 3", "SETTINGS_BITRATE: 20000000"}),
            QStringList({"resetCodec", "sendFeature [dim_display:1]", "sendFeature [dim_display:0]",
                "SETTINGS_QUALITY: 3", "SETTINGS_BITRATE: 20000000", "resetCodec",
                "sendFeature [dim_display:0]"}));
        QCOMPARE(QSettings().value("hw_decode").toBool(), false);
        QCOMPARE(QSettings().value("dim_display").toBool(), false);
    }

    // The same three edits as in saveOrderWithLinkUp(), but linkUp() is not called. The values
    // must reach the store while nothing is reset or sent.
    void saveWithLinkDownOnlyWrites()
    {
        PreferencesDialog* d = makeDialog();
        box("hwDecodeCkb")->setChecked(false);
        box("dimDisplayCkb")->setChecked(false);
        child<QSlider>("qualitySlider")->setValue(5);
        vxtest::MessageWatch watch;
        d->accept();
        QVERIFY(!watch.seen("resetCodec"));
        QVERIFY(watch.messages().filter("sendFeature").isEmpty());
        QCOMPARE(QSettings().value("dim_display").toBool(), false);
        QCOMPARE(QSettings().value("quality").toInt(), 3);
    }

    void cancelWritesNothing()
    {
        PreferencesDialog* d = makeDialog();
        // Shown first, because a dialog that was never shown already counts as hidden and the
        // check after Cancel would prove nothing.
        d->show();
        box("appUpdateCkb")->setChecked(false);
        box("useEmulatorCkb")->setChecked(true);
        child<QSlider>("qualitySlider")->setValue(0);
        QSignalSpy reconnect(d, &PreferencesDialog::reconnect);
        child<QPushButton>("btnCancel")->click();
        QVERIFY(d->isHidden());
        QVERIFY(storedKeys().isEmpty());
        QCOMPARE(reconnect.count(), 0);
        // The next opening shows the stored values again.
        d->show();
        QVERIFY(box("appUpdateCkb")->isChecked());
        QVERIFY(!box("useEmulatorCkb")->isChecked());
        QCOMPARE(child<QSlider>("qualitySlider")->value(), 2);
    }

    void closeButtonHidesWithoutSaving()
    {
        PreferencesDialog* d = makeDialog();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // Leaves an unsaved change behind, so that a close which saved would put keys in the
        // store.
        box("useEmulatorCkb")->setChecked(true);
        QTest::ignoreMessage(QtInfoMsg, "[closeEvent]");
        QVERIFY(!d->close()); // the event is ignored: the dialog hides itself instead
        QVERIFY(d->isHidden());
        QVERIFY(storedKeys().isEmpty());
    }

    void downloadFolderChosen()
    {
        const QString folder = QDir(qEnvironmentVariable("VX_TEST_TMP")).filePath("incoming");
        // The folder has to exist before it is picked, since a file dialog that selects
        // directories accepts only an existing one.
        QVERIFY(QDir().mkpath(folder));
        makeDialog();
        DialogAnswerer answerer;
        answerer.then([folder](QWidget* w) {
            auto* chooser = qobject_cast<QFileDialog*>(w);
            QVERIFY(chooser);
            QVERIFY(chooser->testOption(QFileDialog::ShowDirsOnly));
            // This line edit is a child of Qt's own file dialog. A native system dialog would have
            // no such widget to find.
            chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(folder);
            // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
            // possible, and as the method is virtual, the file dialog's own version still runs.
            static_cast<QDialog*>(chooser)->accept();
        });
        child<QPushButton>("downloadButton")->click();
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Select folder to save"));
        QCOMPARE(QSettings().value("file_transfer_folder").toString(), folder);
    }

    void downloadFolderCancelled()
    {
        makeDialog({{Settings::Key::FileTransferFolder, QStringLiteral("/kept")}});
        DialogAnswerer answerer;
        // Answers are used in the order they are queued: this one rejects the folder chooser, the
        // next presses OK in the message box that follows.
        answerer.then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        dialog->updateDownloadSlot();
        QCOMPARE(answerer.seen().size(), 2);
        QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Failed to save"));
        QCOMPARE(answerer.seen().at(1).text, QStringLiteral("The folder path is empty"));
        // The empty path that comes from cancelling must not replace the folder that was stored
        // before.
        QCOMPARE(QSettings().value("file_transfer_folder").toString(), QStringLiteral("/kept"));
    }
};

VX_TEST_MAIN(TestPreferencesDialog)
#include "tst_preferencesdialog.moc"
