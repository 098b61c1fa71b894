// Engineer mode: the releases on the "About" tab's QR image, the keyword dialog and the two
// actions, adb on the simulated box (tests/peers/vxbox.py, peer namespace) and the log upload.
#include "DialogAnswerer.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "link/BoardService.h"
#include "main/ServiceManager.h"
#include "preferences/EngModeDialog.h"
#include "preferences/PrefQtLabel.h"
#include "preferences/PreferencesDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <memory>

using vxtest::DialogAnswerer;

namespace {

// The capital A matters: keywords_data() lower-cases this value and expects the result to be
// refused, which only means something if the two strings differ.
const QString kEngineer = QStringLiteral("Adb#0n.1");
const QString kUpload = QStringLiteral("sendmylog");

// Types `text` into the keyword dialog and presses OK (or Cancel).
DialogAnswerer::Answer typeKeyword(const QString& text, bool ok = true)
{
    // Both values are captured by copy, because the answer runs later, when the dialog opens, and
    // the caller's string may be gone by then.
    return [text, ok](QWidget* w) {
        // A failing QVERIFY in here returns from this lambda only. The test is marked as failed,
        // but the test function that queued the answer runs on.
        QVERIFY(qobject_cast<EngModeDialog*>(w));
        w->findChild<QLineEdit*>(QStringLiteral("keywordEdit"))->setText(text);
        auto* buttons = w->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    };
}

} // namespace

class TestEngineerMode : public QObject
{
    Q_OBJECT

private:
    const QString peerNs = qEnvironmentVariable("VX_LAN_PEER_NS");
    const QString boxAddress = qEnvironmentVariable("VX_LAN_PEER");
    // Set only by tests that call startBox(). It stays null in the others, so cleanup() has to
    // check it.
    std::unique_ptr<PeerProcess> mBox;
    std::unique_ptr<PreferencesDialog> dialog;

    PrefQtLabel* qrLabel() const
    {
        return dialog->findChild<PrefQtLabel*>(QStringLiteral("qtCodeLabel"));
    }

    // mouseClick() sends a press and a release, so `times` clicks give exactly `times` releases on
    // the label.
    void release(int times)
    {
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(qrLabel(), Qt::LeftButton);
    }

    // Starts the simulated box, points the board service at it and waits up to five seconds for a
    // frame that begins with 8005. Returns false when the process doesn't start or that frame
    // never comes, so callers wrap it in QVERIFY.
    bool startBox()
    {
        // The link port is passed as 0 and the port to connect to is taken from the peer's ready()
        // data, so no fixed port number is needed.
        mBox = std::make_unique<PeerProcess>(QStringLiteral("vxbox.py"),
            QStringList {"--bind", boxAddress, "--link-port", "0", "--no-ssdp"}, peerNs);
        if (!mBox->start())
            return false;
        ServiceManager::getInstance()->getBoardService()->init(
            QHostAddress(boxAddress), mBox->ready().value("link_port").toInt());
        return !mBox->waitFor("frame", 5000,
                        [](const QJsonObject& e) {
                            return e.value("hex").toString().startsWith("8005");
                        })
                    .isEmpty();
    }

private slots:
    void initTestCase()
    {
        // The tests hide and destroy their only window again and again. With Qt's default setting,
        // closing the last window would ask the application to quit in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
        Settings::applyIdentity();
    }

    void init()
    {
        // Each test starts from an empty store that holds just the two keywords, so nothing saved
        // by an earlier test can decide the outcome.
        QSettings().clear();
        Settings::setValue(Settings::Key::EngineerKeyword, kEngineer);
        Settings::setValue(Settings::Key::EngineerUploadKeyword, kUpload);
        ServiceManager* registry = ServiceManager::getInstance();
        dialog = std::make_unique<PreferencesDialog>(
            registry->getBoardService(), registry->getCmdService(), registry->getAdbService());
        dialog->setModelName(QStringLiteral("Vexordun-B2"));
        dialog->show();
        auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        // The label sits on the About page, so that page has to be current and the window exposed
        // before release() can click on it.
        tabs->setCurrentWidget(dialog->findChild<QWidget*>(QStringLiteral("about")));
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    void cleanup()
    {
        // The dialog was given pointers to the registry's services, so it goes first, then the
        // services. The box is stopped last, after the side that was connected to it is gone.
        dialog.reset();
        ServiceManager::destroyInstance();
        if (mBox)
            mBox->stop();
        mBox.reset();
    }

    void aboutTab()
    {
        QVERIFY(qrLabel());
        QVERIFY(!qrLabel()->pixmap(Qt::ReturnByValue).isNull());
    }

    // The running total is what counts: nothing at 6, the first dialog at 7, still one at 13, the
    // second at 14.
    void everySeventhReleaseOpensTheDialog()
    {
        DialogAnswerer answerer;
        release(6);
        QVERIFY(answerer.seen().isEmpty());
        release(1);
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().className, QStringLiteral("EngModeDialog"));
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Dialog"));
        release(6);
        QCOMPARE(answerer.seen().size(), 1);
        release(1);
        QCOMPARE(answerer.seen().size(), 2);
    }

    // Three releases, a hide and show, three more and a right click make seven. If hiding the
    // dialog reset the count, the last click would be only the fourth and nothing would open.
    void countCarriesOverAcrossOpenings()
    {
        DialogAnswerer answerer;
        release(3);
        dialog->hide();
        dialog->show();
        release(3);
        QVERIFY(answerer.seen().isEmpty());
        // Any button's release counts.
        QTest::mouseClick(qrLabel(), Qt::RightButton);
        QCOMPARE(answerer.seen().size(), 1);
    }

    // Matching is exact: another case or one extra space at either end is enough to refuse a
    // keyword. The last row types the right keyword but presses Cancel, so the button is tested
    // apart from the text.
    void keywords_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("adb");
        QTest::addColumn<int>("uploads");
        QTest::newRow("engineer keyword") << kEngineer << true << true << 0;
        QTest::newRow("upload keyword") << kUpload << true << false << 1;
        QTest::newRow("other case") << kEngineer.toLower() << true << false << 0;
        QTest::newRow("leading space") << " " + kEngineer << true << false << 0;
        QTest::newRow("trailing space") << kUpload + " " << true << false << 0;
        QTest::newRow("empty") << QString() << true << false << 0;
        QTest::newRow("cancelled") << kEngineer << false << false << 0;
    }

    void keywords()
    {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(bool, adb);
        QFETCH(int, uploads);
        QVERIFY(startBox());
        QSignalSpy upload(dialog.get(), &PreferencesDialog::uploadLog);
        DialogAnswerer answerer;
        // The answer is queued before the clicks, since the seventh release is what opens the
        // dialog it has to fill in.
        answerer.then(typeKeyword(typed, ok));
        vxtest::MessageWatch watch;
        // Moves past the events that came in while the link was being set up, so that the wait
        // below is about frames that follow the keyword.
        mBox->setCursor(mBox->events().size());
        release(7);
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(upload.count(), uploads);
        // The end of the link's release is the marker: whatever adb command there was is
        // before it.
        ServiceManager::getInstance()->getBoardService()->releaseBoard();
        QVERIFY(!mBox->waitFor("frame", 5000,
                         [](const QJsonObject& e) { return e.value("hex").toString() == "8001"; })
                     .isEmpty());
        bool adbSeen = false;
        // Looking for a missing frame is only meaningful now: frames on the link keep their order,
        // so an adb command sent before the release would already be in the list.
        for (const QJsonObject& e : mBox->eventsNamed("frame"))
            adbSeen = adbSeen || e.value("hex").toString() == "810001";
        QCOMPARE(adbSeen, adb);
        // The typed text never reaches the log.
        if (!typed.trimmed().isEmpty()) {
            // The empty row must stay out of this loop, because contains() with an empty string is
            // true for every line. Trimming lets the rows with an extra space search for the
            // keyword itself.
            for (const QString& line : watch.messages())
                QVERIFY2(!line.contains(typed.trimmed()), qPrintable(line));
        }
    }

    // The store is cleared after init() has built the dialog, so the test also shows that keywords
    // present at construction are not held on to.
    void noBuiltInKeywords()
    {
        // Keywords not set: neither action can be reached, whatever is typed.
        QSettings().clear();
        QVERIFY(startBox());
        QSignalSpy upload(dialog.get(), &PreferencesDialog::uploadLog);
        DialogAnswerer answerer;
        // One answer and seven releases for each text, so three dialogs are expected in all.
        for (const QString& typed :
            {QStringLiteral("vx*admin"), QStringLiteral("uploadlog"), QStringLiteral("admin")}) {
            answerer.then(typeKeyword(typed));
            release(7);
        }
        QCOMPARE(answerer.seen().size(), 3);
        QCOMPARE(upload.count(), 0);
        ServiceManager::getInstance()->getBoardService()->releaseBoard();
        QVERIFY(!mBox->waitFor("frame", 5000,
                         [](const QJsonObject& e) { return e.value("hex").toString() == "8001"; })
                     .isEmpty());
        for (const QJsonObject& e : mBox->eventsNamed("frame"))
            QVERIFY(e.value("hex").toString() != "810001");
    }

    // startBox() is not called, so there is no link. A message box shown in reply to the keyword
    // would be recorded as well and make the count 2 instead of 1.
    void engineerKeywordWithoutBoxShowsNothing()
    {
        DialogAnswerer answerer;
        answerer.then(typeKeyword(kEngineer));
        release(7);
        QCOMPARE(answerer.seen().size(), 1);
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included here, after the
// class.
VX_TEST_MAIN(TestEngineerMode)
#include "tst_engineermode.moc"
