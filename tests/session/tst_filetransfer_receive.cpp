#include "VxTest.h"
#include "core/Settings.h"
#include "main/UserPrompts.h"
#include "session/CmdService.h"

#include <QApplication>
#include <QDataStream>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

// Files from the phone: the phone is a loopback socket of the test writing chunk packets; the
// folder question and the message boxes are answered by driving the dialogs.
namespace {

constexpr int kWaitMs = 10000;
constexpr int kMiB = 1048576;
constexpr quint16 kLastSeq = 0xFFFF;

QByteArray typed(quint16 type, const QByteArray& body = QByteArray())
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << type;
    out.writeRawData(body.constData(), body.size());
    return bytes;
}

// One PH_SEND_FILE_DATA, laid out by the test's own hand (the layout itself is pinned by the
// hand-written packets of handWrittenPacketsMakeTheFile).
QByteArray chunk(const QByteArray& name, quint64 fileSize, quint16 seq, const QByteArray& data,
    const QByteArray& mime = "application/octet-stream")
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint16(0x0500) << quint16(mime.size()) << quint16(name.size()) << quint64(fileSize)
        << quint32(data.size()) << seq;
    out.writeRawData(mime.constData(), mime.size());
    out.writeRawData(name.constData(), name.size());
    out.writeRawData(data.constData(), data.size());
    return bytes;
}

QByteArray total(quint32 size)
{
    QByteArray body;
    QDataStream(&body, QIODevice::WriteOnly) << size;
    return typed(0x0501, body);
}

QByteArray end()
{
    return typed(0x0502);
}

QByteArray content(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(random.generate() & 0xff);
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString& path)
{
    return QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

// Answers the modal dialogs in the order they come and records what each asked.
class ModalDriver : public QObject
{
public:
    enum Answer { ChooseFolder, CancelFolder, ClickOk, ClickCancel };

    ModalDriver()
    {
        connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
        timer.start(10);
    }

    void expect(Answer answer, const QString& folder = QString())
    {
        answers << qMakePair(answer, folder);
    }
    int unanswered() const { return answers.size(); }

    // "title | text" of every box, "title" of every folder dialog.
    QStringList asked;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        const auto answer = answers.isEmpty() ? qMakePair(-1, QString()) : answers.takeFirst();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            asked << dialog->windowTitle();
            if (answer.first == ChooseFolder) {
                dialog->setDirectory(answer.second);
                // The dialog's own accept (protected there), which takes the folder shown.
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked << box->windowTitle() + " | " + box->text();
            QAbstractButton* button = box->button(QMessageBox::Ok);
            if (answer.first == ClickCancel || !button)
                button = box->button(QMessageBox::Cancel);
            if (button)
                button->click();
        } else {
            asked << QStringLiteral("unknown %1").arg(modal->metaObject()->className());
            modal->close();
        }
    }

    QTimer timer;
    QList<QPair<int, QString>> answers;
};

} // namespace

// Stands in for the desktop's web browser.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

class TestFileTransferReceive : public QObject
{
    Q_OBJECT

private:
    // Holds the program's temporary folder, its working directory and the chosen folders.
    QTemporaryDir base;
    QString tmpRoot;
    QString workDir;
    std::unique_ptr<QTemporaryDir> chosen;
    std::unique_ptr<CmdService> cmd;
    std::unique_ptr<UserPrompts> prompts;
    std::unique_ptr<QTcpServer> server;
    QTcpSocket* phone = nullptr;
    QList<QVariantList> states;
    std::unique_ptr<ModalDriver> driver;

    void send(const QByteArray& payload)
    {
        phone->write(vxtest::channelFrame(payload));
        phone->flush();
    }

    // Waits until everything sent before has been handled: a game-pad file is the marker.
    bool sync()
    {
        QSignalSpy marker(cmd.get(), &CmdService::emitGamePadFile);
        send(typed(0x0111, "END"));
        return QTest::qWaitFor([&] { return marker.count() == 1; }, kWaitMs);
    }

    bool done() const
    {
        return !states.isEmpty() && states.last() == QVariantList({3, 100, QString()});
    }

    // A file in chunks of `chunkSize` as a phone sends it: the first with seq 0, the last with
    // 0xffff (an empty one when the file fits in the first).
    void sendFile(const QByteArray& name, const QByteArray& bytes, int chunkSize = kMiB)
    {
        int offset = 0;
        quint16 seq = 0;
        do {
            const QByteArray part = bytes.mid(offset, chunkSize);
            offset += part.size();
            const bool last = offset >= bytes.size() && seq != 0;
            send(chunk(name, quint64(bytes.size()), last ? kLastSeq : seq, part));
            ++seq;
        } while (offset < bytes.size());
        if (seq == 1)
            send(chunk(name, quint64(bytes.size()), kLastSeq, QByteArray()));
    }

    QStringList leftovers() const { return entries(tmpRoot); }

private slots:
    void initTestCase()
    {
        vxtest::dropPlatformHints(vxtest::kSizeHintsNote);
        QVERIFY(base.isValid());
        tmpRoot = base.filePath("tmp");
        workDir = base.filePath("work");
        QVERIFY(QDir().mkdir(tmpRoot) && QDir().mkdir(workDir));
        // Every temporary file of the program goes under a folder the test watches, and the
        // working directory is one that must stay empty.
        qputenv("TMPDIR", tmpRoot.toLocal8Bit());
        QVERIFY(QDir::setCurrent(workDir));
    }

    void cleanupTestCase() { vxtest::keepPlatformHints(); }

    void init()
    {
        QSettings().clear();
        chosen = std::make_unique<QTemporaryDir>(base.filePath("chosen-XXXXXX"));
        QVERIFY(chosen->isValid());
        cmd = std::make_unique<CmdService>();
        prompts = std::make_unique<UserPrompts>();
        prompts->watchCommands(cmd.get());
        server = std::make_unique<QTcpServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost));
        cmd->init(QHostAddress::LocalHost, server->serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(server->hasPendingConnections(), kWaitMs);
        phone = server->nextPendingConnection();
        states.clear();
        connect(cmd.get(), &CmdService::emitTransferState, this,
            [this](int state, int progress, const QString& name) {
                states << QVariantList {state, progress, name};
            });
        driver = std::make_unique<ModalDriver>();
    }

    void cleanup()
    {
        driver.reset();
        prompts.reset();
        cmd.reset();
        server.reset();
        phone = nullptr;
        chosen.reset();
        QVERIFY(entries(workDir).isEmpty());
        QVERIFY(leftovers().isEmpty());
    }

    // The header layout as the phone writes it, byte by byte: "abc" as a.txt in one chunk and
    // the closing empty chunk.
    void handWrittenPacketsMakeTheFile()
    {
        driver->expect(ModalDriver::ChooseFolder, chosen->path());
        phone->write(vxtest::fromHex("00 00 00 06 00 00 00 06 05 01 00 00 00 03"));
        phone->write(vxtest::fromHex("00 00 00 26 00 00 00 26 05 00 00 0a 00 05 00 00 00 00 00 00 "
                                     "00 03 00 00 00 03 00 00 74 65 78 74 2f 70 6c 61 69 6e 61 2e "
                                     "74 78 74 61 62 63"));
        phone->write(vxtest::fromHex("00 00 00 23 00 00 00 23 05 00 00 0a 00 05 00 00 00 00 00 00 "
                                     "00 03 00 00 00 00 ff ff 74 65 78 74 2f 70 6c 61 69 6e 61 2e "
                                     "74 78 74"));
        phone->write(vxtest::fromHex("00 00 00 02 00 00 00 02 05 02"));
        phone->flush();
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        QCOMPARE(readFile(chosen->filePath("a.txt")), QByteArray("abc"));
        QCOMPARE(states,
            QList<QVariantList>({{0, 0, QString()}, {1, 0, "a.txt"}, {1, 98, "a.txt"},
                {2, 99, QString()}, {3, 100, QString()}}));
        QCOMPARE(driver->asked, QStringList {"Vexorin - Select folder to save"});
        QCOMPARE(Settings::value(Settings::Key::FileTransferFolder, QString()).toString(),
            chosen->path());
    }

    void filesArriveByteExact_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("one byte") << QList<int> {1} << kMiB;
        QTest::newRow("empty and 1 MiB") << QList<int> {0, kMiB} << kMiB;
        QTest::newRow("three sizes, small chunks") << QList<int> {5, 700001, 3 * kMiB / 2} << 65536;
        QTest::newRow("2.5 MiB + 3") << QList<int> {2 * kMiB + kMiB / 2 + 3} << kMiB;
    }

    void filesArriveByteExact()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, chunkSize);
        driver->expect(ModalDriver::ChooseFolder, chosen->path());
        QList<QByteArray> files;
        quint32 sum = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            files << content(sizes[i], quint32(i + 1));
            sum += quint32(sizes[i]);
        }
        send(total(sum));
        for (int i = 0; i < files.size(); ++i)
            sendFile(QStringLiteral("file%1.bin").arg(i).toUtf8(), files[i], chunkSize);
        QVERIFY(sync());
        // Assembled away from the working directory and the chosen folder.
        QVERIFY(entries(chosen->path()).isEmpty());
        QCOMPARE(leftovers().size(), 1);
        send(end());
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        for (int i = 0; i < files.size(); ++i)
            QVERIFY(readFile(chosen->filePath(QStringLiteral("file%1.bin").arg(i))) == files[i]);
        QCOMPARE(entries(chosen->path()).size(), files.size());

        // Start, a progress report per chunk (below 99 and rising), the folder question, done.
        QCOMPARE(states.first(), QVariantList({0, 0, QString()}));
        QCOMPARE(states.at(states.size() - 2), QVariantList({2, 99, QString()}));
        for (int i = 1; i < states.size() - 2; ++i) {
            QCOMPARE(states[i][0].toInt(), 1);
            QVERIFY(states[i][1].toInt() <= 98);
        }
        const QVariantList lastChunk = states.at(states.size() - 3);
        QCOMPARE(lastChunk[2].toString(), QStringLiteral("file%1.bin").arg(files.size() - 1));
    }

    void cancellingTheFolderDeletesWhatWasReceived()
    {
        Settings::setValue(Settings::Key::FileTransferFolder, chosen->path());
        driver->expect(ModalDriver::CancelFolder);
        send(total(10));
        sendFile("a.bin", content(4, 1));
        sendFile("b.bin", content(6, 2));
        // A file whose last packet never came goes too.
        send(chunk("c.bin", 10, 0, content(3, 3)));
        send(end());
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        QCOMPARE(driver->asked, QStringList {"Vexorin - Select folder to save"});
        QVERIFY(entries(chosen->path()).isEmpty());
        QVERIFY(leftovers().isEmpty());
    }

    void existingFileAsksBeforeOverwriting_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("Ok replaces it") << true;
        QTest::newRow("Cancel keeps it") << false;
    }

    void existingFileAsksBeforeOverwriting()
    {
        QFETCH(bool, overwrite);
        QFile old(chosen->filePath("a.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        driver->expect(ModalDriver::ChooseFolder, chosen->path());
        driver->expect(overwrite ? ModalDriver::ClickOk : ModalDriver::ClickCancel);
        send(total(3));
        sendFile("a.txt", "new");
        send(end());
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        QCOMPARE(driver->asked.value(1),
            QStringLiteral("Overwrite Confirm | File a.txt already exist\nOverwrite it?"));
        QCOMPARE(readFile(chosen->filePath("a.txt")), overwrite ? QByteArray("new") : "old");
        QCOMPARE(entries(chosen->path()), QStringList {"a.txt"});
    }

    // Names keep only their last component; names that are no file name at all are refused.
    // Nothing lands outside the private folder and the chosen one.
    void namesCannotLeaveTheFolders_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("stored");
        QTest::newRow("../x") << QByteArray("../x") << "x";
        QTest::newRow("/etc/passwd") << QByteArray("/etc/passwd") << "passwd";
        QTest::newRow("sub/../../y") << QByteArray("sub/../../y") << "y";
        QTest::newRow("backslashes") << QByteArray("..\\..\\z") << "z";
        QTest::newRow(".") << QByteArray(".") << QString();
        QTest::newRow("..") << QByteArray("..") << QString();
        QTest::newRow("a/..") << QByteArray("a/..") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("NUL cut to nothing") << QByteArray("\0../x", 5) << QString();
    }

    void namesCannotLeaveTheFolders()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, stored);
        const QStringList besideChosen = entries(base.path());
        if (stored.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not usable, chunk dropped"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not usable, chunk dropped"));
        } else {
            driver->expect(ModalDriver::ChooseFolder, chosen->path());
        }
        send(total(4));
        sendFile(name, "data");
        send(end());
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        if (stored.isEmpty()) {
            // Nothing received: not even the folder question.
            QVERIFY(driver->asked.isEmpty());
            QVERIFY(entries(chosen->path()).isEmpty());
        } else {
            QCOMPARE(entries(chosen->path()), QStringList {stored});
            QCOMPARE(readFile(chosen->filePath(stored)), QByteArray("data"));
        }
        QCOMPARE(entries(base.path()), besideChosen);
    }

    // A first packet named as a web link opens it and writes nothing; other schemes, or names
    // that only begin with "http", are not handed to the desktop.
    void linksOpenOnlyForTheWeb_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << QByteArray("https://example.com/a?b=1")
                               << "https://example.com/a?b=1";
        QTest::newRow("http") << QByteArray("http://example.com/") << "http://example.com/";
        QTest::newRow("no link") << QByteArray("httpd.conf") << QString();
        QTest::newRow("no host") << QByteArray("http:/etc/passwd") << QString();
        QTest::newRow("other scheme") << QByteArray("httpx://example.com") << QString();
    }

    void linksOpenOnlyForTheWeb()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, opened);
        UrlSink sink;
        QDesktopServices::setUrlHandler("http", &sink, "open");
        QDesktopServices::setUrlHandler("https", &sink, "open");
        if (opened.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is not a web link, not opened"));
        send(chunk(name, 4, 0, "data"));
        QVERIFY(sync());
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(sink.urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl> {QUrl(opened)});
        QVERIFY(leftovers().isEmpty());
        QVERIFY(states.isEmpty());
    }

    // Lengths inside a packet are checked against it before anything is read or written.
    void brokenPacketsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no header") << vxtest::fromHex("05 00 00 00 00 01 00 00 00 00 00 00 00")
                                   << "PH_SEND_FILE_DATA body of 11 bytes too short, dropped";
        // mime 2, name 1, chunk 4: 25 bytes needed, 24 there.
        QTest::newRow("chunk beyond")
            << vxtest::fromHex("05 00 00 02 00 01 00 00 00 00 00 00 00 04 00 00 00 04 00 00 "
                               "61 62 63 64 65 66")
            << "PH_SEND_FILE_DATA: mime 2, name 1 and chunk 4 bytes need 25 bytes, the body has "
               "24, dropped";
        QTest::newRow("name beyond")
            << vxtest::fromHex("05 00 00 00 ff ff 00 00 00 00 00 00 00 04 00 00 00 00 00 00 61")
            << "PH_SEND_FILE_DATA: mime 0, name 65535 and chunk 0 bytes need 65553 bytes, the "
               "body has 19, dropped";
        QTest::newRow("total too short") << vxtest::fromHex("05 01 00 00 01")
                                         << "PH_SEND_FILE_TOTAL body of 3 bytes too short, dropped";
    }

    void brokenPacketsAreDropped()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, warning);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        send(payload);
        QVERIFY(sync());
        QVERIFY(states.isEmpty());
        QVERIFY(leftovers().isEmpty());
    }

    // A file never grows beyond the size its packets announce.
    void chunksBeyondTheAnnouncedSizeAreDropped()
    {
        driver->expect(ModalDriver::ChooseFolder, chosen->path());
        QTest::ignoreMessage(QtWarningMsg,
            "PH_SEND_FILE_DATA: 3 more bytes would take a.bin beyond its 4 bytes, dropped");
        send(chunk("a.bin", 4, 0, "abc"));
        send(chunk("a.bin", 4, 1, "def"));
        send(chunk("a.bin", 4, kLastSeq, "d"));
        send(end());
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        QCOMPARE(readFile(chosen->filePath("a.bin")), QByteArray("abcd"));
    }

    // No room for a file: the box says so, the rest of that file is dropped and it is not
    // offered for saving; the other files go on.
    void fileWithoutRoomIsSkipped()
    {
        driver->expect(ModalDriver::ClickOk);
        driver->expect(ModalDriver::ChooseFolder, chosen->path());
        send(total(8));
        send(chunk("big.bin", quint64(1) << 62, 0, "1234"));
        send(chunk("big.bin", quint64(1) << 62, kLastSeq, "5678"));
        sendFile("small.bin", "ok");
        send(end());
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        QCOMPARE(driver->asked.size(), 2);
        QVERIFY(QRegularExpression("^Cannot save \\| The folder have no enough space \\d+ MB$")
                    .match(driver->asked[0])
                    .hasMatch());
        QCOMPARE(entries(chosen->path()), QStringList {"small.bin"});
    }

    // A chunk in the middle of a file nobody announced starts that file.
    void chunkOfAnUnknownFileStartsIt()
    {
        driver->expect(ModalDriver::ChooseFolder, chosen->path());
        send(chunk("mid.bin", 4, 5, "xyz"));
        send(chunk("mid.bin", 4, kLastSeq, "!"));
        send(end());
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        QCOMPARE(readFile(chosen->filePath("mid.bin")), QByteArray("xyz!"));
    }

    // A transfer that never closed is dropped, files and all, when the next one opens.
    void newTransferDropsAnUnclosedOne()
    {
        send(total(3));
        sendFile("old.bin", "old");
        QVERIFY(sync());
        QCOMPARE(leftovers().size(), 1);
        QTest::ignoreMessage(QtWarningMsg, "mReceivedFileList is not empty (1), something wrong?");
        send(total(3));
        QVERIFY(sync());
        QVERIFY(leftovers().isEmpty());
        send(end());
        QTRY_VERIFY_WITH_TIMEOUT(done(), kWaitMs);
        QVERIFY(driver->asked.isEmpty());
    }

    // While the folder and overwrite questions are open the channel goes on reading, but what
    // the phone sends meanwhile waits: it is handled once the last answer is in, in the order
    // it came, and only then (also when the answer comes from inside the question's signal).
    void framesWaitForTheAnswersInOrder_data()
    {
        QTest::addColumn<bool>("answerAtOnce");
        QTest::newRow("answered later") << false;
        QTest::newRow("answered inside the question") << true;
    }
    void framesWaitForTheAnswersInOrder()
    {
        QFETCH(bool, answerAtOnce);
        // No dialogs: the test answers itself.
        prompts.reset();
        QFile old(chosen->filePath("a.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        QStringList events;
        connect(cmd.get(), &CmdService::emitGamePadFile, this,
            [&events](QSharedPointer<QByteArray> data) { events << QString::fromLatin1(*data); });
        connect(cmd.get(), &CmdService::emitTransferState, this,
            [&events](int state) { events << QStringLiteral("state %1").arg(state); });
        const QString folder = chosen->path();
        connect(cmd.get(), &CmdService::chooseReceiveFolder, this, [&, folder] {
            events << QStringLiteral("folder?");
            if (answerAtOnce)
                cmd->receiveFolderChosen(folder);
        });
        connect(cmd.get(), &CmdService::confirmOverwrite, this, [&](const QString& name) {
            events << QStringLiteral("overwrite %1?").arg(name);
            if (answerAtOnce)
                cmd->overwriteAnswered(true);
        });

        send(total(3));
        sendFile("a.txt", "new");
        send(end());
        send(typed(0x0111, "first"));
        send(typed(0x0111, "second"));
        if (!answerAtOnce) {
            QTRY_VERIFY_WITH_TIMEOUT(events.contains("folder?"), kWaitMs);
            // The frames behind the question have been read by now; none was handled.
            QTRY_COMPARE_WITH_TIMEOUT(phone->bytesToWrite(), qint64(0), kWaitMs);
            QTest::qWait(200);
            QVERIFY(!events.contains("first"));
            cmd->receiveFolderChosen(folder);
            QCOMPARE(events.last(), QStringLiteral("overwrite a.txt?"));
            QVERIFY(!events.contains("first"));
            cmd->overwriteAnswered(true);
        }
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("second"), kWaitMs);
        QCOMPARE(events.mid(events.indexOf("state 2")),
            (QStringList {"state 2", "folder?", "overwrite a.txt?", "state 3", "first", "second"}));
        QCOMPARE(readFile(chosen->filePath("a.txt")), QByteArray("new"));
    }
};

VX_TEST_MAIN(TestFileTransferReceive)
#include "tst_filetransfer_receive.moc"
