/*
 * Runs the gamepad editor against a simulated phone process over a local command channel and
 * compares the bytes the phone received with hand-written 260-byte records. The first two tests
 * share one phone, channel and editor and depend on running in order: one loads the phone's file,
 * the next saves a module on top of it. The table-driven test builds a new set of all three for
 * each row, plays the row's steps and then checks the files sent, the dialogs shown, the title,
 * the unsaved state and the module list. Answers to dialogs are queued before the step that opens
 * them, because the dialog runs inside that step.
 */
#include "DialogAnswerer.h"
#include "GoldenRecords.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "gamepad/GamePad.h"
#include "session/CmdService.h"

#include <QCheckBox>
#include <QJsonObject>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpSocket>
#include <memory>

// The module set between the editor and the simulated phone, over a real command channel: the
// phone's file comes in, a module made in the editor goes out, byte for byte; and the editor's
// flows, each a sequence of steps against the phone, with the files the phone received and what
// the window said.

using vxtest::DialogAnswerer;

namespace {

// Upper limit in milliseconds for one wait on the phone or the channel. A wait ends as soon as its
// condition holds, so a passing run does not spend this time.
constexpr int kWaitMs = 10000;

// Records derived from the hand-written ones by hand-written patches, and the other bytes a
// file may hold. A record's 32-byte name field is given without its zero padding.
const char kTail[] = "de ad be ef 01"; // too few bytes for a record
// Little-endian 16 bits: 0x004d is 77, the value the "edit" step sets. It is written at offset 18
// of a record.
const char kRadius77[] = "4d 00";
// Two little-endian floats, x then y, each a pixel position divided by the still's size. A point
// without a place counts as pixel -1 in both directions.
const char kNoPointOn1080x2340[] = "d6 b9 72 ba 01 0e e0 b9"; // -1/1080, -1/2340
const char kRacerName[] = "52 61 63 65 72";
const char kWheelOn[] = "01 00";
const char kLastPixel[] = "52 c3 7f 3f fe e3 7f 3f"; // 1079/1080, 2339/2340
// One whole 16-byte key row: x is 1079/1080, y is 1170/2340 = 0.5 (00 00 00 3f), and 0x51 is the
// letter Q.
const char kFn0QAtRightEdge[] = "52 c3 7f 3f 00 00 00 3f 01 00 00 00 51 00 00 00"; // 1079, 1170
// The trailing space matters: the text is repeated before it is parsed as hex, and the space keeps
// the repeated bytes apart.
const char kTwoByteLetter[] = "c3 a9 "; // e acute

// Takes the record by value, so the caller's copy stays as it was. As many bytes are replaced as
// are put in, so the record keeps its 260 bytes as long as offset plus size stays inside it.
QByteArray patched(QByteArray record, int offset, const QByteArray& bytes)
{
    record.replace(offset, bytes.size(), bytes);
    return record;
}

// The name field is bytes 192 to 223. The padding clears whatever is left of the old name, so
// "Racer" is written as 5 bytes and 27 zeros. The name must be at most 32 bytes; a longer one
// would run into the bytes after the field.
QByteArray named(const QByteArray& record, const QByteArray& name)
{
    return patched(record, 192, name + QByteArray(32 - name.size(), '\0'));
}

// The records a file spec names: space-separated names, each optionally repeated ("Racer*3").
QByteArray records(const QString& spec)
{
    const QByteArray racer = vxtest::fromHex(kRacer);
    const QByteArray duel = vxtest::fromHex(kDuel);
    const QByteArray radius77 = vxtest::fromHex(kRadius77);
    const QByteArray twoByte = QByteArray(kTwoByteLetter);
    // Key rows start at offset 32 and are 16 bytes each, with the point in the first 8. Row 0
    // keeps its point; rows 1 to 9, at offsets 48 to 176, get the -1 pixel point. The last of them
    // ends at 184, before the name at 192.
    QByteArray duelOnStill = patched(duel, 18, radius77);
    for (int row = 1; row < 10; ++row)
        duelOnStill = patched(duelOnStill, 32 + 16 * row, vxtest::fromHex(kNoPointOn1080x2340));
    // The whole table is built on each call, so a record added here can be used in any column of
    // the test table.
    const QHash<QString, QByteArray> known {
        {"Duel", duel},
        {"Racer", racer},
        {"Fresh", vxtest::fromHex(kFresh)},
        {"bad", patched(duel, 0, QByteArray(4, '\0'))},
        {"tail", vxtest::fromHex(kTail)},
        {"Racer77", patched(racer, 18, radius77)},
        {"Duel77", patched(duel, 18, radius77)},
        // Saved again on a still: rows without a point are stored as -1 over the still's size.
        {"Duel77s", duelOnStill},
        {"FreshRacer", named(vxtest::fromHex(kFresh), vxtest::fromHex(kRacerName))},
        // Points dragged past the far edges of a 1080 x 2340 still: on its last pixels.
        {"FreshCorner",
            patched(patched(vxtest::fromHex(kFresh), 8, vxtest::fromHex(kLastPixel)), 16,
                vxtest::fromHex(kWheelOn))},
        {"FreshFnEdge", patched(vxtest::fromHex(kFresh), 32, vxtest::fromHex(kFn0QAtRightEdge))},
        // 16 two-byte letters fill the name field without a zero byte.
        {"Long", named(racer, vxtest::fromHex(twoByte.repeated(16).constData()))},
        {"Long77",
            named(patched(racer, 18, radius77), vxtest::fromHex(twoByte.repeated(15).constData()))},
    };
    QByteArray bytes;
    // "Racer*3" splits into the name Racer and the count 3; without a star the count is 1. A count
    // that is no number reads as 0 and adds nothing.
    for (const QString& token : spec.split(' ', Qt::SkipEmptyParts)) {
        const QString name = token.section('*', 0, 0);
        const int count = token.contains('*') ? token.section('*', 1).toInt() : 1;
        // A misspelt name ends the whole run at once. Otherwise it would add no bytes, and a wrong
        // row could still match.
        if (!known.contains(name))
            qFatal("no record named %s", qPrintable(name));
        bytes += known.value(name).repeated(count);
    }
    return bytes;
}

// Gives one line per dialog. The editor's own dialogs are recorded by title alone, message boxes
// as "title: text", which is the form of the constants below.
QString said(const DialogAnswerer::Seen& seen)
{
    return seen.text.isEmpty() ? seen.title : seen.title + QStringLiteral(": ") + seen.text;
}

// These texts are compared in full, line breaks included, so a change of wording in the editor has
// to be made here too.
const QString kNameDialog = QStringLiteral("Gamepad Save Module");
const QString kLoadDialog = QStringLiteral("Gamepad Load Module");
const QString kDelDialog = QStringLiteral("Gamepad Delete Module");
const QString kNotArrived = QStringLiteral(
    "Save Module Warning: The phone's modules have not arrived yet\nThe module is not saved\n");
const QString kNotConnected
    = QStringLiteral("Save Module Warning: The phone is not connected\nThe module is not saved\n");
const QString kTooMany = QStringLiteral(
    "Save Module Warning: Too many modules to send to the phone\nThe module is not saved\n");
const QString kLoadAsk = QStringLiteral(
    "Load Module Warning: Your module is not saved yet\nClick Ok to Load module without saving");
const QString kNewAsk = QStringLiteral("New Module Warning: Your module is not saved yet\nClick Ok "
                                       "to create new one without saving");
const QString kCloseAsk
    = QStringLiteral("Save modules?: Your module is not saved yet\nClick Ok to save module");
const QString kBindFn0 = QStringLiteral("Fn_0: Please type [0-9] or [A-Z] to bind\n");
const QString kReplaceRacer
    = QStringLiteral("Save Module Warning: Module Racer already exists\nClick Ok to replace it");

// Brings a hand-written record into the form of the phone's reports, without spaces and in lower
// case, so that the two can be compared as strings.
QString compact(const char* hex)
{
    return QString::fromLatin1(vxtest::fromHex(hex).toHex());
}

// Gives a filter for waitFor that accepts events with this name. The lambda keeps only the
// pointer, so the text must outlive it; string literals do.
std::function<bool(const QJsonObject&)> named(const char* name)
{
    return
        [name](const QJsonObject& e) { return e.value("name").toString() == QLatin1String(name); };
}

// The position is in the target widget's own coordinates, which on the still are its pixels.
// sendEvent returns after the widget has handled the event, so a press, move and release take
// effect in the order they are sent. The buttons argument is the state after the event, hence none
// on a release.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. The members below carry the state
// from the first test to the second; the table test has its own local objects and touches none of
// them.
class TestGamePadPhone : public QObject
{
    Q_OBJECT

private:
    // Made in the first test and kept until cleanup. The editor and the channel are connected to
    // each other, and the channel talks to the phone, so they are taken down in the reverse order.
    std::unique_ptr<PeerProcess> phone;
    std::unique_ptr<CmdService> cmd;
    std::unique_ptr<GamePad> pad;

    // A cell holds a container whose layout has the real control as its first item, so the cell
    // widget itself cannot be clicked. Column 1 has the key button, column 0 the control that
    // switches the row on and off. The row must exist, since nothing here checks for null.
    QWidget* cellControl(int row, int column)
    {
        auto* table = pad->findChild<QTableWidget*>(QStringLiteral("fnkeyTabWidget"));
        return table->cellWidget(row, column)->layout()->itemAt(0)->widget();
    }

private slots:
    void initTestCase() { vxtest::dropPlatformHints(vxtest::kSizeHintsNote); }

    void cleanupTestCase()
    {
        // Editor first, then channel, then phone: nothing is left that could send into an object
        // already gone.
        pad.reset();
        cmd.reset();
        phone.reset();
        vxtest::keepPlatformHints();
    }

    // The phone holds Duel, a record without the magic, and Racer: only Duel is taken.
    void thePhonesFileStopsAtABadRecord()
    {
        QByteArray bad = vxtest::fromHex(kDuel);
        // One wrong byte in the magic is enough to make the record unreadable. The rest is still
        // Duel, so only the magic check can turn it down.
        bad[0] = 0;
        const QByteArray file = vxtest::fromHex(kDuel) + bad + vxtest::fromHex(kRacer);
        phone = std::make_unique<PeerProcess>(QStringLiteral("vxphone.py"),
            QStringList {"--bind", "127.0.0.1", "--no-video-events", "--gamepad-hex",
                QString::fromLatin1(file.toHex())});
        QVERIFY(phone->start());
        cmd = std::make_unique<CmdService>();
        pad = std::make_unique<GamePad>();
        // As the main window wires them.
        connect(pad.get(), &GamePad::emitSendGamepadFile, cmd.get(), &CmdService::sendGamepadFile);
        // The signals are connected before init opens the channel, so the phone's answer to the
        // handshake cannot arrive before the editor listens.
        connect(cmd.get(), &CmdService::emitGamePadFile, pad.get(), &GamePad::loadGamepadFile);
        connect(cmd.get(), &CmdService::emitGamepadFileSent, pad.get(), &GamePad::gamepadFileSent);
        // Has to be set before the file arrives. Qt Test also fails the test if the message never
        // comes, so this checks the warning as well as hiding it. The 260 bytes are the Racer
        // record behind the bad one.
        QTest::ignoreMessage(QtWarningMsg,
            "loadGamepadFile: record 1 has no module magic; it and the 260 bytes after it are "
            "kept as they came");
        cmd->init(QHostAddress::LocalHost, phone->ready().value("cmd_port").toInt());
        // An empty object means that no such event came in time.
        QVERIFY(!phone->waitFor("cmd", kWaitMs, named("PC_REQUEST_GAMEPAD_FILE")).isEmpty());
        QTRY_COMPARE(pad->moduleCount(), 1);
        QCOMPARE(vxtest::toHex(pad->moduleRecord(0)), vxtest::toHex(vxtest::fromHex(kDuel)));
        QVERIFY(pad->findChild<QWidget*>(QStringLiteral("loadBtn"))->isEnabled());
    }

    // Racer made by hand in the editor on a 1080 x 2340 still, saved: the phone receives its
    // whole set, Duel and then Racer, exactly as written out by hand, followed by the records
    // it held that could not be read, as they came.
    void aModuleSavedInTheEditorArrivesByteForByte()
    {
        // Fails here if the first test did not run or did not get as far as making the editor, for
        // example when this test is started alone.
        QVERIFY(pad);
        // The frame is larger than the picture in it: only 1080 x 2340 of the 2352 x 2352 pixels
        // are the still, and points are stored as ratios of that smaller size.
        QImage frame(2352, 2352, QImage::Format_RGBA8888);
        frame.fill(Qt::darkGray);
        pad->updateRawImage(frame, 1080, 2340);

        DialogAnswerer answerer;
        pad->findChild<QCheckBox*>(QStringLiteral("wheelCbx"))->setChecked(true);
        pad->findChild<QSpinBox*>(QStringLiteral("firstMoveSpinBox"))->setValue(30);
        // Fn_0: Q, placed by a drag on the still.
        answerer.then([](QWidget* box) { QTest::keyClick(box, Qt::Key_Q); });
        qobject_cast<QAbstractButton*>(cellControl(0, 1))->click();
        QWidget* still = pad->findChild<QScrollArea*>(QStringLiteral("scrollArea"))->widget();
        // Pixel 540 of 1080 and 1170 of 2340 are both 0.5, which a float holds exactly, so the
        // expected bytes do not depend on rounding.
        sendMouse(still, QEvent::MouseButtonPress, QPoint(540, 1170), Qt::LeftButton);
        sendMouse(still, QEvent::MouseMove, QPoint(540, 1170), Qt::LeftButton);
        sendMouse(still, QEvent::MouseButtonRelease, QPoint(540, 1170), Qt::NoButton);
        // Fn_1: W, never placed, then disabled.
        answerer.then([](QWidget* box) { QTest::keyClick(box, Qt::Key_W); });
        qobject_cast<QAbstractButton*>(cellControl(1, 1))->click();
        // The row is switched off after its key is set, so the record has to carry a row with a
        // key that is both unplaced and disabled.
        qobject_cast<QAbstractButton*>(cellControl(1, 0))->click();

        answerer.then([](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText("Racer");
            static_cast<QDialog*>(dialog)->accept();
        });
        // Moves past the events already received, so the wait below finds only a file sent by this
        // save.
        phone->setCursor(phone->events().size());
        pad->findChild<QAbstractButton*>(QStringLiteral("saveBtn"))->click();
        const QJsonObject sent = phone->waitFor("cmd", kWaitMs, named("PC_GAMEPAD_FILE"));
        QByteArray bad = vxtest::fromHex(kDuel);
        bad[0] = 0;
        // Two leading bytes, 81 11, and four records: 2 + 1040 = 1042. The unreadable record and
        // the Racer behind it are counted, though the editor lists neither.
        QCOMPARE(sent.value("len").toInt(), 2 + 4 * 260);
        QCOMPARE(sent.value("hex").toString(),
            QStringLiteral("8111") + compact(kDuel) + compact(kRacer)
                + QString::fromLatin1(bad.toHex()) + compact(kRacer));
    }

    // Each row: the file the phone answers the handshake with ("none": it does not answer), the
    // warnings that file earns, the steps, then every file the phone received (as record specs),
    // what the window said (title, and text when there is one), and the editor's state at the
    // end: the name in its title, whether changes are unsaved, and the module list.
    //
    // Steps: "still" (a 1080 x 2340 still), "edit" (radius 77), "touch" (a change undone),
    // "phone <spec>" (the phone sends its file again), "handed <spec>" (a file reaches the
    // editor directly), "drop" (the phone closes the command channel), "wheel" (the joystick
    // switched on), "bind <row> <key>" (the row's key button, the key typed), "drag <x> <y>"
    // (pressed on the still, dragged to x, y and released there); answers for the next dialog:
    // "ok", "cancel", "name <name>", "pick <row>"; the flows: "Save", "Load", "New", "Delete",
    // "Close" (the editor shown, then closed).
    void editorFlows_data()
    {
        QTest::addColumn<QString>("phoneFile");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("saidList");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QString>("listed");

        // This empty list stands for no warnings, files or dialogs. The string "none" in the first
        // column is something else: a phone that does not answer, while "" is a phone that answers
        // with an empty file.
        const QStringList none;
        const QString badRecordAt1 = QStringLiteral(
            "loadGamepadFile: record 1 has no module magic; it and the %1 bytes after it are "
            "kept as they came");

        // The phone's records that cannot be read are never erased.
        QTest::newRow("unread records go back after the listed ones")
            << "Duel bad Racer tail" << QStringList {badRecordAt1.arg(265)}
            << QStringList {"still", "edit", "name Fresh", "Save"}
            << QStringList {"Duel Fresh bad Racer tail"} << QStringList {kNameDialog} << "Fresh"
            << false << "Duel Fresh";
        // Two files are expected, one from the Delete and one from the Save, and both must end
        // with the kept block even when no readable module is left.
        QTest::newRow("a Delete keeps the unread records")
            << "Duel bad Racer" << QStringList {badRecordAt1.arg(260)}
            << QStringList {"still", "pick 0", "Delete", "edit", "name Fresh", "Save"}
            << QStringList {"bad Racer", "Fresh bad Racer"} << QStringList {kDelDialog, kNameDialog}
            << "Fresh" << false << "Fresh";
        QTest::newRow("trailing bytes go back too")
            << "Racer tail"
            << QStringList {"loadGamepadFile: 5 bytes at the end are no whole record, kept as "
                            "they came"}
            << QStringList {"still", "edit", "name Fresh", "Save"}
            << QStringList {"Racer Fresh tail"} << QStringList {kNameDialog} << "Fresh" << false
            << "Racer Fresh";

        // Until the phone's set has arrived a save would replace it.
        QTest::newRow("a save before the phone's file sends nothing")
            << "none" << none
            << QStringList {"still", "edit", "Save", "phone Racer", "name Fresh", "Save"}
            << QStringList {"Racer Fresh"} << QStringList {kNotArrived, kNameDialog} << "Fresh"
            << false << "Racer Fresh";
        // The new module must stay unsaved and under its default name while the list fills with
        // the phone's Duel.
        QTest::newRow("the file coming after a refused save keeps the new module")
            << "none" << none << QStringList {"still", "edit", "Save", "phone Duel"} << none
            << QStringList {kNotArrived} << "Default" << true << "Duel";
        QTest::newRow("an empty file counts as arrived")
            << "" << none << QStringList {"still", "edit", "name Fresh", "Save"}
            << QStringList {"Fresh"} << QStringList {kNameDialog} << "Fresh" << false << "Fresh";

        // A file that did not leave is no save.
        QTest::newRow("a channel gone down sends nothing")
            << "Racer" << none << QStringList {"still", "edit", "drop", "name Fresh", "Save"}
            << none << QStringList {kNameDialog, kNotConnected} << "Default" << true << "Racer";
        // 32263 records are 8388380 bytes; Fresh makes it 8388640 and the two leading bytes
        // 8388642, the number in the warning. "handed" gives the set straight to the editor,
        // without passing it through the channel.
        QTest::newRow("a set too large for one frame sends nothing")
            << "none" << QStringList {"sendGamepadFile: 8388642 bytes too large, not sent"}
            << QStringList {"handed Racer*32263", "still", "edit", "name Fresh", "Save"} << none
            << QStringList {kNameDialog, kTooMany} << "Default" << true << "Racer*32263";

        // Points keep their place through Load and Save.
        QTest::newRow("a module loaded before any still keeps its ratios")
            << "Racer" << none << QStringList {"pick 0", "Load", "edit", "Save"}
            << QStringList {"Racer77"} << QStringList {kLoadDialog} << "Racer" << false
            << "Racer77";
        // The ratios become pixels when the still arrives and ratios again on saving, and must
        // come out as the same bytes.
        QTest::newRow("a still between Load and Save gives the ratios their pixels")
            << "Racer" << none << QStringList {"pick 0", "Load", "still", "edit", "Save"}
            << QStringList {"Racer77"} << QStringList {kLoadDialog} << "Racer" << false
            << "Racer77";
        // Compare the next row: without a still the unplaced points keep the bytes they came with
        // (Duel77), with one they are rewritten as -1 over its size (Duel77s).
        QTest::newRow("without a still, points without a place keep their ratios too")
            << "Duel" << none << QStringList {"pick 0", "Load", "edit", "Save"}
            << QStringList {"Duel77"} << QStringList {kLoadDialog} << "Duel" << false << "Duel77";
        // Three saves must give the same bytes. A rounding error in the way from ratio to pixel
        // and back would move a point a little further each round.
        QTest::newRow("on a still, points stay on their pixels round after round")
            << "Duel" << none
            << QStringList {"still", "pick 0", "Load", "edit", "Save", "pick 0", "Load", "touch",
                   "Save", "pick 0", "Load", "touch", "Save"}
            << QStringList {"Duel77s", "Duel77s", "Duel77s"}
            << QStringList {kLoadDialog, kLoadDialog, kLoadDialog} << "Duel" << false << "Duel77s";

        // Unsaved changes are asked about, a new module's included.
        QTest::newRow("Load, New and closing ask about a new module")
            << "Racer" << none
            << QStringList {"still", "edit", "cancel", "Load", "cancel", "New", "cancel", "Close",
                   "ok", "name Fresh", "Close"}
            << QStringList {"Racer Fresh"}
            << QStringList {kLoadAsk, kNewAsk, kCloseAsk, kCloseAsk, kNameDialog} << "Fresh"
            << false << "Racer Fresh";
        QTest::newRow("Ok on the questions drops the changes")
            << "Racer" << none
            << QStringList {"still", "edit", "ok", "pick 0", "Load", "edit", "ok", "New"} << none
            << QStringList {kLoadAsk, kLoadDialog, kNewAsk} << "Default" << false << "Racer";
        // No name dialog is expected on closing, because a module that was loaded is saved under
        // the name it has.
        QTest::newRow("a loaded module's changes are asked about")
            << "Racer" << none
            << QStringList {"still", "pick 0", "Load", "edit", "cancel", "New", "cancel", "Load",
                   "ok", "Close"}
            << QStringList {"Racer77"} << QStringList {kLoadDialog, kNewAsk, kLoadAsk, kCloseAsk}
            << "Racer" << false << "Racer77";

        // The phone's file arriving during an edit.
        QTest::newRow("a file during an edit keeps the module and its changes")
            << "Racer Duel" << none
            << QStringList {"still", "pick 0", "Load", "edit", "phone Duel Racer", "Save"}
            << QStringList {"Duel Racer77"} << QStringList {kLoadDialog} << "Racer" << false
            << "Duel Racer77";
        // Nothing was edited, but the save asks for a name, as it does for a new module, and adds
        // Racer to the phone's new set.
        QTest::newRow("a module gone from the phone's file stays as a new one")
            << "Racer" << none
            << QStringList {"still", "pick 0", "Load", "phone Duel", "name Racer", "Save"}
            << QStringList {"Duel Racer"} << QStringList {kLoadDialog, kNameDialog} << "Racer"
            << false << "Duel Racer";

        // One name, one module.
        QTest::newRow("a taken name: Ok replaces the module")
            << "Racer Duel" << none << QStringList {"still", "edit", "name Racer", "ok", "Save"}
            << QStringList {"Duel FreshRacer"} << QStringList {kNameDialog, kReplaceRacer}
            << "Racer" << false << "Duel FreshRacer";
        QTest::newRow("a taken name: Cancel keeps editing")
            << "Racer Duel" << none << QStringList {"still", "edit", "name Racer", "cancel", "Save"}
            << none << QStringList {kNameDialog, kReplaceRacer} << "Default" << true
            << "Racer Duel";

        // The name comes with 16 letters of 2 bytes, all 32 bytes of the field. It is saved with
        // 15 letters, 30 bytes and two zeros; a cut after 31 bytes would leave half a letter.
        QTest::newRow("a long name from the phone is cut between letters")
            << "Long" << none << QStringList {"still", "pick 0", "Load", "edit", "Save"}
            << QStringList {"Long77"} << QStringList {kLoadDialog} << QString(15, QChar(0xe9))
            << false << "Long77";

        // A Delete reaches the phone at once, or deletes nothing.
        QTest::newRow("Delete sends the shortened set at once")
            << "Racer Duel" << none << QStringList {"still", "pick 0", "Delete"}
            << QStringList {"Duel"} << QStringList {kDelDialog} << "Default" << false << "Duel";
        // The list and the loaded module change only if the file has left, so after the failed
        // Delete the title, the list and the unsaved state are as before.
        QTest::newRow("a Delete that cannot leave keeps every module and the loaded one")
            << "Racer Duel" << none
            << QStringList {"still", "pick 0", "Load", "drop", "pick 0", "Delete"} << none
            << QStringList {kLoadDialog, kDelDialog, kNotConnected} << "Racer" << false
            << "Racer Duel";

        // The phone's newer copy of a module without unsaved changes replaces the editor's.
        QTest::newRow("a file with a newer copy of the unchanged module shows it")
            << "Racer Duel" << none
            << QStringList {"still", "pick 0", "Load", "phone Racer77 Duel", "touch", "Save"}
            << QStringList {"Duel Racer77"} << QStringList {kLoadDialog} << "Racer" << false
            << "Duel Racer77";

        // A drag past the far edges of the still places the point on its last pixel.
        QTest::newRow("a centre dragged past the corner stays on the still")
            << "" << none
            << QStringList {"still", "edit", "wheel", "drag 1500 2600", "name Fresh", "Save"}
            << QStringList {"FreshCorner"} << QStringList {kNameDialog} << "Fresh" << false
            << "FreshCorner";
        // Only x is past the edge: it is held at 1079, while y stays at 1170 and is stored as 0.5.
        QTest::newRow("an Fn point dragged past the edge stays on the still")
            << "" << none
            << QStringList {"still", "edit", "bind 0 Q", "drag 1500 1170", "name Fresh", "Save"}
            << QStringList {"FreshFnEdge"} << QStringList {kBindFn0, kNameDialog} << "Fresh"
            << false << "FreshFnEdge";
    }

    // Plays one row. The local phone, channel and editor hide nothing left over from another row,
    // and the checks at the end look at everything since the start, not only at the last step.
    void editorFlows()
    {
        QFETCH(QString, phoneFile);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, saidList);
        QFETCH(QString, title);
        QFETCH(bool, modified);
        QFETCH(QString, listed);

        QStringList args {"--bind", "127.0.0.1", "--no-video-events"};
        if (phoneFile == QLatin1String("none"))
            args << "--no-gamepad-reply";
        else
            args << "--gamepad-hex" << QString::fromLatin1(records(phoneFile).toHex());
        PeerProcess phone(QStringLiteral("vxphone.py"), args);
        QVERIFY(phone.start());
        CmdService channel;
        GamePad editor;
        connect(&editor, &GamePad::emitSendGamepadFile, &channel, &CmdService::sendGamepadFile);
        connect(&channel, &CmdService::emitGamePadFile, &editor, &GamePad::loadGamepadFile);
        connect(&channel, &CmdService::emitGamepadFileSent, &editor, &GamePad::gamepadFileSent);
        // Connected after the editor's own slot, and slots run in the order of connection. When
        // the count goes up, the editor has already taken the file.
        QSignalSpy arrivals(&channel, &CmdService::emitGamePadFile);
        for (const QString& warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

        channel.init(QHostAddress::LocalHost, phone.ready().value("cmd_port").toInt());
        QVERIFY(!phone.waitFor("cmd", kWaitMs, named("PC_REQUEST_GAMEPAD_FILE")).isEmpty());
        // A phone that does not answer sends no file to wait for; the request seen above is then
        // the only sign that the channel is up.
        if (phoneFile != QLatin1String("none"))
            QTRY_COMPARE_WITH_TIMEOUT(arrivals.count(), 1, kWaitMs);

        DialogAnswerer answerer;
        for (const QString& step : steps) {
            const QString verb = step.section(' ', 0, 0);
            const QString arg = step.section(' ', 1);
            if (verb == "still") {
                QImage frame(2352, 2352, QImage::Format_RGBA8888);
                frame.fill(Qt::darkGray);
                editor.updateRawImage(frame, 1080, 2340);
            } else if (verb == "edit") {
                editor.findChild<QSpinBox*>(QStringLiteral("radiusSpinBox"))->setValue(77);
            } else if (verb == "touch") {
                // Two toggles put the box back where it was, but the editor still counts the
                // module as changed, so the Save after it sends a file.
                auto* wheel = editor.findChild<QCheckBox*>(QStringLiteral("wheelCbx"));
                wheel->toggle();
                wheel->toggle();
            } else if (verb == "phone") {
                // The count is read before the phone is told to send, so the wait below cannot
                // miss a quick arrival.
                const int before = arrivals.count();
                phone.send(
                    {{"cmd", "send_gamepad"}, {"hex", QString::fromLatin1(records(arg).toHex())}});
                QTRY_COMPARE_WITH_TIMEOUT(arrivals.count(), before + 1, kWaitMs);
            } else if (verb == "handed") {
                editor.loadGamepadFile(QSharedPointer<QByteArray>::create(records(arg)));
            } else if (verb == "drop") {
                phone.send({{"cmd", "close"}, {"channel", "cmd"}});
                // Waits until the editor's end has noticed the closing. A Save before that would
                // still find a connected socket.
                QTRY_COMPARE_WITH_TIMEOUT(channel.findChild<QTcpSocket*>()->state(),
                    QAbstractSocket::UnconnectedState, kWaitMs);
            } else if (verb == "wheel") {
                editor.findChild<QCheckBox*>(QStringLiteral("wheelCbx"))->setChecked(true);
            } else if (verb == "bind") {
                const int row = arg.section(' ', 0, 0).toInt();
                const QChar key = arg.section(' ', 1).at(0);
                // The key is captured by value, since the answer runs later, when the click below
                // opens the box.
                answerer.then([key](QWidget* box) { QTest::keyClick(box, key.toLatin1()); });
                auto* table = editor.findChild<QTableWidget*>(QStringLiteral("fnkeyTabWidget"));
                qobject_cast<QAbstractButton*>(
                    table->cellWidget(row, 1)->layout()->itemAt(0)->widget())
                    ->click();
            } else if (verb == "drag") {
                const QPoint to(arg.section(' ', 0, 0).toInt(), arg.section(' ', 1).toInt());
                QWidget* still
                    = editor.findChild<QScrollArea*>(QStringLiteral("scrollArea"))->widget();
                // The press is always in the middle of the 1080 x 2340 still, so the step moves a
                // point that lies there: the centre after "wheel", the Fn point after "bind".
                sendMouse(still, QEvent::MouseButtonPress, QPoint(540, 1170), Qt::LeftButton);
                sendMouse(still, QEvent::MouseMove, to, Qt::LeftButton);
                sendMouse(still, QEvent::MouseButtonRelease, to, Qt::NoButton);
            } else if (verb == "ok" || verb == "cancel") {
                // Only queues the answer. Several answers in a row are used up in order, as in
                // "ok", "pick 0", "Load", where the question comes before the list.
                answerer.then(
                    DialogAnswerer::press(verb == "ok" ? QMessageBox::Ok : QMessageBox::Cancel));
            } else if (verb == "name") {
                answerer.then([arg](QWidget* dialog) {
                    dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(arg);
                    static_cast<QDialog*>(dialog)->accept();
                });
            } else if (verb == "pick") {
                const int row = arg.toInt();
                answerer.then([row](QWidget* dialog) {
                    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("listWidget"));
                    // In a list that takes a single row the current row is the choice. In other
                    // modes the row has to be marked as selected itself.
                    if (list->selectionMode() == QAbstractItemView::SingleSelection)
                        list->setCurrentRow(row);
                    else
                        list->item(row)->setSelected(true);
                    static_cast<QDialog*>(dialog)->accept();
                });
            } else if (verb == "Save") {
                // The flows call the slots directly, so a step does not depend on whether its
                // button is enabled.
                editor.saveBtnSlot();
            } else if (verb == "Load") {
                editor.loadBtnSlot();
            } else if (verb == "New") {
                editor.newBtnSlot();
            } else if (verb == "Delete") {
                editor.delBtnSlot();
            } else if (verb == "Close") {
                // Shown first so that the check for a hidden window means something. It must be
                // closed whatever the answer to the question was.
                editor.show();
                editor.close();
                QVERIFY(!editor.isVisible());
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        // An answer left over means that a dialog the row counted on never opened.
        QCOMPARE(answerer.pending(), 0);

        // Everything the phone received: a marker after the last step, when the channel is up.
        if (channel.findChild<QTcpSocket*>()->state() == QAbstractSocket::ConnectedState) {
            channel.sendFeature(QStringLiteral("flow_end"), 1);
            QVERIFY(!phone
                         .waitFor("cmd", kWaitMs,
                             [](const QJsonObject& e) {
                                 return e.value("fields").toObject().value("key").toString()
                                     == QLatin1String("flow_end");
                             })
                         .isEmpty());
        }
        QStringList received;
        for (const QJsonObject& e : phone.eventsNamed("cmd")) {
            if (e.value("name").toString() == QLatin1String("PC_GAMEPAD_FILE"))
                received << e.value("hex").toString();
        }
        QStringList expected;
        // 81 11 are the two bytes in front of the records in each file command, as in the length
        // check of the second test.
        for (const QString& spec : sent)
            expected << QStringLiteral("8111") + QString::fromLatin1(records(spec).toHex());
        QCOMPARE(received, expected);

        QStringList shown;
        for (const DialogAnswerer::Seen& seen : answerer.seen())
            shown << said(seen);
        QCOMPARE(shown, saidList);
        QCOMPARE(editor.windowTitle(), QStringLiteral("Gamepad: %1 (Beta Version)").arg(title));
        QCOMPARE(editor.isModified(), modified);
        // The Save button must follow the unsaved state in both directions.
        QCOMPARE(editor.findChild<QWidget*>(QStringLiteral("saveBtn"))->isEnabled(), modified);
        QByteArray list;
        for (int i = 0; i < editor.moduleCount(); ++i)
            list += editor.moduleRecord(i);
        // A listed set can be over 8 million bytes long, so a failure reports the number of
        // modules and not the bytes.
        QVERIFY2(list == records(listed),
            qPrintable(QStringLiteral("%1 modules listed").arg(editor.moduleCount())));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class, for the test to link.
VX_TEST_MAIN(TestGamePadPhone)
#include "tst_gamepad_phone.moc"
