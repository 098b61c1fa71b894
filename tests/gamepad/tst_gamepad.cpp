#include "DialogAnswerer.h"
#include "FramePeer.h"
#include "PoolHold.h"
#include "VxTest.h"
#include "core/Global.h"
#include "gamepad/FnkeyTableWidget.h"
#include "gamepad/GamePad.h"
#include "session/CmdProtocol.h"
#include "session/DispatchService.h"
#include "session/TouchService.h"
#include "session/VideoService.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTcpSocket>
#include <QToolButton>
#include <memory>
#include <thread>

// The game-pad editor: stills, the module set and its flows, and keys turned into touches at a
// loopback phone whose touch panel and picture are both 1080 x 2340.

using vxtest::child;
using vxtest::DialogAnswerer;

namespace {

constexpr int kWaitMs = 5000;

// TouchAction frames as the phone receives them, written out by hand: type 0x8001, then action
// (08), x (10), y (18) and the pointer id (20) as protocol-buffer varints.
// The joystick's centre on a 1080 x 2340 still is (270, 1755); radius 40 moves it 216 pixels.
const char kJoyDown[] = "80 01 08 00 10 8e 02 18 db 0d 20 00"; // DOWN (270, 1755)
const char kJoyUp[] = "80 01 08 01 10 8e 02 18 db 0d 20 00"; // UP (270, 1755)
const char kJoyUpward[] = "80 01 08 02 10 8e 02 18 83 0c 20 00"; // MOVE (270, 1539)
const char kJoyUpRight[] = "80 01 08 02 10 a5 03 18 c3 0c 20 00"; // MOVE (421, 1603)
const char kJoyRight[] = "80 01 08 02 10 e6 03 18 db 0d 20 00"; // MOVE (486, 1755)
// Fn_0 at (540, 1170): DOWN as the second finger, UP.
const char kFnDownSecond[] = "80 01 08 00 10 9c 04 18 92 09 20 01";
const char kFnDownFirst[] = "80 01 08 00 10 9c 04 18 92 09 20 00";
const char kFnUp[] = "80 01 08 01 10 9c 04 18 92 09 20 00";

// A raw frame as the dispatcher hands it out: square, the picture in its top-left corner.
QImage rawFrame(int width, int height)
{
    const int side = (qMax(width, height) + 15) / 16 * 16;
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::darkGray);
    return image;
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// Press, move and release on the still at one point.
void drag(QWidget* label, QPoint at)
{
    sendMouse(label, QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(label, QEvent::MouseMove, at, Qt::LeftButton);
    sendMouse(label, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

DialogAnswerer::Answer enterName(const QString& name)
{
    return [name](QWidget* w) {
        w->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(name);
        static_cast<QDialog*>(w)->accept();
    };
}

DialogAnswerer::Answer chooseRows(const QList<int>& rows)
{
    return [rows](QWidget* w) {
        auto* list = w->findChild<QListWidget*>(QStringLiteral("listWidget"));
        for (int row : rows) {
            if (list->selectionMode() == QAbstractItemView::SingleSelection)
                list->setCurrentRow(row);
            else
                list->item(row)->setSelected(true);
        }
        static_cast<QDialog*>(w)->accept();
    };
}

DialogAnswerer::Answer typeKey(int key)
{
    return [key](QWidget* w) { QTest::keyClick(w, Qt::Key(key)); };
}

QStringList moduleNames(const GamePad& pad)
{
    QStringList names;
    for (int i = 0; i < pad.moduleCount(); ++i)
        names << QString::fromUtf8(pad.moduleRecord(i).mid(192, 32).split('\0').first());
    return names;
}

} // namespace

class TestGamePad : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<vxtest::FramePeer> phone;
    std::unique_ptr<TouchService> touch;
    // The still frames and their copies, as the registry wires them.
    VideoService* video = nullptr;
    std::unique_ptr<DispatchService> dispatch;
    std::unique_ptr<GamePad> pad;
    std::unique_ptr<QSignalSpy> files;

    FnkeyTableWidget* table() { return child<FnkeyTableWidget>(pad.get(), "fnkeyTabWidget"); }
    QWidget* label() { return child<QScrollArea>(pad.get(), "scrollArea")->widget(); }
    QAbstractButton* button(const char* name) { return child<QAbstractButton>(pad.get(), name); }

    void giveStill(int width = 1080, int height = 2340)
    {
        pad->updateRawImage(rawFrame(width, height), uint(width), uint(height));
    }

    // A module with the joystick on and Fn_0 bound to Q at (540, 1170), saved under `name`.
    void makeModule(const QString& name, DialogAnswerer& answerer)
    {
        child<QCheckBox>(pad.get(), "wheelCbx")->setChecked(true);
        answerer.then(typeKey(Qt::Key_Q));
        clickKeyButton(0);
        drag(label(), QPoint(540, 1170));
        answerer.then(enterName(name));
        pad->saveBtnSlot();
    }

    void clickKeyButton(int row)
    {
        QWidget* cell = table()->cellWidget(row, 1);
        qobject_cast<QAbstractButton*>(cell->layout()->itemAt(0)->widget())->click();
    }

    void key(int code, bool press, bool autoRepeat = false)
    {
        QVERIFY(pad->isMappedKey(code));
        pad->handleMappedKey(code, press, autoRepeat);
    }

    // Everything the phone received before a marker key sent now; a frame that a timer sent
    // after the marker is kept for the next call.
    QStringList framesSoFar()
    {
        touch->sendTouchAction(0, -1, -1, 99, QString());
        const QString marker = QStringLiteral(
            "80 01 08 00 10 ff ff ff ff ff ff ff ff ff 01 18 ff ff ff ff ff ff ff ff ff 01 20 63");
        if (!QTest::qWaitFor([&] { return phone->frames().contains(marker); }, kWaitMs))
            return {QStringLiteral("no marker")};
        const QStringList frames = carried + phone->frames();
        phone->clear();
        const int at = int(frames.indexOf(marker));
        carried = frames.mid(at + 1);
        return frames.mid(0, at);
    }
    QStringList carried;

private slots:
    void initTestCase()
    {
        vxtest::dropPlatformHints();
        video = new VideoService;
        dispatch = std::make_unique<DispatchService>();
        dispatch->setVideoService(video);
    }

    void cleanupTestCase()
    {
        dispatch.reset();
        video->release();
        video->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        vxtest::keepPlatformHints();
    }

    void init()
    {
        // The ADB road: the picture is not turned and no touch size message goes out.
        gIsEmulator = true;
        phone = std::make_unique<vxtest::FramePeer>();
        touch = std::make_unique<TouchService>();
        touch->setMonitorGeometry(QRect(0, 0, 1080, 2340));
        touch->setTouchSize(1080, 2340);
        touch->init(QHostAddress::LocalHost, phone->port());
        QVERIFY(phone->accept());
        QVERIFY(touch->touchSocket()->getSocket()->waitForConnected(kWaitMs));
        pad = std::make_unique<GamePad>();
        pad->setSessionServices(touch.get(), nullptr);
        files = std::make_unique<QSignalSpy>(pad.get(), &GamePad::emitSendGamepadFile);
        // A command channel that takes every file, and a phone that holds no module yet.
        connect(pad.get(), &GamePad::emitSendGamepadFile, pad.get(),
            [this] { pad->gamepadFileSent(CmdProtocol::GAMEPAD_FILE_SENT); });
        pad->loadGamepadFile(QSharedPointer<QByteArray>::create());
    }

    void cleanup()
    {
        carried.clear();
        files.reset();
        pad.reset();
        touch.reset();
        phone.reset();
        gIsEmulator = false;
    }

    void startsWithTheDefaultModule()
    {
        QCOMPARE(pad->windowTitle(), QStringLiteral("Gamepad: Default (Beta Version)"));
        QCOMPARE(pad->currentIndex(), -1);
        QVERIFY(!pad->isModified());
        for (const char* name : {"saveBtn", "loadBtn", "delBtn"})
            QVERIFY(!button(name)->isEnabled());
        QCOMPARE(button("upBtn")->text(), QStringLiteral("E"));
        QCOMPARE(button("downBtn")->text(), QStringLiteral("D"));
        QCOMPARE(button("leftBtn")->text(), QStringLiteral("S"));
        QCOMPARE(button("rightBtn")->text(), QStringLiteral("F"));
        QCOMPARE(child<QSlider>(pad.get(), "radiusHSlider")->value(), 40);
        QCOMPARE(child<QSpinBox>(pad.get(), "firstMoveSpinBox")->value(), 40);
        QVERIFY(button("centerBtn")->isChecked());
        QVERIFY(!child<QCheckBox>(pad.get(), "wheelCbx")->isChecked());
        // The first still places the centre at a quarter across and three quarters down.
        QCOMPARE(pad->centerPoint(), QPoint(-1, -1));
        giveStill();
        QCOMPARE(pad->centerPoint(), QPoint(270, 1755));
        QCOMPARE(label()->size(), QSize(1080, 2340));
        QCOMPARE(pad->still().size(), QSize(1080, 2340));
    }

    void aTurnedStillMovesThePoints()
    {
        giveStill();
        child<QCheckBox>(pad.get(), "wheelCbx")->setChecked(true);
        drag(label(), QPoint(1079, 100));
        QCOMPARE(pad->centerPoint(), QPoint(1079, 100));
        DialogAnswerer answerer;
        answerer.then(typeKey(Qt::Key_Q));
        clickKeyButton(0);
        drag(label(), QPoint(1079, 2339));
        QCOMPARE(table()->location(0), QPoint(1079, 2339));

        giveStill(2340, 1080);
        QCOMPARE(pad->centerPoint(), QPoint(2337, 46));
        QCOMPARE(table()->location(0), QPoint(2337, 1079));
    }

    // Another consumer's request can hand the frame over on its own thread: the widgets take it
    // on the GUI thread (a pixmap touched elsewhere would warn and fail the run).
    void aStillFromAnotherThreadReachesTheGuiThread()
    {
        pad->setSessionServices(touch.get(), dispatch.get());
        pad->requestFrame(); // no video: the request stays open
        std::thread worker(
            [this] { dispatch->updateRawImageSlot(rawFrame(720, 1280), 720, 1280); });
        worker.join();
        QVERIFY(pad->still().isNull());
        QVERIFY(!pad->wantsFrame());
        QTRY_COMPARE(pad->still().size(), QSize(720, 1280));
        QCOMPARE(label()->size(), QSize(720, 1280));
        QCOMPARE(pad->centerPoint(), QPoint(180, 960));
    }

    void frameCopiesFollowTheActiveWindow()
    {
        pad->setSessionServices(touch.get(), dispatch.get());
        vxtest::MessageWatch watch;
        QEvent activate(QEvent::WindowActivate);
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(pad.get(), &deactivate);
        QVERIFY(!watch.seen(QStringLiteral("disable Copy")));
        QCoreApplication::sendEvent(pad.get(), &activate);
        QCoreApplication::sendEvent(pad.get(), &activate);
        QCOMPARE(watch.messages().count(QStringLiteral("enable Copy")), 1);
        QCoreApplication::sendEvent(pad.get(), &deactivate);
        QCOMPARE(watch.messages().count(QStringLiteral("disable Copy")), 1);
        // Closed while active: the copy it switched on goes off with it.
        QCoreApplication::sendEvent(pad.get(), &activate);
        pad.reset();
        QCOMPARE(watch.messages().count(QStringLiteral("disable Copy")), 2);
    }

    void saveAsksTheNameOfANewModule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty") << QString() << QStringLiteral("You did not enter module name\n");
        QTest::newRow("32 bytes") << QString(32, QLatin1Char('n'))
                                  << QStringLiteral("Moudle Name cannot exceed 32bytes\n");
        QTest::newRow("16 two-byte letters")
            << QString(16, QChar(0xe9)) << QStringLiteral("Moudle Name cannot exceed 32bytes\n");
        QTest::newRow("31 bytes") << QString(31, QLatin1Char('n')) << QString();
    }

    void saveAsksTheNameOfANewModule()
    {
        QFETCH(QString, name);
        QFETCH(QString, warning);
        giveStill();
        DialogAnswerer answerer(DialogAnswerer::press(QMessageBox::Ok));
        answerer.then(enterName(name));
        pad->saveBtnSlot();
        if (!warning.isEmpty()) {
            QCOMPARE(answerer.seen().size(), 2);
            QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Save Module Warning"));
            QCOMPARE(answerer.seen().at(1).text, warning);
            QCOMPARE(pad->moduleCount(), 0);
            QCOMPARE(pad->currentIndex(), -1);
            QVERIFY(files->isEmpty());
            return;
        }
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Gamepad Save Module"));
        QCOMPARE(moduleNames(*pad), QStringList {name});
        QCOMPARE(pad->windowTitle(), QStringLiteral("Gamepad: %1 (Beta Version)").arg(name));
        QCOMPARE(files->size(), 1);
        const auto blob = files->first().first().value<QSharedPointer<QByteArray>>();
        QCOMPARE(*blob, pad->moduleRecord(0));
        QCOMPARE(blob->at(192 + 31), '\0');
    }

    void cancellingTheNameSavesNothing()
    {
        DialogAnswerer answerer; // rejects
        pad->saveBtnSlot();
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(pad->moduleCount(), 0);
        QVERIFY(files->isEmpty());
    }

    void resavingMovesTheModuleToTheEnd()
    {
        giveStill();
        DialogAnswerer answerer;
        for (const char* name : {"M1", "M2", "M3"}) {
            answerer.then(enterName(QLatin1String(name)));
            pad->newBtnSlot();
            pad->saveBtnSlot();
        }
        QCOMPARE(moduleNames(*pad), QStringList({"M1", "M2", "M3"}));
        answerer.then(chooseRows({0}));
        pad->loadBtnSlot();
        QCOMPARE(pad->currentIndex(), 0);
        QCOMPARE(pad->windowTitle(), QStringLiteral("Gamepad: M1 (Beta Version)"));
        QVERIFY(!button("saveBtn")->isEnabled());
        child<QSlider>(pad.get(), "radiusHSlider")->setValue(77);
        QVERIFY(button("saveBtn")->isEnabled());
        files->clear();
        pad->saveBtnSlot();
        QCOMPARE(moduleNames(*pad), QStringList({"M2", "M3", "M1"}));
        QCOMPARE(pad->currentIndex(), 2);
        QCOMPARE(files->size(), 1);
        const auto blob = files->first().first().value<QSharedPointer<QByteArray>>();
        QCOMPARE(blob->size(), 3 * 260);
        QCOMPARE(blob->mid(520), pad->moduleRecord(2));
        QCOMPARE(quint8(blob->at(520 + 18)), quint8(77));
    }

    void deleteKeepsPointingAtTheSameModule()
    {
        giveStill();
        DialogAnswerer answerer;
        for (const char* name : {"M1", "M2", "M3"}) {
            answerer.then(enterName(QLatin1String(name)));
            pad->newBtnSlot();
            pad->saveBtnSlot();
        }
        files->clear();
        answerer.then(chooseRows({0}));
        pad->delBtnSlot();
        QCOMPARE(moduleNames(*pad), QStringList({"M2", "M3"}));
        QCOMPARE(pad->currentIndex(), 1);
        // The shortened set goes to the phone at once.
        QCOMPARE(files->size(), 1);
        QCOMPARE(*files->first().first().value<QSharedPointer<QByteArray>>(),
            pad->moduleRecord(0) + pad->moduleRecord(1));
        // A later save rewrites M3.
        pad->saveBtnSlot();
        QCOMPARE(moduleNames(*pad), QStringList({"M2", "M3"}));

        // Deleting the current module returns to the default one; deleting all disables Load
        // and Delete, and sends an empty set.
        files->clear();
        answerer.then(chooseRows({0, 1}));
        pad->delBtnSlot();
        QCOMPARE(pad->moduleCount(), 0);
        QCOMPARE(pad->currentIndex(), -1);
        QCOMPARE(pad->windowTitle(), QStringLiteral("Gamepad: Default (Beta Version)"));
        QVERIFY(!button("loadBtn")->isEnabled());
        QVERIFY(!button("delBtn")->isEnabled());
        QCOMPARE(files->size(), 1);
        QVERIFY(files->first().first().value<QSharedPointer<QByteArray>>()->isEmpty());
        files->clear();
        answerer.then(enterName(QStringLiteral("M4")));
        pad->saveBtnSlot();
        QCOMPARE(files->first().first().value<QSharedPointer<QByteArray>>()->size(), 260);
    }

    void loadingNothingChangesNothing()
    {
        DialogAnswerer answerer;
        answerer.then(enterName(QStringLiteral("M1")));
        pad->saveBtnSlot();
        pad->newBtnSlot();
        answerer.then([](QWidget* w) {
            w->findChild<QListWidget*>(QStringLiteral("listWidget"))->setCurrentRow(-1);
            static_cast<QDialog*>(w)->accept();
        });
        pad->loadBtnSlot();
        QCOMPARE(pad->currentIndex(), -1);
    }

    void aSecondFileReplacesTheList()
    {
        giveStill();
        DialogAnswerer answerer;
        answerer.then(enterName(QStringLiteral("M1")));
        pad->saveBtnSlot();
        answerer.then(enterName(QStringLiteral("M2")));
        pad->newBtnSlot();
        pad->saveBtnSlot();
        const QByteArray m1 = pad->moduleRecord(0);
        const QByteArray m2 = pad->moduleRecord(1);
        const QByteArray file = m2 + m1 + m2;
        pad->loadGamepadFile(QSharedPointer<QByteArray>::create(file));
        pad->loadGamepadFile(QSharedPointer<QByteArray>::create(file));
        QCOMPARE(moduleNames(*pad), QStringList({"M2", "M1", "M2"}));
        // The module being edited is found again by its name, and a re-save replaces it.
        QCOMPARE(pad->currentIndex(), 0);
        QVERIFY(!pad->isModified());
        child<QSlider>(pad.get(), "radiusHSlider")->setValue(12);
        files->clear();
        pad->saveBtnSlot();
        QCOMPARE(answerer.seen().size(), 2);
        QCOMPARE(moduleNames(*pad), QStringList({"M1", "M2", "M2"}));
        QCOMPARE(pad->currentIndex(), 2);
        QCOMPARE(files->size(), 1);
    }

    // A point saved and loaded again on the same still stays on its pixel, Load after Save.
    void aPointKeepsItsPixelThroughLoadAndSave()
    {
        giveStill();
        DialogAnswerer answerer;
        child<QCheckBox>(pad.get(), "wheelCbx")->setChecked(true);
        drag(label(), QPoint(319, 2339));
        answerer.then(typeKey(Qt::Key_Q));
        clickKeyButton(0);
        drag(label(), QPoint(319, 1171));
        answerer.then(enterName(QStringLiteral("Creep")));
        pad->saveBtnSlot();
        for (int round = 0; round < 3; ++round) {
            pad->newBtnSlot();
            answerer.then(chooseRows({0}));
            pad->loadBtnSlot();
            QCOMPARE(pad->centerPoint(), QPoint(319, 2339));
            QCOMPARE(table()->location(0), QPoint(319, 1171));
            // Changed and changed back: saved again as it stands.
            child<QSlider>(pad.get(), "radiusHSlider")->setValue(41);
            child<QSlider>(pad.get(), "radiusHSlider")->setValue(40);
            pad->saveBtnSlot();
        }
        QCOMPARE(pad->moduleCount(), 1);
    }

    void appliedModuleComesBackOnTheEditor()
    {
        giveStill();
        DialogAnswerer answerer;
        makeModule(QStringLiteral("Racer"), answerer);
        pad->newBtnSlot();
        QCOMPARE(table()->key(0), -1);
        answerer.then(chooseRows({0}));
        pad->loadBtnSlot();
        QVERIFY(child<QCheckBox>(pad.get(), "wheelCbx")->isChecked());
        QCOMPARE(table()->key(0), int(Qt::Key_Q));
        QCOMPARE(table()->location(0), QPoint(540, 1170));
        QCOMPARE(table()->location(1), QPoint(-1, -1));
        QCOMPARE(pad->centerPoint(), QPoint(270, 1755));
        QVERIFY(!pad->isModified());
        // Out-of-range values are held at the controls' ends.
        QByteArray record = pad->moduleRecord(0);
        record.replace(18, 4, QByteArray::fromHex("ffff6400"));
        pad->applyModule(GamepadModule::fromRecord(record.constData()));
        QCOMPARE(child<QSpinBox>(pad.get(), "radiusSpinBox")->value(), 1);
        QCOMPARE(child<QSlider>(pad.get(), "firstMoveHSlider")->value(), 100);
    }

    void whichKeysAreMapped()
    {
        giveStill();
        DialogAnswerer answerer;
        makeModule(QStringLiteral("Racer"), answerer);
        QVERIFY(pad->isMappedKey(Qt::Key_Q));
        QVERIFY(pad->isMappedKey(Qt::Key_E));
        QVERIFY(!pad->isMappedKey(Qt::Key_A));
        child<QCheckBox>(pad.get(), "wheelCbx")->setChecked(false);
        QVERIFY(!pad->isMappedKey(Qt::Key_E));
        QVERIFY(pad->isMappedKey(Qt::Key_Q));
        // A key held by an Fn row and as a direction acts as the Fn key only.
        child<QCheckBox>(pad.get(), "wheelCbx")->setChecked(true);
        table()->setRow(1, Qt::Key_E, 540, 1170, true);
        table()->setImageSize(1080, 2340);
        pad->handleMappedKey(Qt::Key_E, true, false);
        pad->handleMappedKey(Qt::Key_E, false, false);
        QCOMPARE(framesSoFar(), QStringList({QLatin1String(kFnDownFirst), QLatin1String(kFnUp)}));
    }

    void directionKeysDriveTheJoystickInOrder()
    {
        giveStill();
        DialogAnswerer answerer;
        makeModule(QStringLiteral("Racer"), answerer);
        child<QSlider>(pad.get(), "firstMoveHSlider")->setValue(100);

        // Up, then Right within the first-move time, then the timer.
        key(Qt::Key_E, true);
        key(Qt::Key_F, true);
        QCOMPARE(framesSoFar(), QStringList({QLatin1String(kJoyDown), QLatin1String(kJoyUpRight)}));
        QStringList later;
        QVERIFY(QTest::qWaitFor(
            [&] {
                later += framesSoFar();
                return !later.isEmpty();
            },
            kWaitMs));
        QCOMPARE(later, QStringList({QLatin1String(kJoyUpRight)}));
        // Auto-repeats only keep the flags.
        key(Qt::Key_E, false, true);
        key(Qt::Key_E, true, true);
        // Releasing Up: right at the full offset; releasing Right: up at the centre.
        key(Qt::Key_E, false);
        key(Qt::Key_F, false);
        QCOMPARE(framesSoFar(), QStringList({QLatin1String(kJoyRight), QLatin1String(kJoyUp)}));

        // A first move of 0 follows the DOWN at the next pass of the event loop.
        child<QSlider>(pad.get(), "firstMoveHSlider")->setValue(0);
        key(Qt::Key_E, true);
        QTRY_COMPARE(phone->frames().size(), 2);
        key(Qt::Key_E, false);
        QCOMPARE(framesSoFar(),
            QStringList(
                {QLatin1String(kJoyDown), QLatin1String(kJoyUpward), QLatin1String(kJoyUp)}));
    }

    void fnKeysPressAndReleaseAtTheirPoints()
    {
        giveStill();
        DialogAnswerer answerer;
        makeModule(QStringLiteral("Racer"), answerer);
        child<QSlider>(pad.get(), "firstMoveHSlider")->setValue(100);
        // The joystick holds the first finger; Fn_0 is the second, and goes up alone.
        key(Qt::Key_E, true);
        key(Qt::Key_Q, true);
        key(Qt::Key_Q, false);
        key(Qt::Key_E, false);
        QCOMPARE(framesSoFar(),
            QStringList({QLatin1String(kJoyDown), QLatin1String(kFnDownSecond),
                QLatin1String("80 01 08 01 10 9c 04 18 92 09 20 01"), QLatin1String(kJoyUp)}));
    }

    void nothingIsSentWithoutAStillOrAPoint()
    {
        table()->setRow(0, Qt::Key_Q, 540, 1170, true);
        QVERIFY(pad->isMappedKey(Qt::Key_Q));
        pad->handleMappedKey(Qt::Key_Q, true, false);
        pad->handleMappedKey(Qt::Key_Q, false, false);
        giveStill();
        // A row holding a key but no point maps the key and touches nothing.
        table()->setRow(0, Qt::Key_Q, -1, -1, true);
        pad->handleMappedKey(Qt::Key_Q, true, false);
        pad->handleMappedKey(Qt::Key_Q, false, false);
        QCOMPARE(framesSoFar(), QStringList());
    }

    void playTellsTheMainWindow()
    {
        QSignalSpy startStop(pad.get(), &GamePad::emitGamePadStartStop);
        button("startBtn")->click();
        QCOMPARE(startStop.takeFirst().first().toBool(), true);
        QVERIFY(pad->isRunning());
        QCOMPARE(button("startBtn")->text(), QStringLiteral("Sto&p"));
        button("startBtn")->click();
        QCOMPARE(startStop.takeFirst().first().toBool(), false);
        QCOMPARE(button("startBtn")->text(), QStringLiteral("&Play"));
    }

    // A new still, the joystick drawn on it, a point dragged and the label painted: with Qt's
    // global thread pool held, each redraw still returns.
    void redrawsStayOffTheGlobalPool()
    {
        vxtest::PoolHold pool;
        QVERIFY(pool.returnsWhileHeld(
            [this] {
                giveStill();
                child<QCheckBox>(pad.get(), "wheelCbx")->setChecked(true);
                drag(label(), QPoint(540, 1170));
                label()->grab();
            },
            20000));
        QCOMPARE(pad->centerPoint(), QPoint(540, 1170));
    }
};

VX_TEST_MAIN(TestGamePad)
#include "tst_gamepad.moc"
