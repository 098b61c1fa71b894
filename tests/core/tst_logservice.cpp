// The log service against a real FTP server (Debian's pyftpdlib, run by tests/core/vxftpd.py on
// port 21 of the test's own network namespace) and, on the ADB road, against a stub adb tool and
// against Debian's adb server with the simulated device tests/peers/vxadbd.py.
#include "DialogAnswerer.h"
#include "ObjectWatch.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Global.h"
#include "core/LogHandler.h"
#include "core/LogService.h"
#include "core/Settings.h"
#include "link/AdbService.h"
#include "main/ServiceManager.h"
#include "main/UserPrompts.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <memory>

using vxtest::DialogAnswerer;

using vxtest::runAdb;

namespace {

const QString kUser = QStringLiteral("vx user");
// Percent signs and reserved characters must reach the server as typed.
const QString kPassword = QStringLiteral("p@ss:w/rd%41");
// The sample lines are bytes with their newline, in the form the log lists hold, so that stored
// files can be compared byte for byte.
const QByteArray kCritical = "[0x1] 12:00:00.000 WARN: a b crit one\n";
const QByteArray kDebugA = "[0x1] 12:00:00.000 INFO: a b first\n";
const QByteArray kDebugB = "[0x1] 12:00:01.000 DEBUG: a b second\n";
// The upload text without a phone log. The critical line appears twice because setLogLines() puts
// it into both lists.
const QString kExpectedLogs = QStringLiteral("\r\n === Critical Log === \r\n") + kCritical
    + QStringLiteral("\r\n === Debug Log === \r\n") + kDebugA + kCritical + kDebugB;

// Empty when the variable is not set. initTestCase() fails in that case, and Qt Test then runs
// none of the tests that would create or remove files below this path.
QString sandbox()
{
    return qEnvironmentVariable("VX_TEST_TMP");
}

// A file that cannot be opened gives the same empty result as an empty one; the callers compare
// with text that is not empty, so both fail there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeExecutable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    // Closing flushes the script to disk. It is also needed before the script is run, since Linux
    // refuses to execute a file that is still open for writing.
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestLogService : public QObject
{
    Q_OBJECT

private:
    // Null in tests that start no FTP server, which is why cleanup() checks it first.
    std::unique_ptr<PeerProcess> mFtp;
    std::unique_ptr<UserPrompts> mPrompts;
    QString mRoot;

    // An FTP server on 127.0.0.1:21 whose account writes below mRoot (which has "uploads").
    bool startFtp(const QStringList& extra = {})
    {
        mRoot = QDir(sandbox()).filePath(QStringLiteral("ftproot"));
        // Files of an earlier test would be counted by uploadedFiles(), so the root starts out
        // empty.
        QDir(mRoot).removeRecursively();
        if (!QDir().mkpath(QDir(mRoot).filePath(QStringLiteral("uploads"))))
            return false;
        // Each value is an argument of its own, so the space in the user name and the reserved
        // characters in the password need no quoting. extra goes last and carries a row's special
        // options.
        mFtp = std::make_unique<PeerProcess>(QStringLiteral(VX_FTPD_SCRIPT),
            QStringList {"--root", mRoot, "--user", kUser, "--password", kPassword} + extra);
        return mFtp->start(10000);
    }

    QStringList uploadedFiles() const
    {
        return QDir(QDir(mRoot).filePath(QStringLiteral("uploads"))).entryList(QDir::Files);
    }

    static void setLogLines()
    {
        // The lists are shared with the message handler, so they are replaced under its mutex. The
        // critical line stands between the two debug lines to show that the debug list's own order
        // is kept.
        QMutexLocker lock(&gLogMutex);
        gCriticalLogLines = QStringList {QString::fromUtf8(kCritical)};
        gDebugLogLines = QStringList {
            QString::fromUtf8(kDebugA), QString::fromUtf8(kCritical), QString::fromUtf8(kDebugB)};
    }

    // Looked up on each call because cleanup() destroys the instance; a pointer kept from one test
    // would dangle in the next.
    static LogService* service() { return ServiceManager::getInstance()->getLogService(); }

    // The upload text, once the phone's log (if any) has come in.
    static QString uploadText()
    {
        QString text;
        // A separate flag marks the answer, so an empty text would also end the wait, and it does
        // not matter whether the callback runs during the call or later.
        bool done = false;
        service()->collectUploadText([&](const QString& collected) {
            text = collected;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 40000))
            qWarning("the upload text did not come");
        return text;
    }

    // The FTP clients Qt made for the uploads, once unconnected. Qt's client deletes itself only
    // when the QUIT that closes it has been answered; when the server's close overtakes that
    // answer the client stays, unconnected and unreachable, for good. Nothing in Qt frees it, so
    // the test does, instead of hiding every QtNetwork allocation from the leak checker.
    static bool releaseClosedFtpClients()
    {
        // Clients are found by class name through the object watch, as nothing else still points
        // to them. With none left the function returns true at once.
        const QList<QObject*> clients = vxtest::liveObjects("QFtp");
        for (QObject* client : clients) {
            for (const QTcpSocket* socket : client->findChildren<QTcpSocket*>()) {
                // One open socket postpones the whole step. Nothing is deleted until every client
                // is closed, because a client whose QUIT is still answered deletes itself. The
                // caller asks again until this returns true.
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    return false;
            }
        }
        qDeleteAll(clients);
        return true;
    }

    // One "title|text" entry per box, in the order seen, so a single comparison covers number,
    // order and wording.
    static QStringList boxTexts(const DialogAnswerer& answerer)
    {
        QStringList out;
        for (const DialogAnswerer::Seen& seen : answerer.seen())
            out << seen.title + QLatin1Char('|') + seen.text;
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!sandbox().isEmpty(), "needs run-test.sh --netns");
        // cleanup() asks for live objects by class name, so the watch has to run before the first
        // upload creates any.
        QVERIFY(vxtest::watchObjects());
        // Answering a message box can close the last window, which would otherwise make the
        // application quit in the middle of a test.
        QApplication::setQuitOnLastWindowClosed(false);
        Settings::applyIdentity();
        // The adb server's keys and files stay inside the sandbox.
        QVERIFY(QDir(sandbox()).mkpath(QStringLiteral("adb-vendor-keys")));
        qputenv("ADB_VENDOR_KEYS",
            QDir(sandbox()).filePath(QStringLiteral("adb-vendor-keys")).toLocal8Bit());
        qputenv("TMPDIR", sandbox().toLocal8Bit());
        // Tests look for tmp_logcat and pwned by relative name, so the working directory must be
        // the sandbox for those checks to mean anything.
        QVERIFY(QDir::setCurrent(sandbox()));
    }

    void init()
    {
        // Rows change the upload URL and the password. Starting from empty settings keeps such a
        // change out of the next test.
        QSettings().clear();
        Settings::setValue(Settings::Key::LogUploadUrl, QStringLiteral("ftp://127.0.0.1/"));
        Settings::setValue(Settings::Key::LogUploadUser, kUser);
        Settings::setValue(Settings::Key::LogUploadPassword, kPassword);
        // The program's directory is moved into the sandbox, where single tests place an adb stub
        // of their own.
        Settings::setValue(
            Settings::Key::AppDirPath, QDir(sandbox()).filePath(QStringLiteral("appdir")));
        QDir(sandbox()).mkpath(QStringLiteral("appdir"));
        mPrompts = std::make_unique<UserPrompts>();
        mPrompts->watchLog(service());
        // The board road is the default, without a phone log; tests of the ADB road switch it on
        // themselves.
        gIsEmulator = false;
        // This comes last, so that nothing logged by the steps above is left in the lists.
        setLogLines();
    }

    void cleanup()
    {
        // The service goes first, while the server still answers: whatever connection it had is
        // closed properly, and the server sees each one end.
        ServiceManager::destroyInstance();
        mPrompts.reset();
        if (mFtp) {
            // The end of a connection reaches the event list with a delay, so the counts are
            // polled. The server may stop only afterwards, or the missing "closed" events would
            // never come.
            QTRY_COMPARE_WITH_TIMEOUT(
                mFtp->eventsNamed("closed").size(), mFtp->eventsNamed("connected").size(), 10000);
            mFtp->stop();
        }
        mFtp.reset();
        gIsEmulator = false;
        // Nothing of an upload outlives the service.
        QVERIFY(vxtest::liveObjects("QNetworkAccessManager").isEmpty());
        QVERIFY(vxtest::liveObjects("QNetworkReplyImpl").isEmpty());
        // Unlike the two checks above this one is retried, since a client may still be waiting for
        // its socket to close.
        QTRY_VERIFY_WITH_TIMEOUT(releaseClosedFtpClients(), 10000);
    }

    void cleanupTestCase()
    {
        mPrompts.reset();
        // The adb server is a background process that would outlive the test program.
        runAdb({QStringLiteral("kill-server")});
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("prefix");
        // ASCII letters, digits, dots, hyphens and underscores survive in the rows below; the
        // other characters tried are dropped, not replaced.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QString("ABC") << QString("VX_ABC_2021-06-25_140307.log");
        QTest::newRow("empty") << QString() << QString("VX_2021-06-25_140307.log");
        // Without slashes, the space and the shell characters, "../../etc/x y;z|`$(id)`" shrinks
        // to "....etcxyzid", which can no longer name another directory.
        QTest::newRow("path and shell characters") << QString(
            "../../etc/x y;z|`$(id)`") << QString("VX_....etcxyzid_2021-06-25_140307.log");
        // When nothing survives, the result equals that of an empty prefix, with no doubled
        // underscore.
        QTest::newRow("nothing kept") << QString("/ \\:*") << QString("VX_2021-06-25_140307.log");
        QTest::newRow("non-ASCII letters dropped") << QString(
            "Vexormesh-\u00c4b_1.2") << QString("VX_Vexormesh-b_1.2_2021-06-25_140307.log");
        // 100 characters are cut to 64.
        QTest::newRow("long") << QString(100, QLatin1Char('a'))
                              << "VX_" + QString(64, QLatin1Char('a')) + "_2021-06-25_140307.log";
    }

    void fileName()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, name);
        // Minute 3 and second 7 show the padding: the time part must read 140307.
        const QDateTime when(QDate(2021, 6, 25), QTime(14, 3, 7));
        QCOMPARE(LogService::logFileName(prefix, when), name);
    }

    void uploadStoresTheLog()
    {
        QVERIFY(startFtp());
        DialogAnswerer answerer;
        // The answer is queued before the upload starts, because the box opens while the test is
        // waiting for something else.
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        // The file name holds whole seconds only, so the lower bound starts one second early and
        // loses its milliseconds below. Started at 12:00:05.900, before is 12:00:04.900 and the
        // bound 12:00:04.000, so a stamp of 12:00:05 passes.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        service()->logToCloud(QStringLiteral("Vexor mesh/../7"));

        QVERIFY(!mFtp->waitFor("stored", 10000).isEmpty());
        QTRY_COMPARE(answerer.seen().size(), 1);
        QCOMPARE(boxTexts(answerer), QStringList {"Upload Confirm|Log has uploaded to the cloud"});
        // Plain text means that no part of the message is read as markup.
        QCOMPARE(answerer.seen().first().format, Qt::PlainText);
        const QDateTime after = QDateTime::currentDateTime();

        const QStringList files = uploadedFiles();
        QCOMPARE(files.size(), 1);
        // The space and both slashes of "Vexor mesh/../7" are gone, but the two dots stay.
        const QRegularExpressionMatch match
            = QRegularExpression("^VX_Vexormesh\\.\\.7_(\\d{4}-\\d\\d-\\d\\d_\\d{6})\\.log$")
                  .match(files.first());
        QVERIFY2(match.hasMatch(), qPrintable(files.first()));
        const QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy-MM-dd_hhmmss");
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
        // Compared as bytes, so a transfer that converted the \r\n line ends would fail here.
        QCOMPARE(
            readFile(QDir(mRoot).filePath("uploads/" + files.first())), kExpectedLogs.toUtf8());

        // Logged in with the account as typed, stored under uploads/ with one put.
        QCOMPARE(mFtp->eventsNamed("login").first().value("user").toString(), kUser);
        // Counting the STOR commands shows a repeated put, which the directory listing cannot: a
        // second put to the same name would leave one file.
        int stores = 0;
        for (const QJsonObject& e : mFtp->eventsNamed("command")) {
            if (e.value("cmd").toString() == "STOR") {
                ++stores;
                QCOMPARE(e.value("arg").toString(), "/uploads/" + files.first());
            }
        }
        QCOMPARE(stores, 1);

        // The upload is over on both sides: its reply is gone and the connection is closed.
        QTRY_VERIFY(service()->findChildren<QNetworkReply*>().isEmpty());
        QVERIFY(!service()->currentReply());
        QVERIFY(!mFtp->waitFor("closed", 10000).isEmpty());
    }

    void uploadFailures_data()
    {
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        // The rights e, l and r allow changing directory, listing and reading but not storing, so
        // the login works and the STOR command is refused.
        QTest::newRow("store refused") << QStringList {"--perm", "elr"} << kPassword
                                       << int(QNetworkReply::ContentAccessDenied);
        QTest::newRow("wrong password") << QStringList {} << QString("wrong")
                                        << int(QNetworkReply::AuthenticationRequiredError);
        // The FTP client then reports success without ever storing anything.
        QTest::newRow("HELP refused") << QStringList {"--refuse-help"} << kPassword
                                      << int(QNetworkReply::UnknownContentError);
    }

    void uploadFailures()
    {
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, password);
        QFETCH(int, code);
        QVERIFY(startFtp(serverArgs));
        Settings::setValue(Settings::Key::LogUploadPassword, password);
        DialogAnswerer answerer;
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        // Only this row produces two more warnings: Qt's own about HELP, and the service's, which
        // notices that no byte was sent although the client reported success. The size is matched
        // loosely because only the 0 matters.
        if (serverArgs.contains("--refuse-help")) {
            QTest::ignoreMessage(
                QtWarningMsg, "QNetworkAccessFtpBackend: HELP command failed, ignoring it");
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression("^upload to cloud not stored: 0 of \\d+ bytes sent$"));
        }
        // Every row ends in the same warning with its own code, and the box repeats that code.
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("upload to cloud error: %1").arg(code)));
        service()->logToCloud(QStringLiteral("Box"));
        // Taken before the event loop runs again, while the reply surely still exists. The
        // QPointer turns null when the reply is deleted, which the last checks use.
        QPointer<QNetworkReply> reply = service()->currentReply();
        QSignalSpy finished(reply.data(), &QNetworkReply::finished);
        // The spy hears the end after the service's own slot has returned.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        // Exactly one box, and nothing on the server.
        QTRY_COMPARE(boxTexts(answerer),
            QStringList {QStringLiteral("Upload Confirm|upload to cloud error: %1").arg(code)});
        QVERIFY(uploadedFiles().isEmpty());
        QVERIFY(mFtp->eventsNamed("stored").isEmpty());
        // A failed upload is released as well, and its connection closed.
        QTRY_VERIFY(!reply);
        QVERIFY(!service()->currentReply());
        QVERIFY(!mFtp->waitFor("closed", 10000).isEmpty());
    }

    void noLogServerSet_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("not ftp") << QString("http://127.0.0.1/");
        QTest::newRow("no host") << QString("ftp:///");
    }

    void noLogServerSet()
    {
        QFETCH(QString, url);
        Settings::setValue(Settings::Key::LogUploadUrl, url);
        DialogAnswerer answerer;
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        QTest::ignoreMessage(QtWarningMsg, "upload to cloud skipped: no FTP log server is set");
        // 301 is the value of QNetworkReply::ProtocolUnknownError, so this refusal is reported in
        // the same numbering as a failed transfer.
        QTest::ignoreMessage(QtWarningMsg, "upload to cloud error: 301");
        service()->logToCloud(QStringLiteral("Box"));
        QTRY_COMPARE(boxTexts(answerer), QStringList {"Upload Confirm|upload to cloud error: 301"});
        // No manager exists, which shows that the refusal came before a request was set up.
        QVERIFY(service()->findChildren<QNetworkAccessManager*>().isEmpty());
        QVERIFY(!service()->currentReply());
    }

    void twoUploadsInARow()
    {
        QVERIFY(startFtp());
        DialogAnswerer answerer;
        // One answer for each of the two boxes.
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        service()->logToCloud(QStringLiteral("One"));
        QPointer<QNetworkReply> first = service()->currentReply();
        // The event loop does not run between the two calls, so the first upload is still under
        // way when the second starts. currentReply() then names the later one.
        service()->logToCloud(QStringLiteral("Two"));
        QPointer<QNetworkReply> second = service()->currentReply();
        QVERIFY(first && second && first != second);
        // One manager serves every upload.
        QCOMPARE(service()->findChildren<QNetworkAccessManager*>().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 2, 10000);
        QCOMPARE(boxTexts(answerer),
            QStringList({"Upload Confirm|Log has uploaded to the cloud",
                "Upload Confirm|Log has uploaded to the cloud"}));
        QTRY_COMPARE(mFtp->eventsNamed("stored").size(), 2);
        // Nothing of either upload is left: replies released, server connections closed.
        QTRY_VERIFY(!first && !second);
        QVERIFY(!service()->currentReply());
        QVERIFY(service()->findChildren<QNetworkReply*>().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(
            mFtp->eventsNamed("closed").size(), mFtp->eventsNamed("connected").size(), 10000);
    }

    void adbRoadWithoutDevice()
    {
        // The ADB road is on but no device has been announced, so the phone's section holds a note
        // in place of a log.
        gIsEmulator = true;
        const QString text = uploadText();
        // Checked first, because mid() below cuts by length and would otherwise compare the wrong
        // part.
        QVERIFY(text.startsWith(kExpectedLogs));
        QCOMPARE(text.mid(kExpectedLogs.size()),
            QStringLiteral("\r\n === logcat === \r\nadb device did not connect"));
    }

    void boardRoadRunsNoAdb()
    {
        // An adb next to the program that would leave a mark if it ran.
        const QString appDir = QDir(sandbox()).filePath(QStringLiteral("appdir"));
        const QString mark = QDir(sandbox()).filePath(QStringLiteral("adb-ran"));
        QVERIFY(writeExecutable(
            QDir(appDir).filePath("adb"), "#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n"));
        // A device is known and an adb tool stands ready, so only gIsEmulator, which init() left
        // false, keeps the tool from running.
        ServiceManager::getInstance()->getAdbService()->checkPreviousDevice(
            {{"emulator-5554", "M"}});
        QCOMPARE(uploadText(), kExpectedLogs);
        QVERIFY(!QFile::exists(mark));
        QVERIFY(!QFile::exists(QStringLiteral("tmp_logcat")));
        // Removed so that the stub cannot answer in place of the real tool in later tests.
        QFile::remove(QDir(appDir).filePath("adb"));
    }

    void phoneLogWithSerialAsOneArgument()
    {
        // The stub records its arguments one per line and answers with a log that holds a zero
        // byte; the serial carries characters a shell would act on.
        const QString appDir = QDir(sandbox()).filePath(QStringLiteral("appdir"));
        const QString argsFile = QDir(sandbox()).filePath(QStringLiteral("adb-args"));
        QVERIFY(writeExecutable(QDir(appDir).filePath("adb"),
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8()
                + "'\nprintf 'line one\\nline two\\n\\000after zero'\n"));
        const QString serial = QStringLiteral("emu 1; touch pwned");
        gIsEmulator = true;
        ServiceManager::getInstance()->getAdbService()->checkPreviousDevice({{serial, "M"}});
        const QString text = uploadText();
        // The text ends at the zero byte: "after zero" was sent by the stub but must not show up.
        QCOMPARE(text.mid(kExpectedLogs.size()),
            QStringLiteral("\r\n === logcat === \r\nline one\nline two\n"));
        // Five arguments give five lines. The serial fills one of them with its space and
        // semicolon intact; split at the space it would take more lines, and a shell would have
        // created the file pwned.
        QCOMPARE(readFile(argsFile), QByteArray("-s\nemu 1; touch pwned\nlogcat\n-t\n2000\n"));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")));
        QVERIFY(!QFile::exists(QStringLiteral("tmp_logcat")));
        QFile::remove(QDir(appDir).filePath("adb"));
    }

    void uploadWithPhoneLogOverRealAdb()
    {
        // The device listens before the adb server starts, so the server finds it when it looks
        // for local emulators. adb names a device on port 5555 after the even port below it, hence
        // emulator-5554.
        auto device = std::make_unique<PeerProcess>(
            QStringLiteral("vxadbd.py"), QStringList {"--port", "5555"});
        QVERIFY(device->start());
        QVERIFY(runAdb({QStringLiteral("start-server")}));
        QVERIFY(!device->waitFor("online", 15000).isEmpty());
        QVERIFY(startFtp());

        gIsEmulator = true;
        // The serial is handed over directly and has to match the name adb gives the device, or
        // the logcat call would not reach it.
        ServiceManager::getInstance()->getAdbService()->checkPreviousDevice(
            {{"emulator-5554", "VXPHONE"}});
        DialogAnswerer answerer;
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        service()->logToCloud(QStringLiteral("emulator-5554"));
        // The phone's log is fetched before anything is sent, so this wait is longer than in the
        // other uploads.
        QVERIFY(!mFtp->waitFor("stored", 40000).isEmpty());
        QTRY_COMPARE(answerer.seen().size(), 1);

        const QJsonObject shell = device->waitFor("shell", 1000);
        QCOMPARE(shell.value("kind").toString(), QStringLiteral("logcat"));
        // The adb tool quotes each argument of the shell command itself.
        QVERIFY2(shell.value("command").toString().endsWith("exec logcat '-t' '2000'"),
            qPrintable(shell.value("command").toString()));
        const QStringList files = uploadedFiles();
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().startsWith("VX_emulator-5554_"));
        const QByteArray stored = readFile(QDir(mRoot).filePath("uploads/" + files.first()));
        // The phone's section follows the two lists unchanged, down to its own line ends.
        QCOMPARE(stored,
            kExpectedLogs.toUtf8()
                + "\r\n === logcat === \r\n--------- beginning of main\n"
                  "01-01 00:00:00.000  1000  1000 I vxphone: simulated log line\n");
        QVERIFY(!mFtp->waitFor("closed", 10000).isEmpty());
        device->stop();
    }

    void saveToFile()
    {
        // On the ADB road without a device, so the file gets a third section holding the note.
        gIsEmulator = true;
        const QString path = QDir(sandbox()).filePath(QStringLiteral("saved.log"));
        DialogAnswerer answerer;
        // The first answer handles the file dialog, the second the box that follows. A failed
        // QVERIFY in here leaves only this lambda, but the test is still marked as failed.
        answerer.then([path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            // Read before the name is changed: this is the name the program suggests.
            QVERIFY(dialog->selectedFiles().value(0).contains(
                QRegularExpression("VX_Box_\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.log$")));
            // What the user types into the name field.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(path);
            // QFileDialog makes accept() protected while QDialog has it public, so the call goes
            // through the base class and still reaches the override.
            static_cast<QDialog*>(dialog)->accept();
        });
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        service()->logToFile(QStringLiteral("Box"));
        QTRY_COMPARE(answerer.seen().size(), 2);
        QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Save Log"));
        QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Save Confirm"));
        QCOMPARE(answerer.seen().at(1).text, QStringLiteral("Log has been save to \r\n") + path);
        // The headings of a saved file differ from those of an upload, so kExpectedLogs cannot be
        // used here.
        QCOMPARE(readFile(path),
            QByteArray("\r\n === Critical logcat === \r\n") + kCritical
                + "\r\n === Debug logcat === \r\n" + kDebugA + kCritical + kDebugB
                + "\r\n === logcat === \r\nadb device did not connect");
    }

    void saveCancelled()
    {
        DialogAnswerer answerer;
        answerer.then([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        // Cancelling is not silent: the program reports that no file could be opened, and that box
        // needs its own answer.
        answerer.then(DialogAnswerer::press(QMessageBox::Ok));
        // Listed before the call, so a file created in the sandbox despite the cancel shows up as
        // a difference.
        const QStringList before = QDir(sandbox()).entryList(QDir::Files);
        service()->logToFile();
        QTRY_COMPARE(answerer.seen().size(), 2);
        QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Unable to open file"));
        QCOMPARE(QDir(sandbox()).entryList(QDir::Files), before);
    }
};

VX_TEST_MAIN(TestLogService)
#include "tst_logservice.moc"
