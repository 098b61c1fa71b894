// The fastboot worker and its front object: how fastboot is found and called (arguments as a
// list), what counts as a flash, the exact serial match in the device list, the time limits and
// the stopping of a fastboot that overruns them, the flash run, the reboot, the simulated
// progress, and that the window's thread never waits for fastboot. Runs against the stand-in
// (fastboot_standin.cpp) and, where it can serve without a device, Debian's fastboot.
#include "FastbootStandin.h"
#include "VxTest.h"
#include "updater/FastbootImpl.h"
#include "updater/FastbootUtils.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

namespace {

// The device lists in the tables below are built around this serial: "VXSN00421" carries it as a
// prefix and "XVXSN0042" as a suffix, so a search for part of a line would wrongly match them.
// Changing it here means changing those rows too.
const QString kSerial = QStringLiteral("VXSN0042");

QJsonObject how(const QString& mode, int sleepMs = 0)
{
    QJsonObject object {{"mode", mode}};
    if (sleepMs > 0)
        object.insert("sleep_ms", sleepMs);
    return object;
}

// An "ok" answer to the "devices" command whose output is exactly `list`. Tabs and line ends come
// from the caller, so a table row controls the bytes the worker has to parse.
QJsonObject devices(const QString& list, int sleepMs = 0)
{
    QJsonObject object = how("ok", sleepMs);
    object.insert("stdout", list);
    return object;
}

// Child processes of this test that still exist (zombies included).
QStringList childProcesses()
{
    // Finds children by reading the parent id of each process under /proc. A killed child that
    // nobody has waited for stays there as a zombie, so an empty result shows that the process was
    // both stopped and reaped.
    QStringList found;
    const QString self = QString::number(getpid());
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        // Folders of /proc that are no process have no stat file, and a process may end between
        // the listing and the open. Both fail to open and are skipped.
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QByteArray line = stat.readAll();
        // The name in parentheses may itself hold blanks and parentheses, so the last ")" ends it.
        // For "12 (a b) S 7 ..." the text from close + 2 is "S 7 ...", which makes field 0 the
        // state and field 1 the parent id.
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self.toLatin1())
            found.append(QString::fromLatin1(line.left(close + 1)));
    }
    return found;
}

} // namespace

class TestFastboot : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run. Tests reuse names such as "boot.img", which works because
    // opening with WriteOnly empties an existing file first.
    QTemporaryDir mWork;

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = mWork.filePath(name);
        QFile out(path);
        // A short write counts as a failure too and gives an empty path. The file is closed when
        // `out` goes out of scope, so the bytes are on disk before the caller hands the path to
        // fastboot.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return QString();
        return path;
    }

private slots:
    void serialNumbers_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("valid");
        QTest::newRow("letters and digits") << "VXSN0042" << true;
        QTest::newRow("usb path") << "usb:1-1.2" << true;
        QTest::newRow("network") << "tcp:10.0.0.2:5554" << true;
        QTest::newRow("dash and underscore") << "box-07_a.b" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "VX SN" << false;
        QTest::newRow("tab") << "VX\tSN" << false;
        QTest::newRow("newline") << "VXSN\nother" << false;
        QTest::newRow("shell") << "VX;reboot" << false;
        QTest::newRow("path") << "../VX" << false;
        // The two UTF-8 bytes are one accented letter, which Unicode counts as a letter. The row
        // fails if the check accepts letters by a Unicode test instead of the ASCII ranges.
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("VX\xc3\xa9") << false;
        // This row and the next hold both sides of the length limit: 128 characters pass and 129
        // do not.
        QTest::newRow("too long") << QString(129, 'A') << false;
        QTest::newRow("longest") << QString(128, 'A') << true;
    }

    void serialNumbers()
    {
        QFETCH(QString, serial);
        QFETCH(bool, valid);
        QCOMPARE(FastbootImpl::isValidSerial(serial), valid);
    }

    void flashTimeouts()
    {
        QCOMPARE(FastbootImpl::flashTimeoutMs("bootloader"), 10000);
        QCOMPARE(FastbootImpl::flashTimeoutMs("boot"), 180000);
        // A name without a flash limit gives 0. "Boot" is among them, so names are matched by
        // case, and the empty name is no exception.
        for (const char* name : {"system", "data", "cache", "recovery", "misc", "Boot", ""})
            QCOMPARE(FastbootImpl::flashTimeoutMs(QString::fromLatin1(name)), 0);
    }

    // Only a line whose first field is the box's serial counts: the serial inside a longer one,
    // or elsewhere on a line, is another device.
    void deviceList_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("found");
        QTest::newRow("listed") << "VXSN0042\tfastboot\n" << true;
        QTest::newRow("second line") << "ABC123\tfastboot\nVXSN0042\tfastboot\n" << true;
        QTest::newRow("no newline at the end") << "VXSN0042\tfastboot" << true;
        QTest::newRow("longer serial") << "VXSN00421\tfastboot\n" << false;
        QTest::newRow("serial inside another") << "XVXSN0042\tfastboot\n" << false;
        QTest::newRow("lower case") << "vxsn0042\tfastboot\n" << false;
        QTest::newRow("second field") << "ABC123\tVXSN0042\n" << false;
    }

    void deviceList()
    {
        QFETCH(QString, list);
        QFETCH(bool, found);
        FastbootStandin standin(FastbootStandin::OnPath);
        QVERIFY(standin.isValid());
        standin.behave({{"devices", devices(list)}});
        FastbootImpl worker;
        QCOMPARE(worker.checkDevice(kSerial), found);
        // The worker asks for the whole list and picks the serial out itself: one call with one
        // argument, without "-s".
        QCOMPARE(standin.callArgs(), QList<QStringList>({{"devices"}}));
        QVERIFY(standin.calls().first().finished);
    }

    void emptyDeviceList()
    {
        FastbootStandin standin;
        FastbootImpl worker;
        QTest::ignoreMessage(QtWarningMsg, "No device connected, something wrong?");
        QVERIFY(!worker.checkDevice(kSerial));
        QTest::ignoreMessage(QtWarningMsg, "The serial number is empty");
        QVERIFY(!worker.checkDevice(QString()));
        QTest::ignoreMessage(QtWarningMsg, "The serial number is not one fastboot can be given");
        QVERIFY(!worker.checkDevice("VX;SN"));
        // Three checks but one call: the empty serial and the one with a semicolon are refused
        // before a process is started.
        QCOMPARE(standin.calls().size(), 1);
    }

    // The program's own folder comes first, then PATH; with neither the command fails.
    void whereFastbootIsFound_data()
    {
        QTest::addColumn<int>("placement");
        QTest::newRow("program folder") << int(FastbootStandin::AppDir);
        QTest::newRow("PATH") << int(FastbootStandin::OnPath);
        QTest::newRow("nowhere") << int(FastbootStandin::Absent);
    }

    void whereFastbootIsFound()
    {
        QFETCH(int, placement);
        FastbootStandin standin {FastbootStandin::Placement(placement)};
        standin.behave({{"devices", devices("VXSN0042\tfastboot\n")}});
        FastbootImpl worker;
        // A full path is returned just for a fastboot in the program's folder. Otherwise the bare
        // name is returned and the search of PATH is left to the process start, so "nowhere" looks
        // the same as "PATH" here and shows up only when the command is run.
        if (placement == FastbootStandin::AppDir)
            QCOMPARE(FastbootImpl::fastbootPath(), standin.dir() + "/fastboot");
        else
            QCOMPARE(FastbootImpl::fastbootPath(), QStringLiteral("fastboot"));
        if (placement == FastbootStandin::Absent) {
            // A failed start gives two messages: the reason first, then the general line that a
            // crash and a stopped overrun also end with.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot start fastboot: "));
            QTest::ignoreMessage(QtWarningMsg, "Process fastboot return UnknownError");
            QVERIFY(!worker.checkDevice(kSerial));
            QVERIFY(standin.calls().isEmpty());
            return;
        }
        QVERIFY(worker.checkDevice(kSerial));
        QCOMPARE(standin.calls().size(), 1);
        // Run where the program runs: the check changes no working directory.
        QCOMPARE(standin.calls().first().cwd, QDir::currentPath());
    }

    // A flash counts only when fastboot ends normally with code 0 and says what it did.
    void flashOutcome_data()
    {
        // The warning column is a regular expression, and an empty one means that no message is
        // expected.
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<bool>("flashed");
        QTest::addColumn<QString>("warning");
        QTest::newRow("done") << how("ok") << true << "";
        QTest::newRow("refused, with text")
            << how("fail") << false << "^fastboot flash of boot failed with code 1: FAILED";
        // Exit code 0 is not enough: with no output the flash counts as failed.
        QTest::newRow("code 0, says nothing") << how("silent") << false << "^No output log\\?$";
        QTest::newRow("crashed") << how("crash") << false
                                 << "^Process fastboot return UnknownError$";
        // The usual success output with the exit code overridden to 3. The text looks right, so
        // the row passes only if the code is checked as well.
        QJsonObject okayButCode3 = how("ok");
        okayButCode3.insert("exit", 3);
        QTest::newRow("OKAY text, code 3")
            << okayButCode3 << false << "^fastboot flash of boot failed with code 3: ";
    }

    void flashOutcome()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(bool, flashed);
        QFETCH(QString, warning);
        FastbootStandin standin;
        standin.behave({{"flash", behaviour}});
        // Blanks and quotes in the path stay one argument.
        const QString image = file("boot image 'v2'.img", "boot bytes");
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        FastbootImpl worker;
        QCOMPARE(worker.flashPartition(kSerial, "boot", image, 5000), flashed);
        // The path must come back as one list element, blanks and quotes included. A command line
        // built as a single string would have been split at the blanks.
        QCOMPARE(standin.callArgs(), QList<QStringList>({{"-s", kSerial, "flash", "boot", image}}));
        if (flashed)
            QCOMPARE(standin.flashed("boot"), QByteArray("boot bytes"));
    }

    // A fastboot still running at its limit is stopped: the command fails when the limit runs
    // out and the process is gone.
    void overrunIsStopped()
    {
        FastbootStandin standin;
        // Both commands would sleep for 30 s, far beyond the 700 ms they are given, so a quick
        // return can come only from the limit.
        standin.behave({{"flash", how("ok", 30000)}, {"devices", devices("", 30000)}});
        FastbootImpl worker;
        QElapsedTimer clock;
        clock.start();
        QTest::ignoreMessage(QtWarningMsg, "fastboot did not finish within 700 ms: stopped");
        QTest::ignoreMessage(QtWarningMsg, "Process fastboot return UnknownError");
        QVERIFY(!worker.flashPartition(kSerial, "boot", file("slow.img", "x"), 700));
        // The lower bound allows 50 ms of timer slack below the limit and shows that fastboot was
        // not cut off early. The upper bound leaves room for a slow machine but is well short of
        // the 30 s sleep.
        QVERIFY2(clock.elapsed() >= 650 && clock.elapsed() < 5000,
            qPrintable(QString::number(clock.elapsed())));
        QTest::ignoreMessage(QtWarningMsg, "fastboot did not finish within 700 ms: stopped");
        QTest::ignoreMessage(QtWarningMsg, "Process fastboot return UnknownError");
        // The list command takes a limit as well and is stopped the same way, which is why the
        // same two messages are expected again.
        QVERIFY(!worker.checkDevice(kSerial, 700));

        const QList<FastbootStandin::Call> calls = standin.calls();
        QCOMPARE(calls.size(), 2);
        for (const FastbootStandin::Call& call : calls) {
            // A call is recorded when it starts and marked finished at its end. An unfinished call
            // whose process is gone was therefore stopped midway.
            QVERIFY(!call.finished);
            QVERIFY(FastbootStandin::processGone(call.pid));
        }
        QCOMPARE(childProcesses(), QStringList());
    }

    void flashRun_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<QStringList>("partitions");
        // The result is what flashDone carries: 0 when the run succeeded and -1 otherwise.
        QTest::addColumn<int>("result");
        // Lists the partitions for which fastboot was called, not those that succeeded: in "second
        // fails" it holds both, although boot was refused.
        QTest::addColumn<QStringList>("flashedParts");
        QTest::addColumn<QString>("warning");
        const QStringList both {"bootloader", "boot"};
        QTest::newRow("each partition in order") << QJsonObject() << both << 0 << both << "";
        QTest::newRow("first fails: the second is not tried")
            << QJsonObject {{"flash:bootloader", how("fail")}} << both << -1
            << QStringList {"bootloader"} << "^fastboot flash of bootloader failed with code 1";
        QTest::newRow("second fails") << QJsonObject {{"flash:boot", how("fail")}} << both << -1
                                      << both << "^fastboot flash of boot failed with code 1";
        // The name is refused before fastboot is called, so the list of calls stays empty while
        // the result is -1.
        QTest::newRow("a partition an image never carries")
            << QJsonObject() << QStringList {"system"} << -1 << QStringList()
            << "^Partition system is not flashed$";
        // An empty run counts as a success and still reports its end, so whoever waits for
        // flashDone is not left hanging.
        QTest::newRow("nothing to flash")
            << QJsonObject() << QStringList() << 0 << QStringList() << "";
    }

    void flashRun()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(QStringList, partitions);
        QFETCH(int, result);
        QFETCH(QStringList, flashedParts);
        QFETCH(QString, warning);
        FastbootStandin standin;
        standin.behave(behaviour);
        // `partitions` and `files` run in parallel: the image at an index belongs to the partition
        // at the same index.
        QStringList files;
        for (const QString& partition : partitions)
            files.append(file(partition + ".img", partition.toLatin1() + " image"));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

        FastbootImpl worker;
        QSignalSpy done(&worker, &FastbootImpl::flashDone);
        worker.flashSlot(kSerial, partitions, files);
        // flashSlot was called on this thread and emits before it returns, so the signal can be
        // counted at once without waiting. Exactly one is expected, whether the run failed or not.
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toInt(), result);
        QList<QStringList> expected;
        // The order counts in this comparison, so the calls must follow the order of the partition
        // list, and each must carry the image with the matching index.
        for (const QString& partition : flashedParts)
            expected.append(
                {"-s", kSerial, "flash", partition, files.at(partitions.indexOf(partition))});
        QCOMPARE(standin.callArgs(), expected);
    }

    void reboot_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("rebooted");
        QTest::newRow("listed") << "VXSN0042\tfastboot\n" << true;
        QTest::newRow("not listed") << "OTHER\tfastboot\n" << false;
    }

    void reboot()
    {
        QFETCH(QString, list);
        QFETCH(bool, rebooted);
        FastbootStandin standin;
        standin.behave({{"devices", devices(list)}});
        if (!rebooted)
            QTest::ignoreMessage(QtWarningMsg, "Device not exist, ignore reboot command.");
        FastbootImpl worker;
        QCOMPARE(worker.rebootDevice(kSerial), rebooted);
        // The worker looks for the serial in the device list first. "reboot" is sent only when it
        // is there, so an unlisted box leaves a single call.
        QList<QStringList> expected {{"devices"}};
        if (rebooted)
            expected.append({"-s", kSerial, "reboot"});
        QCOMPARE(standin.callArgs(), expected);
    }

    // Debian's fastboot with no box attached: an empty device list, and a flash that waits for
    // the device until the bootloader's 10 s limit stops it.
    void debianFastboot()
    {
        if (!FastbootStandin::debianFastbootPresent())
            QSKIP("Debian's fastboot is not installed");
        FastbootStandin standin(FastbootStandin::Debian);
        FastbootImpl worker;
        QTest::ignoreMessage(QtWarningMsg, "No device connected, something wrong?");
        QVERIFY(!worker.checkDevice(kSerial));
        // rebootDevice runs the list command itself, so the empty list is reported a second time
        // before the reboot is dropped.
        QTest::ignoreMessage(QtWarningMsg, "No device connected, something wrong?");
        QTest::ignoreMessage(QtWarningMsg, "Device not exist, ignore reboot command.");
        QVERIFY(!worker.rebootDevice(kSerial));

        QSignalSpy done(&worker, &FastbootImpl::flashDone);
        QElapsedTimer clock;
        clock.start();
        QTest::ignoreMessage(QtWarningMsg, "fastboot did not finish within 10000 ms: stopped");
        QTest::ignoreMessage(QtWarningMsg, "Process fastboot return UnknownError");
        // Two partitions are given, but the run has to end with the first. Boot has a limit of 180
        // s, so trying it as well would break the 20 s bound below.
        worker.flashSlot(kSerial, {"bootloader", "boot"},
            {file("bl.img", "bootloader"), file("boot.img", "boot")});
        QVERIFY2(clock.elapsed() >= 9900 && clock.elapsed() < 20000,
            qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toInt(), -1);
        QCOMPARE(childProcesses(), QStringList());
    }

    // The front object hands every command to its thread: the window's thread keeps running
    // while fastboot answers slowly, and gets the answer as a signal.
    void windowThreadNeverWaits()
    {
        FastbootStandin standin;
        standin.behave({{"devices", devices("VXSN0042\tfastboot\n", 1500)}});
        FastbootUtils utils(nullptr);
        // The front object keeps the serial, so it must be set before the commands, which take no
        // serial of their own.
        utils.setSerialNum(kSerial);
        QSignalSpy checked(&utils, &FastbootUtils::deviceChecked);
        int ticks = 0;
        QTimer tick;
        // The timer lives on the test's thread and ticks only while that thread handles events. It
        // stands for the window: a blocked thread would leave the count near zero.
        connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
        tick.start(50);
        QElapsedTimer clock;
        clock.start();
        utils.checkDevice();
        // The answer takes 1500 ms, so a return within 500 ms shows that the call did not wait for
        // it.
        QVERIFY(clock.elapsed() < 500);
        QVERIFY(checked.wait(10000));
        QCOMPARE(checked.first().first().toBool(), true);
        // At 50 ms a tick, 1500 ms allow about 30. Asking for 10 leaves room for a loaded machine.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));

        QSignalSpy rebooted(&utils, &FastbootUtils::deviceRebooted);
        utils.rebootDevice();
        // The reboot looks at the device list first, so the 1500 ms delay applies again before the
        // answer comes.
        QVERIFY(rebooted.wait(10000));
        QCOMPARE(rebooted.first().first().toBool(), true);
        QCOMPARE(standin.callArgs().last(), QStringList({"-s", kSerial, "reboot"}));
    }

    // Closing the front object while fastboot runs stops it without waiting for its limit.
    void closingStopsARunningFlash()
    {
        FastbootStandin standin;
        standin.behave({{"flash", how("ok", 60000)}});
        // Held by pointer so that the test decides when the destructor runs and can time it.
        auto utils = std::make_unique<FastbootUtils>(nullptr);
        utils->setSerialNum(kSerial);
        utils->flash({"boot"}, {file("boot.img", "boot")});
        // The flash starts on another thread. Waiting until its call is recorded makes sure that a
        // running fastboot is there to be stopped; closing earlier could end before any process
        // exists.
        QTRY_COMPARE(standin.calls().size(), 1);
        QElapsedTimer clock;
        clock.start();
        QTest::ignoreMessage(QtInfoMsg, "FastbootImpl ~ThreadHandler()");
        QTest::ignoreMessage(QtWarningMsg, "fastboot stopped: the worker is closing");
        QTest::ignoreMessage(QtWarningMsg, "Process fastboot return UnknownError");
        utils.reset();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(FastbootStandin::processGone(standin.calls().first().pid));
    }

    // The simulated progress: 1 to 3 a step up to 94, then at most 1, never above 98, and
    // nothing more once it has passed 98.
    void simulatedProgress()
    {
        FastbootUtils utils(nullptr);
        QSignalSpy progress(&utils, &FastbootUtils::updateProgress);
        // Steps of at least 1 need at most 95 calls to get past 94. The other 300 or so are there
        // for the last stretch, where a step may add nothing.
        for (int i = 0; i < 400; ++i)
            utils.checkFakeProgress();
        int last = 0;
        for (const QList<QVariant>& step : progress) {
            const int value = step.first().toInt();
            const int delta = value - last;
            // The value before the step decides its size: from 94 a step may still reach 97, while
            // from 95 it gives 95 or 96.
            if (last > 94)
                QVERIFY2(delta >= 0 && delta <= 1, qPrintable(QString::number(value)));
            else
                QVERIFY2(delta >= 1 && delta <= 3, qPrintable(QString::number(value)));
            QVERIFY(value <= 98);
            last = value;
        }
        QVERIFY(last >= 95);
        // The counter ends above 98 although no reported value does, so the step that passes 98 is
        // taken without a signal.
        QVERIFY(utils.currentProgress() > 98);
        const int reported = progress.count();
        utils.checkFakeProgress();
        QCOMPARE(progress.count(), reported);
    }

    // The run's end stops the progress, whatever its result; a new run counts from 0 again.
    void flashEndStopsTheProgress()
    {
        FastbootStandin standin;
        // The flash is made to fail so that the test covers the end of a run that did not succeed.
        standin.behave({{"flash:boot", how("fail")}});
        FastbootUtils utils(nullptr);
        utils.setSerialNum(kSerial);
        // One step by hand lifts the counter above 0; without it the check for 0 after flash()
        // would prove nothing.
        utils.checkFakeProgress();
        QVERIFY(utils.currentProgress() > 0);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^fastboot flash of boot failed with code 1"));
        utils.flash({"boot"}, {file("boot.img", "boot")});
        // No events are handled on this thread between flash() and these two checks, so they see
        // the state flash() itself left: counter at 0, progress running. QTRY_VERIFY then handles
        // events until the end of the run has arrived.
        QCOMPARE(utils.currentProgress(), 0);
        QVERIFY(utils.progressRunning());
        QTRY_VERIFY(!utils.progressRunning());
    }
};

// The test class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be
// included here, after the class.
VX_TEST_MAIN(TestFastboot)
#include "tst_fastboot.moc"
