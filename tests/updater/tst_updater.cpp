// The device updater window: its states as the box link hears them, the image check with its
// private folder and messages, the serial line that only a preparing update takes, the search for
// the box, flashing, rebooting and the end of the update, the way out of a failed flash, and the
// close rules. fastboot is the stand-in (fastboot_standin.cpp) in the program's folder.
#include "ActiveDialog.h"
#include "DialogAnswerer.h"
#include "FastbootStandin.h"
#include "FirmwareBuilder.h"
#include "VxTest.h"
#include "link/BoardService.h"
#include "main/ServiceManager.h"
#include "updater/VexorinDeviceUpdater.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <memory>

using vxtest::DialogAnswerer;
using vxtest::whenActive;
using namespace fwtest;

namespace {

const QString kSerial = QStringLiteral("VXSN0042");
const QString kDevice = QStringLiteral("VX Box");
const QByteArray kBootloader = pattern(5000, 1);
const QByteArray kBoot = pattern(3000, 2);

QJsonObject how(const QString& mode, int sleepMs = 0)
{
    QJsonObject object {{"mode", mode}};
    if (sleepMs > 0)
        object.insert("sleep_ms", sleepMs);
    return object;
}

// Imitates what fastboot prints for its devices command: the serial, a tab, the word fastboot and
// a line end. Giving it a serial other than the one passed to recvSN makes a box that is attached
// but is not the one searched for.
QJsonObject listing(const QString& serial)
{
    return {{"mode", "ok"}, {"stdout", serial + "\tfastboot\n"}};
}

// Answers the file dialog with `path` and notes the folder it opened in.
DialogAnswerer::Answer pick(const QString& path, QString* openedIn = nullptr)
{
    return [path, openedIn](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return;
        // The folder has to be read before a path is typed and accepted, as it should be the one
        // the dialog opened in. The answer holds only the pointer, so the caller's string must
        // live until the dialog has been answered.
        if (openedIn)
            *openedIn = dialog->directory().absolutePath();
        // Typed, as a user would: the dialog's own list may not have loaded the folder yet.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        // QFileDialog declares accept() as protected while it is public in QDialog, so the call
        // goes through the base class. It is virtual and still runs the file dialog's own handling
        // of the typed name.
        static_cast<QDialog*>(dialog)->accept();
    };
}

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir mWork;
    std::unique_ptr<VexorinDeviceUpdater> mUpdater;
    std::unique_ptr<QSignalSpy> mStates;
    // Outlives the window, whose device checks may still be running when a test ends.
    std::unique_ptr<FastbootStandin> mStandin;

    FastbootStandin& standin(const QJsonObject& behaviour)
    {
        mStandin = std::make_unique<FastbootStandin>();
        mStandin->behave(behaviour);
        return *mStandin;
    }

    // Fetched anew at each use rather than stored, because cleanup() destroys the service manager
    // after every test and data row.
    static BoardService* board() { return ServiceManager::getInstance()->getBoardService(); }

    // The spy is made after the window, so the state 0 that the constructor reports is not in
    // mStates. The device name is set because the expected messages contain it, as in "This is not
    // VX Box Frimware".
    VexorinDeviceUpdater* makeUpdater()
    {
        mUpdater = std::make_unique<VexorinDeviceUpdater>(board());
        mUpdater->setDeviceName(kDevice);
        mStates = std::make_unique<QSignalSpy>(board(), &BoardService::signalDownloadMode);
        return mUpdater.get();
    }

    // Finds a part of the window by object name and type, and gives null when either does not
    // match. The tests use the result without a check, so renaming a widget in the window means
    // changing the name here too.
    template<typename T = QWidget>
    T* child(const char* name) const
    {
        return mUpdater->findChild<T*>(QString::fromLatin1(name));
    }

    QString log() const { return child<QTextEdit>("logWindow")->toPlainText(); }
    // The window log without its time stamps.
    QStringList logLines() const
    {
        // The stamp pattern is used only for its length, 22 characters including the space after
        // the bracket. A line with nothing after its stamp becomes empty, and so does one shorter
        // than the stamp, which is why the expected log in wholeUpdate has empty strings in it.
        QStringList lines = log().split('\n');
        for (QString& line : lines)
            line = line.mid(QStringLiteral("[yyyy-MM-dd hh:mm:ss] ").size());
        return lines;
    }

    // Gives the states in the order they were signalled, repeats included, since the window was
    // made or the spy was last cleared. Comparing the whole list therefore also catches a state
    // that was passed through or reported twice.
    QList<int> reportedStates() const
    {
        QList<int> states;
        for (const QList<QVariant>& report : *mStates)
            states.append(report.first().toInt());
        return states;
    }

    QString imageFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = mWork.filePath(name);
        return write(path, bytes) ? path : QString();
    }

    QString goodImage()
    {
        ImageSpec spec;
        spec.bootloader = kBootloader;
        spec.boot = kBoot;
        return imageFile(QStringLiteral("good.bimg"), build(spec));
    }

    // Selects the image through the window's file dialog; `boxes` answers what follows.
    bool select(DialogAnswerer& boxes, const QString& path)
    {
        // The answer must be queued before the slot runs, because the slot returns only after the
        // file dialog and any warning box are closed. The queued answer takes the file dialog; a
        // box after it gets the answer given to the constructor of boxes. An unpack folder that is
        // not empty is the sign of a passed check.
        boxes.then(whenActive(pick(path)));
        mUpdater->firmwareSelectSlot();
        return !mUpdater->unpackFolder().isEmpty();
    }

    // From a checked image to the box listed by fastboot: Update, the box's serial, the search.
    void startUpdate()
    {
        // Both steps change the state before their call returns, so no waiting is needed here. A
        // failed compare leaves only this helper: the calling test goes on with its next line.
        child<QPushButton>("downloadBtn")->click();
        QCOMPARE(mUpdater->currentState(), int(UPDATE_STATE_PREPARE));
        mUpdater->recvSN(kSerial);
        QCOMPARE(mUpdater->currentState(), int(UPDATE_STATE_DOWNLOAD_MODE));
    }

private slots:
    void cleanup()
    {
        mUpdater.reset();
        mStates.reset();
        mStandin.reset();
        ServiceManager::destroyInstance();
    }

    void constructorReportsIdle()
    {
        // The spy has to exist before the window, otherwise the report made inside the constructor
        // would be missed. The expected message shows that a state is reported even when it does
        // not change, here from 0 to 0.
        QSignalSpy spy(board(), &BoardService::signalDownloadMode);
        QTest::ignoreMessage(QtInfoMsg, "updateState from 0 to 0");
        VexorinDeviceUpdater updater(board());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        QCOMPARE(updater.currentState(), 0);
        QVERIFY(!updater.isVisible());
        QVERIFY(updater.findChild<QWidget*>(QStringLiteral("firmwareBtn"))->isEnabled());
        QVERIFY(!updater.findChild<QWidget*>(QStringLiteral("downloadBtn"))->isEnabled());
    }

    void imageCheck_data()
    {
        // An empty box text marks the row whose check must pass; imageCheck() compares the two
        // directly. versionShown tells how far a check gets: it is false only for the wrong tag,
        // which is refused before the version is logged.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("versionShown");
        QTest::addColumn<QString>("warning");
        ImageSpec spec;
        spec.bootloader = kBootloader;
        spec.boot = kBoot;
        const QByteArray good = build(spec);
        QTest::newRow("good") << good << "" << true << "";
        // Only the first eight bytes are replaced and everything after them is kept, so nothing
        // but the tag can be the reason for the refusal.
        QTest::newRow("wrong tag")
            << QByteArray("VEXORDUn" + good.mid(8)) << "This is not VX Box Frimware" << false << "";
        // Changing the spec here does not touch the good row, whose bytes were already built. The
        // truncated row below is cut from those bytes too, so it does not carry the bad digest.
        spec.badDigest = true;
        QTest::newRow("bad digest")
            << build(spec) << "Frimware veified fail, is this VXS file?" << true << "";
        QTest::newRow("truncated")
            << good.left(good.size() - 10) << "Frimware size is not match or something wrong"
            << true << "^Image block cannot be read whole";
    }

    // A passed check unpacks into a folder of its own that only this user can enter, leaves the
    // working directory alone and enables Update; a failed one tells why and keeps nothing.
    void imageCheck()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, box);
        QFETCH(bool, versionShown);
        QFETCH(QString, warning);
        VexorinDeviceUpdater* updater = makeUpdater();
        const QString cwd = QDir::currentPath();
        const QString path = imageFile(QStringLiteral("image.bimg"), file);
        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        const bool passed = select(boxes, path);

        // One result steers the rest of the test: Update is enabled exactly when the check passed,
        // and a failed check adds one warning box to the file dialog, making two dialogs instead
        // of one.
        QCOMPARE(passed, box.isEmpty());
        QCOMPARE(child<QPushButton>("downloadBtn")->isEnabled(), passed);
        QCOMPARE(QDir::currentPath(), cwd);
        QCOMPARE(log().contains("Firmware Vesion: v1.2.3.4"), versionShown);
        QVERIFY(logLines().contains("Selected firmware:"));
        QVERIFY(logLines().contains(path));
        QCOMPARE(boxes.seen().size(), passed ? 1 : 2); // the file dialog, then the box
        if (!passed) {
            QCOMPARE(boxes.seen().last().title, QStringLiteral("Warning"));
            QCOMPARE(boxes.seen().last().text, box);
            QVERIFY(logLines().contains("Firmware check failed."));
            QVERIFY(updater->partitionList().isEmpty());
            QVERIFY(QDir(mWork.path()).entryList({"vexorin-firmware-*"}).isEmpty());
            return;
        }
        QVERIFY(logLines().contains("Done."));
        QVERIFY(logLines().contains("You can click \"Update\" to start update now."));
        QVERIFY(logLines().contains("It will cost about 3 minute to update VX Box."));
        const QString folder = updater->unpackFolder();
        QVERIFY(!folder.startsWith(mWork.path()));
        const QFileInfo info(folder);
        QVERIFY(info.isDir());
        // Masks out the owner's bits, so the compare demands that all six group and other bits are
        // clear. A folder with mode 0700 gives 0 here, while 0750 would leave the group's read and
        // enter bits and fail.
        QCOMPARE(info.permissions()
                & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                    | QFile::WriteOther | QFile::ExeOther),
            QFile::Permissions());
        // The two lists run in parallel: the path at index 0 belongs to bootloader and the one at
        // index 1 to boot. wholeUpdate relies on the same order for the arguments of its flash
        // commands.
        QCOMPARE(updater->partitionList(), QStringList({"bootloader", "boot"}));
        QCOMPARE(read(updater->filePathList().at(0)), kBootloader);
        QCOMPARE(read(updater->filePathList().at(1)), kBoot);
        QCOMPARE(QFileInfo(updater->filePathList().at(0)).absolutePath(), info.absoluteFilePath());
        // Nothing next to the image.
        QCOMPARE(QDir(mWork.path()).entryList(QDir::Hidden | QDir::Files).filter(".tmp_vx"),
            QStringList());
    }

    // A failed check after a passed one takes Update away and removes the earlier images; the
    // file dialog opens in the folder of the last image.
    void laterFailedCheckWithdrawsUpdate()
    {
        VexorinDeviceUpdater* updater = makeUpdater();
        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        QVERIFY(select(boxes, goodImage()));
        // Has to be noted now, since the next check replaces what unpackFolder() returns and the
        // test must still know which folder should be gone.
        const QString firstFolder = updater->unpackFolder();

        QString openedIn;
        boxes.then(whenActive(pick(imageFile("bad.bimg", QByteArray(4096, 'x')), &openedIn)));
        updater->firmwareSelectSlot();
        QCOMPARE(openedIn, QDir(mWork.path()).absolutePath());
        QCOMPARE(boxes.seen().last().text, QStringLiteral("This is not VX Box Frimware"));
        QVERIFY(!child<QPushButton>("downloadBtn")->isEnabled());
        QVERIFY(updater->partitionList().isEmpty());
        QVERIFY(!QFileInfo::exists(firstFolder));
        // Calling the slot directly goes past the disabled button, so this shows that the slot
        // itself refuses to start without a checked image. The state has to stay idle.
        QTest::ignoreMessage(QtWarningMsg, "downloadSlot triggered without a checked firmware");
        updater->downloadSlot();
        QCOMPARE(updater->currentState(), int(UPDATE_STATE_IDLE));
    }

    // The serial line puts the box into download mode only while an update is being prepared,
    // and only when fastboot can be given it.
    void serialLine_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("warning");
        // A row whose after equals its state is one where the serial must be ignored. Only the
        // first row moves on, from 1 to 2; the others expect the warning given in the last column.
        QTest::newRow("preparing") << 1 << kSerial << 2 << "";
        QTest::newRow("idle") << 0 << kSerial << 0 << "Ignore device SN in state 0";
        QTest::newRow("download mode") << 2 << kSerial << 2 << "Ignore device SN in state 2";
        QTest::newRow("done") << 4 << kSerial << 4 << "Ignore device SN in state 4";
        // The message gives the length of the refused serial and not its text: "VX SN" has 5
        // characters, "VX;reboot" has 9 and the empty one 0.
        const QString invalid = "Ignore device SN that fastboot cannot be given (%1 characters)";
        QTest::newRow("blank") << 1 << "VX SN" << 1 << invalid.arg(5);
        QTest::newRow("option") << 1 << "VX;reboot" << 1 << invalid.arg(9);
        QTest::newRow("empty") << 1 << "" << 1 << invalid.arg(0);
    }

    void serialLine()
    {
        QFETCH(int, state);
        QFETCH(QString, serial);
        QFETCH(int, after);
        QFETCH(QString, warning);
        VexorinDeviceUpdater* updater = makeUpdater();
        // Sets the state directly, without an image or a click on Update. The spy is cleared after
        // it, so that the compare below sees only what recvSN() causes: one report of 2 for the
        // preparing row, none for the rest.
        updater->updateState(state);
        mStates->clear();
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        updater->recvSN(serial);
        QCOMPARE(updater->currentState(), after);
        QCOMPARE(reportedStates(), after == state ? QList<int>() : QList<int> {after});
        QCOMPARE(logLines().contains("Detecting device ..."), after != state);
        // Gone before its first device check, a second from now (the search: wholeUpdate).
        mUpdater.reset();
    }

    // The whole update: prepare, serial, download mode, the box found, both images flashed from
    // the private folder, the reboot, the success box, then state 4 (the program restarts).
    void wholeUpdate()
    {
        // The boot flash takes over two seconds of elapsed time, the reboot long enough for the
        // elapsed time to move on if it had not stopped with the flash.
        FastbootStandin& standin = this->standin({{"devices", listing(kSerial)},
            {"flash:boot", how("ok", 2300)}, {"reboot", how("ok", 1500)}});
        VexorinDeviceUpdater* updater = makeUpdater();
        // Records the commands handed to the board service. The click on Update must cause exactly
        // one, 0x8004, the command that asks the box to prepare and that it answers with its
        // serial.
        QSignalSpy commands(board(), &BoardService::triggerCmd);
        QString timeAtFlashEnd;
        QString timeAtSuccess;
        int stateAtSuccess = -1;
        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        QVERIFY(select(boxes, goodImage()));
        const QString folder = updater->unpackFolder();
        const QStringList files = updater->filePathList();
        // Reads the time label at the moment the reboot line enters the log, which is when
        // flashing has ended. The line stays in the log, so the empty check keeps later changes
        // from overwriting that first reading.
        connect(child<QTextEdit>("logWindow"), &QTextEdit::textChanged, this, [&] {
            if (timeAtFlashEnd.isEmpty() && log().contains("rebooting device..."))
                timeAtFlashEnd = child<QLabel>("timeLabel")->text();
        });
        // Takes its readings while the success box is still open and only then presses OK. The
        // state must still be flashing at that point, because done is reported only once the user
        // has closed the box.
        boxes.then(whenActive([&](QWidget* box) {
            timeAtSuccess = child<QLabel>("timeLabel")->text();
            stateAtSuccess = updater->currentState();
            DialogAnswerer::press(QMessageBox::Ok)(box);
        }));
        mStates->clear();

        QElapsedTimer sinceSerial;
        child<QPushButton>("downloadBtn")->click();
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.first().first().value<ushort>(), ushort(0x8004));
        QVERIFY(!child<QPushButton>("downloadBtn")->isEnabled());
        QVERIFY(!child<QPushButton>("firmwareBtn")->isEnabled());
        // Started before recvSN(), so the measured time covers the full wait before the first
        // device check. The limit is 900 ms rather than 1000 to leave room for a timer that fires
        // slightly early.
        sinceSerial.start();
        updater->recvSN(kSerial);
        QTRY_COMPARE(updater->currentState(), int(UPDATE_STATE_FLASHING));
        QVERIFY2(sinceSerial.elapsed() >= 900, qPrintable(QString::number(sinceSerial.elapsed())));
        const QStringList lines = logLines();
        // A missing line gives -1, which the check below refuses before mid() is used. The six
        // lines from here are compared as a block, so the empty lines around the warning count
        // too.
        const int at = lines.lastIndexOf("Start update ...");
        QVERIFY(at > 0);
        QCOMPARE(lines.mid(at, 6),
            QStringList({"Start update ...", "", "*** WARNING ***", "",
                "Don't power off VX Box while updating", ""}));

        QTRY_COMPARE_WITH_TIMEOUT(updater->currentState(), int(UPDATE_STATE_DONE), 20000);
        QCOMPARE(reportedStates(), QList<int>({1, 2, 3, 4}));
        QCOMPARE(stateAtSuccess, int(UPDATE_STATE_FLASHING));
        QCOMPARE(boxes.seen().last().title, QStringLiteral("Update success!"));
        QCOMPARE(boxes.seen().last().text, QStringLiteral("Click to restart Vexorin now."));
        // The boot flash alone sleeps 2.3 seconds, and the range up to six leaves room for a slow
        // machine. The success time must equal this one: a clock still running through the 1.5
        // second reboot would show at least one second more.
        QVERIFY2(QRegularExpression("^00:0[1-6]$").match(timeAtFlashEnd).hasMatch(),
            qPrintable(timeAtFlashEnd));
        QCOMPARE(timeAtSuccess, timeAtFlashEnd);
        QCOMPARE(child<QProgressBar>("progressBar")->value(), 100);
        QVERIFY(logLines().contains("rebooting device..."));
        QVERIFY(logLines().contains("rebooting done"));

        // The list fixes the order as well as the arguments: bootloader before boot, and a second
        // device check between the last flash and the reboot. Every command but devices names the
        // serial, so that it reaches this box only.
        QCOMPARE(standin.callArgs(),
            QList<QStringList>({{"devices"}, {"-s", kSerial, "flash", "bootloader", files.at(0)},
                {"-s", kSerial, "flash", "boot", files.at(1)}, {"devices"},
                {"-s", kSerial, "reboot"}}));
        QCOMPARE(standin.flashed("bootloader"), kBootloader);
        QCOMPARE(standin.flashed("boot"), kBoot);
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A failed flash tells the user, returns to download mode (the windows may close again) and
    // leaves Update to try again with the same images.
    void failedFlashLeavesAWayOut()
    {
        FastbootStandin& standin
            = this->standin({{"devices", listing(kSerial)}, {"flash:boot", how("fail")}});
        VexorinDeviceUpdater* updater = makeUpdater();
        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        QVERIFY(select(boxes, goodImage()));
        const QStringList files = updater->filePathList();
        mStates->clear();
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^fastboot flash of boot failed with code 1"));
        startUpdate();
        // Two dialogs mean the file dialog from select() and the failure box, so this waits until
        // the failure has been shown and answered.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen().size(), 2, 10000);
        QCOMPARE(boxes.seen().last().title, QStringLiteral("Update failed!"));
        QCOMPARE(boxes.seen().last().text,
            QStringLiteral("Updating VX Box failed, click \"Update\" to try again."));
        QCOMPARE(updater->currentState(), int(UPDATE_STATE_DOWNLOAD_MODE));
        QCOMPARE(reportedStates(), QList<int>({1, 2, 3, 2}));
        QVERIFY(logLines().contains("Update failed."));
        QVERIFY(child<QPushButton>("downloadBtn")->isEnabled());
        QVERIFY(child<QPushButton>("firmwareBtn")->isEnabled());
        QCOMPARE(read(files.at(1)), kBoot);
        QCOMPARE(standin.callArgs().size(), 3); // devices, bootloader, boot: no reboot

        // The new table has no entry for flash:boot, so the second try succeeds. The states then
        // go from 2 straight to 3: the box is already in download mode, and neither prepare nor a
        // new serial is needed.
        standin.behave({{"devices", listing(kSerial)}});
        child<QPushButton>("downloadBtn")->click();
        QVERIFY(!child<QPushButton>("downloadBtn")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(updater->currentState(), int(UPDATE_STATE_DONE), 20000);
        QCOMPARE(reportedStates(), QList<int>({1, 2, 3, 2, 3, 4}));
        QCOMPARE(standin.flashed("boot"), kBoot);
        QCOMPARE(standin.callArgs().last(), QStringList({"-s", kSerial, "reboot"}));
    }

    // Unpacked images that changed after the check are not flashed.
    void changedImagesAreNotFlashed()
    {
        FastbootStandin& standin = this->standin({{"devices", listing(kSerial)}});
        VexorinDeviceUpdater* updater = makeUpdater();
        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        QVERIFY(select(boxes, goodImage()));
        const QString folder = updater->unpackFolder();
        // Adds four bytes to the boot image only. Even so the call list below holds nothing but
        // the device check, so the bootloader is not flashed either: the images are checked before
        // the first flash begins.
        QVERIFY(write(updater->filePathList().at(1), kBoot + "more"));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Unpacked image .* changed its size"));
        startUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen().size(), 2, 10000);
        QCOMPARE(
            boxes.seen().last().text, QStringLiteral("Frimware veified fail, is this VXS file?"));
        QCOMPARE(updater->currentState(), int(UPDATE_STATE_DOWNLOAD_MODE));
        QCOMPARE(standin.callArgs(), QList<QStringList>({{"devices"}}));
        // Unlike after a failed flash, Update stays disabled here, because the unpacked images are
        // removed and the user has to select an image again.
        QVERIFY(child<QPushButton>("firmwareBtn")->isEnabled());
        QVERIFY(!child<QPushButton>("downloadBtn")->isEnabled());
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A box fastboot never lists: 31 checks a second apart, the time-out box, and Update starts
    // a new search.
    void detectionTimesOut()
    {
        FastbootStandin& standin = this->standin({{"devices", listing("OTHER")}});
        VexorinDeviceUpdater* updater = makeUpdater();
        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        QVERIFY(select(boxes, goodImage()));
        startUpdate();
        // The search alone takes about half a minute with its checks a second apart, so the wait
        // is far longer than in the other tests.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen().size(), 2, 90000);
        QCOMPARE(boxes.seen().last().title, QStringLiteral("Warning!"));
        QCOMPARE(boxes.seen().last().text,
            QStringLiteral("Didn't detect Vexorin Device, please check your driver."));
        QCOMPARE(standin.calls().size(), 31);
        QVERIFY(logLines().contains("Detect timeout, please check device in download mode driver "
                                    "is installed or not."));
        QCOMPARE(updater->currentState(), int(UPDATE_STATE_DOWNLOAD_MODE));
        QVERIFY(child<QPushButton>("downloadBtn")->isEnabled());

        standin.behave({{"devices", listing(kSerial)}});
        child<QPushButton>("downloadBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(updater->currentState(), int(UPDATE_STATE_DONE), 20000);
        // The 31 calls of the failed search, one check that finds the box, two flashes, then the
        // device check and the reboot that end the update: 36 in all.
        QCOMPARE(standin.calls().size(), 31 + 1 + 2 + 2);
    }

    void closeOnlyHidesOutsideFlashing()
    {
        VexorinDeviceUpdater* updater = makeUpdater();
        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        QVERIFY(select(boxes, goodImage()));
        updater->show();
        QVERIFY(QTest::qWaitForWindowExposed(updater));
        // close() returns false because the window does not accept the close event, yet it hides
        // itself. The object therefore lives on after being closed, with Update disabled, and no
        // message box is shown.
        QVERIFY(!updater->close());
        QVERIFY(updater->isHidden());
        QVERIFY(!child<QPushButton>("downloadBtn")->isEnabled());
        QCOMPARE(boxes.seen().size(), 1);
    }

    // While flashing the close is refused; the window going away stops fastboot.
    void closeRefusedWhileFlashing()
    {
        // The key flash without a partition name applies to the bootloader flash here. Its sleep
        // of 60 seconds keeps fastboot running until the window is destroyed.
        FastbootStandin& standin
            = this->standin({{"devices", listing(kSerial)}, {"flash", how("ok", 60000)}});
        VexorinDeviceUpdater* updater = makeUpdater();
        DialogAnswerer boxes(whenActive(DialogAnswerer::press(QMessageBox::Ok)));
        QVERIFY(select(boxes, goodImage()));
        updater->show();
        QVERIFY(QTest::qWaitForWindowExposed(updater));
        startUpdate();
        QTRY_COMPARE(updater->currentState(), int(UPDATE_STATE_FLASHING));
        // The state turns to flashing before the new process has recorded its call, so the second
        // call, the bootloader flash, is waited for separately. Its pid is needed at the end.
        QTRY_COMPARE(standin.calls().size(), 2);

        QVERIFY(!updater->close());
        QCOMPARE(boxes.seen().last().title, QStringLiteral("VX Box is updating"));
        QCOMPARE(boxes.seen().last().text,
            QStringLiteral("Please wait it done and don't power off Vexorin Device."));
        QVERIFY(updater->isVisible());
        QCOMPARE(updater->currentState(), int(UPDATE_STATE_FLASHING));

        // Both messages come while the window is being destroyed, so they have to be announced
        // before the reset. Qt Test fails the test if either one does not appear.
        QTest::ignoreMessage(QtWarningMsg, "fastboot stopped: the worker is closing");
        QTest::ignoreMessage(QtWarningMsg, "Process fastboot return UnknownError");
        QElapsedTimer clock;
        clock.start();
        mUpdater.reset();
        // Far below the 60 seconds the flash would sleep, so the destructor must have stopped
        // fastboot instead of waiting for it. The pid check then confirms that the process has
        // really ended.
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(FastbootStandin::processGone(standin.calls().last().pid));
    }
};

VX_TEST_MAIN(TestUpdater)
#include "tst_updater.moc"
