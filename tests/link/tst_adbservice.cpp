// The adb client's reading of the server's replies and of the phone's answers, and the bytes of
// a host request, without an adb server (the namespace has none: requests that try one are
// refused at once).
#include "DialogAnswerer.h"
#include "VxTest.h"
#include "core/Settings.h"
#include "link/AdbService.h"
#include "link/BoardProtocol.h"
#include "link/TransportSocket.h"
#include "main/UserPrompts.h"
#include "tst_adbsupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

using adbtest::LogFilter;
using vxtest::DialogAnswerer;

namespace {

// The offscreen platform says so, now and then, for a dialog it shows.
const QString kOffscreenHint = QStringLiteral("^This plugin does not support propagateSizeHints");

using StatusList = QList<QPair<int, QString>>;

// Flattens the recorded updateStatus emissions into (state, text) pairs in the order they came, so
// a test can compare the whole sequence at once. It reads arguments 0 and 1, so the spy has to
// watch a signal with at least two.
StatusList statuses(const QSignalSpy& spy)
{
    StatusList out;
    for (const QList<QVariant>& args : spy)
        out.append({args.at(0).toInt(), args.at(1).toString()});
    return out;
}

// Answers whether the state was emitted at any point, ignoring its text, its position and whatever
// else was recorded. Tests use it where other states may legitimately appear; an empty spy gives
// false.
bool hasState(const QSignalSpy& spy, int state)
{
    for (const QList<QVariant>& args : spy) {
        if (args.at(0).toInt() == state)
            return true;
    }
    return false;
}

// Writes the list as "serial/model" joined by commas, in list order, so a wrong order fails too. A
// device without a model keeps its slash ("R58M/"), and an empty list gives an empty string.
QString entriesText(const QList<AdbDeviceEntry>& list)
{
    QStringList out;
    for (const AdbDeviceEntry& e : list)
        out.append(e.serial + '/' + e.model);
    return out.join(QLatin1Char(','));
}

// Builds the expected value to hold against statuses(). A count of 0 gives an empty list, which is
// how a data row says that no status may be emitted.
StatusList repeated(int count, int state, const QString& text)
{
    StatusList out;
    for (int i = 0; i < count; ++i)
        out.append({state, text});
    return out;
}

// QHash hands out its keys in no fixed order, so they are sorted before being compared with a
// literal list.
QStringList sortedKeys(const QHash<QString, int>& hash)
{
    QStringList keys = hash.keys();
    keys.sort();
    return keys;
}

// Chooses `serial` as the service's device (a one-device list is taken without asking).
void chooseDevice(AdbService& adb, const QString& serial)
{
    // This relies on a service that has no serial yet: a different earlier serial would make the
    // same call reset instead, as the "one, another" row of previousDevice shows. The return value
    // is not needed here.
    adb.checkPreviousDevice({{serial, QStringLiteral("M")}});
}

} // namespace

// Qt Test runs each slot that has a matching _data slot once per row. The tests that need a
// service build a new one each time, so ports, serial, forward set and failure count never carry
// over between rows. Most drive the service by handing it reply text directly and watch its
// signals and log lines.
class TestAdbService : public QObject
{
    Q_OBJECT

private slots:
    void requestOnTheWire_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("hex");
        // A request is its length as four lower-case hex digits, then the text: "host:version" has
        // 12 characters, so "000c" (30 30 30 63) goes first.
        QTest::newRow("version") << "host:version"
                                 << "30 30 30 63 68 6f 73 74 3a 76 65 72 73 69 6f 6e";
        // 44 characters here, announced as "002c"; this shows that the length is hexadecimal and
        // padded to four digits.
        QTest::newRow("forward")
            << "host-serial:R58M:forward:tcp:10240;tcp:10240"
            << "30 30 32 63 68 6f 73 74 2d 73 65 72 69 61 6c 3a 52 35 38 4d 3a "
               "66 6f 72 77 61 72 64 3a 74 63 70 3a 31 30 32 34 30 3b 74 63 70 "
               "3a 31 30 32 34 30";
        // An empty request still sends its length field, "0000", and nothing after it.
        QTest::newRow("empty") << ""
                               << "30 30 30 30";
    }
    void requestOnTheWire()
    {
        QFETCH(QString, request);
        QFETCH(QString, hex);
        // A loopback server takes the part of the adb server, and peer is its end of the
        // connection, where the written bytes come out.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(server.waitForNewConnection(5000));
        // The pending socket is a child of the server. The pointer is declared after the server
        // and so is destroyed first, which detaches the socket from its parent and keeps it from
        // being deleted twice.
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        QVERIFY(client.waitForConnected(5000));

        // An ignored message that never arrives fails the test in Qt Test, so these calls, here
        // and below, are expectations on the log as well as silencers. They have to be set up
        // before the call that logs.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^send length "));
        Adb::writeRequest(&client, request);
        const QByteArray expected = vxtest::fromHex(hex.toLatin1().constData());
        QByteArray got;
        // TCP may deliver the bytes in pieces, so each poll appends to what has already come. The
        // macro may evaluate the expression again after it succeeds; that is harmless because got
        // only grows.
        QTRY_VERIFY((got += peer->readAll()).size() >= expected.size());
        QCOMPARE(vxtest::toHex(got), vxtest::toHex(expected));
    }

    // 70000 characters are announced as ffff and cut at 65535.
    void overlongRequestIsCut()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(server.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        QVERIFY(client.waitForConnected(5000));

        // Four hex digits can announce at most ffff, which is 65535, so the length in the header
        // and the number of characters sent must be limited together or the receiver would lose
        // its place in the stream.
        QTest::ignoreMessage(QtDebugMsg, "send length ffff");
        Adb::writeRequest(&client, QString(70000, QLatin1Char('a')));
        QByteArray got;
        // 4 header bytes and 65535 text bytes make 65539, which usually arrive in many chunks.
        QTRY_VERIFY((got += peer->readAll()).size() >= 4 + 65535);
        QCOMPARE(got.size(), 4 + 65535);
        QCOMPARE(vxtest::toHex(got.left(4)), QStringLiteral("66 66 66 66"));
        QCOMPARE(got.mid(4), QByteArray(65535, 'a'));
    }

    void forwardListSetsPorts_data()
    {
        // The ports column holds the command, touch and video port in that order. They are
        // consecutive and start one above the highest local port in the list, but never below
        // 10240. The serials column is what the parse must return as keys.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("ports");
        QTest::addColumn<QStringList>("serials");
        QTest::newRow("empty") << "" << QList<int> {10240, 10241, 10242} << QStringList();
        // Local ports 10300 and 10250 give 10301 as the first port. The phone-side 13240 is larger
        // but does not count, since only the first tcp field is a port on this machine.
        QTest::newRow("highest port + 1")
            << "A tcp:10300 tcp:10240\nB tcp:10250 tcp:13240\n"
            << QList<int> {10301, 10302, 10303} << QStringList {"A", "B"};
        // The highest local port is 9000, which would give 9001, so the base 10240 is used
        // instead.
        QTest::newRow("ports below the base")
            << "A tcp:9000 tcp:10240\nB tcp:80 tcp:13240" << QList<int> {10240, 10241, 10242}
            << QStringList {"A", "B"};
        // tcp:xyz counts as 0 and does not spoil the line: A is still a key, and 10241 from B
        // leads to 10242.
        QTest::newRow("unreadable port counts 0")
            << "A tcp:xyz tcp:10240\nB tcp:10241 tcp:13240" << QList<int> {10242, 10243, 10244}
            << QStringList {"A", "B"};
        // Runs of blanks and tabs separate fields, while the empty line and the lone "junk" add
        // neither a serial nor a port. The highest port is 10260, hence 10261.
        QTest::newRow("two fields and blanks")
            << "\n  A   tcp:10260\njunk\n\nB\ttcp:10240\ttcp:10240\n"
            << QList<int> {10261, 10262, 10263} << QStringList {"A", "B"};
        // A forward whose local side is not tcp has no local port to avoid, yet its serial is
        // kept. Only 10245 counts, so the ports start at 10246.
        QTest::newRow("non-tcp local side")
            << "A localabstract:x tcp:10240\nB tcp:10245 tcp:1" << QList<int> {10246, 10247, 10248}
            << QStringList {"A", "B"};
    }
    void forwardListSetsPorts()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, ports);
        QFETCH(QStringList, serials);
        AdbService adb;
        // The parse has to come first: besides returning the serials it sets the ports that
        // getPort reads afterwards. The rows have no serial or two, so the question about a single
        // serial does not come up here.
        QCOMPARE(sortedKeys(adb.parseForwardList(text)), serials);
        QCOMPARE(int(adb.getPort(CHANNEL_CMD)), ports.at(0));
        QCOMPARE(int(adb.getPort(CHANNEL_TOUCH)), ports.at(1));
        QCOMPARE(int(adb.getPort(CHANNEL_VIDEO)), ports.at(2));
    }

    // Forwards of exactly one serial ask whether they may go (the prompt object shows the
    // "already connected" box); Ok empties the set and removes that serial's forwards to the
    // phone ports (here: tries, with no server).
    void forwardsOfOneSerialAsk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("button");
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<int>("kills");
        QTest::addColumn<int>("cmdPort");
        // The phone-side ports of these three forwards, 10240, 13240 and 11240, are the ones that
        // Ok removes. The local maximum 10302 makes 10303 the next command port.
        const QString three
            = "S tcp:10300 tcp:10240\nS tcp:10301 tcp:13240\nS tcp:10302 tcp:11240\n";
        QTest::newRow("ok") << three << int(QMessageBox::Ok) << QStringList() << 3 << 10303;
        // Any answer but Ok leaves the set as it was and sends no removal; the ports have moved on
        // all the same.
        QTest::newRow("closed") << three << int(QMessageBox::Cancel) << QStringList {"S"} << 0
                                << 10303;
        // The forward to phone port 9999 is not one of the service's own, so only one removal is
        // tried. Its local port 10301 is still taken, which is why the command port becomes 10302
        // and not 10301.
        QTest::newRow("ok, only the command forward")
            << "S tcp:10300 tcp:10240\nS tcp:10301 tcp:9999\n"
            << int(QMessageBox::Ok) << QStringList() << 1 << 10302;
    }
    void forwardsOfOneSerialAsk()
    {
        QFETCH(QString, text);
        QFETCH(int, button);
        QFETCH(QStringList, serials);
        QFETCH(int, kills);
        QFETCH(int, cmdPort);
        LogFilter hint({kOffscreenHint});
        // The answerer, the log watch and the prompt object have to be in place before the list is
        // parsed, because the parse itself emits the question.
        DialogAnswerer answerer(DialogAnswerer::press(QMessageBox::StandardButton(button)));
        vxtest::MessageWatch watch;
        AdbService adb;
        UserPrompts prompts;
        prompts.watchAdb(&adb);
        QSignalSpy asked(&adb, &AdbService::confirmRemoveForwards);
        // The result still holds S, even in the rows where Ok empties the set; the effect of the
        // answer is read later through forwardSerials.
        QCOMPARE(sortedKeys(adb.parseForwardList(text)), QStringList {"S"});
        QCOMPARE(asked.size(), 1);
        QTRY_COMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Confirm to connect device"));
        QCOMPARE(answerer.seen().first().text,
            QStringLiteral("Device already connected\nClick Ok to reconnect"));
        // The answer takes effect through the event loop, so the set and the log are polled rather
        // than checked once.
        QTRY_COMPARE(sortedKeys(adb.forwardSerials()), serials);
        // With no server to receive them, the removals are counted by the result line that each
        // attempt logs, whether or not it succeeds.
        QTRY_COMPARE(
            int(watch.messages().filter(QRegularExpression("^_sendProtocol result")).size()),
            kills);
        // Removing the forwards does not lower the ports again: they stay one above the highest
        // port seen in the parsed list.
        QCOMPARE(int(adb.getPort(CHANNEL_CMD)), cmdPort);
    }

    void deviceList_data()
    {
        QTest::addColumn<QString>("forwards");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("entries");
        QTest::addColumn<int>("unauthorized");
        // Only the serial, the state and the model: field matter; product, device and transport_id
        // are passed over.
        QTest::newRow("one device")
            << ""
            << "R58M    device product:a1 model:SM_G970F device:beyond1 transport_id:3\n"
            << "R58M/SM_G970F" << 0;
        QTest::newRow("no model") << ""
                                  << "R58M device usb:1-1\n"
                                  << "R58M/" << 0;
        // B comes before A in the reply and must stay so: the list is not sorted.
        QTest::newRow("two, in order") << ""
                                       << "B device model:MB\nA device model:MA\n"
                                       << "B/MB,A/MA" << 0;
        QTest::newRow("unauthorized") << ""
                                      << "R58M unauthorized usb:1-1 transport_id:1\n"
                                      << "" << 1;
        // Unauthorized phones are left out of the list but reported one by one, so X and Z give
        // two statuses while Y is still listed.
        QTest::newRow("unauthorized and a device")
            << ""
            << "X unauthorized\nY device model:MY\nZ unauthorized\n"
            << "Y/MY" << 2;
        // This serial is left out although its state is "device", and no status is emitted for it.
        QTest::newRow("product tag") << ""
                                     << "VXRN00012 device model:Box\n"
                                     << "" << 0;
        // Every state but "device" drops the line, and of these only "unauthorized" is reported.
        // "no permissions" covers two fields and more text, which must not be taken for a device.
        QTest::newRow("offline, authorizing, no permissions")
            << ""
            << "A offline model:MA\nB authorizing\nC no permissions (user); see x\n"
               "D connecting\nE device model:ME\n"
            << "E/ME" << 0;
        // A line needs a second field to have a state, so "lonely" is skipped; "A device" is
        // enough for an entry with an empty model.
        QTest::newRow("one field, empty lines") << ""
                                                << "lonely\n\n\nA device\n"
                                                << "A/" << 0;
        // X already has forwards and is left out, while Z is new and stays. Two serials are used
        // so that the parse does not ask about a single one.
        QTest::newRow("serial with forwards") << "X tcp:1 tcp:2\nY tcp:3 tcp:4\n"
                                              << "X device model:MX\nZ device model:MZ\n"
                                              << "Z/MZ" << 0;
    }
    void deviceList()
    {
        QFETCH(QString, forwards);
        QFETCH(QString, text);
        QFETCH(QString, entries);
        QFETCH(int, unauthorized);
        AdbService adb;
        // The forwards must be parsed before the devices, since the device list is filtered by the
        // serials found here. The spy comes after, so it records only what the device list causes.
        adb.parseForwardList(forwards);
        QSignalSpy spy(&adb, &AdbService::updateStatus);
        QCOMPARE(entriesText(adb.parseDeviceList(text)), entries);
        QCOMPARE(statuses(spy), repeated(unauthorized, CONNECT_STATE_UNAUTHORIZED, QString()));
    }

    void previousDevice_data()
    {
        // kept is the return value, serial what the service holds afterwards, and reset whether it
        // went through the disconnected state.
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("reset");
        QTest::newRow("none listed") << "" << QStringList() << false << "" << false;
        QTest::newRow("one, nothing before") << "" << QStringList {"A"} << true << "A" << false;
        QTest::newRow("one, the same") << "A" << QStringList {"A"} << true << "A" << false;
        // A single device other than the one before is not taken over at once: the old serial is
        // cleared and the cycle starts again, and B is not adopted within this call.
        QTest::newRow("one, another") << "A" << QStringList {"B"} << false << "" << true;
        QTest::newRow("two, nothing before")
            << "" << QStringList {"A", "B"} << false << "" << false;
        // With several devices the earlier one wins wherever it stands in the list, so there is
        // nothing to ask.
        QTest::newRow("two, one before") << "B" << QStringList {"A", "B"} << true << "B" << false;
        // Unlike the single-device case, a missing earlier device neither clears the serial nor
        // resets: C stays, and only the false result tells the caller that it was not found.
        QTest::newRow("two, neither before")
            << "C" << QStringList {"A", "B"} << false << "C" << false;
    }
    void previousDevice()
    {
        QFETCH(QString, previous);
        QFETCH(QStringList, listed);
        QFETCH(bool, kept);
        QFETCH(QString, serial);
        QFETCH(bool, reset);
        AdbService adb;
        if (!previous.isEmpty())
            chooseDevice(adb, previous);
        QList<AdbDeviceEntry> list;
        for (const QString& s : listed)
            list.append({s, "model-" + s});
        QSignalSpy spy(&adb, &AdbService::updateStatus);
        // The first warning is spelled out for the one row that resets, A before and B now.
        // Another such row would need its own serials in the text.
        if (reset) {
            QTest::ignoreMessage(QtWarningMsg, "deivce is not found, previous A, now B");
            QTest::ignoreMessage(QtWarningMsg, "resetStatus, reconnect ");
        }
        QCOMPARE(adb.checkPreviousDevice(list), kept);
        QCOMPARE(adb.getSerial(), serial);
        QCOMPARE(hasState(spy, CONNECT_STATE_DISCONNECTED), reset);
    }

    // More than one device: the service asks and takes the serial answered (declined: none).
    void chooser_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("asked");
        QTest::newRow("pick the second") << QStringList {"A", "B"} << "B"
                                         << "B" << true;
        // An empty pick stands for a declined question and leaves no serial behind.
        QTest::newRow("reject") << QStringList {"A", "B", "C"} << ""
                                << "" << true;
        // A serial that was not in the list is treated like a refusal, so a pick cannot bring in a
        // device that was never offered.
        QTest::newRow("not offered") << QStringList {"A", "B"} << "Z"
                                     << "" << true;
        // updateDeviceList returns false for one device and does not take it; adopting a lone
        // device is the work of checkPreviousDevice.
        QTest::newRow("one is never offered") << QStringList {"A"} << "A"
                                              << "" << false;
    }
    void chooser()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, pick);
        QFETCH(QString, serial);
        QFETCH(bool, asked);
        AdbService adb;
        QList<AdbDeviceEntry> list;
        for (const QString& s : listed)
            list.append({s, "model-" + s});
        QSignalSpy question(&adb, &AdbService::chooseDevice);
        QSignalSpy status(&adb, &AdbService::updateStatus);
        QCOMPARE(adb.updateDeviceList(list), asked);
        QCOMPARE(question.size(), asked ? 1 : 0);
        if (!asked)
            return;
        // The signal carries only the serials, in list order, so the answer has to come back as a
        // serial. The model is looked up from the list, which the getModel check below confirms.
        QCOMPARE(question.first().first().toStringList(), listed);
        if (serial.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "resetStatus, reconnect ");
        // The test answers in place of the prompt object, which keeps this case free of dialogs;
        // chooserDialog covers the path through the real one.
        adb.deviceChosen(pick);
        QCOMPARE(adb.getSerial(), serial);
        QCOMPARE(adb.getModel(), serial.isEmpty() ? QString() : "model-" + serial);
        // The start state comes last whether or not a device was picked. A refusal differs in
        // having gone through the disconnected state before it.
        QCOMPARE(status.last().first().toInt(), int(CONNECT_STATE_START));
        QCOMPARE(hasState(status, CONNECT_STATE_DISCONNECTED), serial.isEmpty());
    }

    // The prompt object shows the chooser with the serials and hands the pick back.
    void chooserDialog()
    {
        LogFilter hint({kOffscreenHint});
        DialogAnswerer answerer(DialogAnswerer::choose("B"));
        AdbService adb;
        UserPrompts prompts;
        prompts.watchAdb(&adb);
        QVERIFY(adb.updateDeviceList({{"A", "MA"}, {"B", "MB"}}));
        // The pick travels from the dialog back to the service, so the serial is awaited; once it
        // is there, the dialog has been seen and can be examined.
        QTRY_COMPARE(adb.getSerial(), QStringLiteral("B"));
        QCOMPARE(answerer.seen().size(), 1);
        QCOMPARE(answerer.seen().first().title, QStringLiteral("Choose connect device"));
        QCOMPARE(answerer.seen().first().items, (QStringList {"A", "B"}));
    }

    void heartbeatCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("intact");
        // The check passes only when the chosen serial has exactly three forwards, one each for
        // command, touch and video.
        const QString ours
            = "S tcp:10240 tcp:10240\nS tcp:10241 tcp:13240\nS tcp:10242 tcp:11240\n";
        QTest::newRow("three") << ours << true;
        // Lines of other serials before and after do not count, so further phones do not upset the
        // check.
        QTest::newRow("three and others") << "T tcp:1 tcp:2\n" + ours + "U tcp:3 tcp:4\n" << true;
        // One too many is as bad as one too few: 4 lines against 3 gives false.
        QTest::newRow("four") << ours + "S tcp:10299 tcp:10240\n" << false;
        QTest::newRow("two") << "S tcp:10240 tcp:10240\nS tcp:10241 tcp:13240\n" << false;
        QTest::newRow("none") << "" << false;
        // The serial must match as a whole field. Three lines for S2 count as 0 for S, where a
        // test of the line's beginning would find 3.
        QTest::newRow("serial as a prefix") << "S2 tcp:1 tcp:2\nS2 tcp:3 tcp:4\nS2 tcp:5 tcp:6\n"
                                            << false;
    }
    void heartbeatCheck()
    {
        QFETCH(QString, text);
        QFETCH(bool, intact);
        AdbService adb;
        // Lines are counted for the serial the service holds, so a device has to be chosen before
        // the check means anything.
        chooseDevice(adb, QStringLiteral("S"));
        if (!intact)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("^forward size not match, \\d+ - 3$"));
        QCOMPARE(adb.checkForwardList(text), intact);
    }

    void heartbeatWithoutDevice()
    {
        AdbService adb;
        // Without a serial not even three complete lines match, so the count is 0 and the check
        // fails.
        QTest::ignoreMessage(QtWarningMsg, "forward size not match, 0 - 3");
        QVERIFY(!adb.checkForwardList("S tcp:1 tcp:2\nS tcp:3 tcp:4\nS tcp:5 tcp:6\n"));
    }

    void portsByChannel_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("port");
        // A service that has parsed no list uses the base ports: 10240 for command, 10241 for
        // touch and 10242 for video.
        QTest::newRow("cmd") << int(CHANNEL_CMD) << 10240;
        QTest::newRow("video") << int(CHANNEL_VIDEO) << 10242;
        QTest::newRow("touch") << int(CHANNEL_TOUCH) << 10241;
        // Channels without a forward of their own give 0 and a critical log line, so 0 means "no
        // port" to the caller.
        QTest::newRow("text") << int(CHANNEL_TEXT) << 0;
        QTest::newRow("app") << int(CHANNEL_APP) << 0;
        QTest::newRow("audio") << int(CHANNEL_AUDIO) << 0;
    }
    void portsByChannel()
    {
        QFETCH(int, channel);
        QFETCH(int, port);
        AdbService adb;
        if (port == 0)
            QTest::ignoreMessage(QtCriticalMsg,
                qPrintable(QStringLiteral("Port %1 is not list in getPort").arg(channel)));
        QCOMPARE(int(adb.getPort(channel)), port);
        QVERIFY(!adb.isConnected());
    }

    void versionJudging_data()
    {
        QTest::addColumn<QString>("answer");
        // An outcome is one word, followed for "newer" and "malformed" by the version text that
        // the signal or the warning must carry.
        QTest::addColumn<QString>("outcome");
        QTest::newRow("2.1.0.5") << "    versionName=2.1.0.5\n"
                                 << "accepted";
        QTest::newRow("2.2.0.0") << "versionName=2.2.0.0\n"
                                 << "newer 2.2.0.0";
        // The earlier field decides: 2.0 is older than the accepted 2.1, however large the 9.9
        // after it.
        QTest::newRow("2.0.9.9") << "versionName=2.0.9.9\n"
                                 << "old";
        QTest::newRow("three fields") << "versionName=2.1.0\n"
                                      << "malformed 2.1.0";
        QTest::newRow("first of two lines")
            << "Packages:\n\t  versionName=2.1.0.5 \n  versionName=3.0.0.0\n"
            << "accepted";
        // 99999999999 does not fit in 32 bits. It must still rank as newer and not turn into 0,
        // which would make it look old.
        QTest::newRow("huge major") << "versionName=99999999999.1.0.0"
                                    << "newer 99999999999.1.0.0";
        // Four fields are enough to be well formed, but fields that are not numbers leave the
        // version below the accepted one.
        QTest::newRow("unreadable fields") << "versionName=x.y.0.0"
                                           << "old";
        // With no versionName the version text is empty, so the expected warning ends right after
        // its blank.
        QTest::newRow("no versionName") << "versionCode=2001\n"
                                        << "malformed ";
    }
    void versionJudging()
    {
        QFETCH(QString, answer);
        QFETCH(QString, outcome);
        AdbService adb;
        QSignalSpy status(&adb, &AdbService::updateStatus);
        QSignalSpy newer(&adb, &AdbService::updateVersionCheck);
        if (outcome.startsWith("malformed"))
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable("Version category is not match " + outcome.section(' ', 1)));
        // notifyResult is where an answer enters the launch chain, so calling it with a type, a
        // served flag and the text replaces a whole exchange with the phone.
        adb.notifyResult(ADB_LAUNCH_CHECK_VERSION, true, answer);
        // A malformed version is reported to the window just as an old one is; only the extra
        // warning tells them apart.
        const bool old = outcome == "old" || outcome.startsWith("malformed");
        QCOMPARE(statuses(status), repeated(old ? 1 : 0, CONNECT_STATE_APP_TOO_OLD, QString()));
        QCOMPARE(newer.size(), outcome.startsWith("newer") ? 1 : 0);
        if (outcome.startsWith("newer"))
            QCOMPARE(newer.first().first().toString(), outcome.section(' ', 1));
    }

    // A phone without the app answers the version query with nothing: the first time the
    // machine starts over, the second time in a row the app counts as too old.
    void emptyVersionTwiceIsTooOld()
    {
        AdbService adb;
        QSignalSpy status(&adb, &AdbService::updateStatus);
        QTest::ignoreMessage(QtWarningMsg, "ADB_LAUNCH_CHECK_VERSION, msg is null, reinstall");
        QTest::ignoreMessage(QtWarningMsg, "resetStatus, reconnect ");
        adb.notifyResult(ADB_LAUNCH_CHECK_VERSION, true, QString());
        QCOMPARE(statuses(status), (StatusList {{CONNECT_STATE_DISCONNECTED, "resetStatus"}}));
        QTest::ignoreMessage(QtWarningMsg, "ADB_LAUNCH_CHECK_VERSION, msg is null, reinstall");
        // The count of 1 refers to the first empty answer, so it has to survive the reset in
        // between; both calls therefore go to the same service.
        QTest::ignoreMessage(QtWarningMsg, "CHECK_VERSION fail for 1 times, update App");
        adb.notifyResult(ADB_LAUNCH_CHECK_VERSION, true, QString());
        QCOMPARE(statuses(status).last(), qMakePair(int(CONNECT_STATE_APP_TOO_OLD), QString()));
    }

    // A device that did not serve the request (gone, offline) says nothing about the app.
    void unservedVersionRequestIsNotTooOld()
    {
        AdbService adb;
        QSignalSpy status(&adb, &AdbService::updateStatus);
        // Three rounds, because two empty answers in a row would already count as too old. The
        // false result must keep these from being counted, so the status list holds three resets
        // and nothing else.
        for (int i = 0; i < 3; ++i) {
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("^ADB_LAUNCH_CHECK_VERSION, no answer from"));
            QTest::ignoreMessage(QtWarningMsg, "resetStatus, reconnect ");
            adb.notifyResult(ADB_LAUNCH_CHECK_VERSION, false, QString());
        }
        QCOMPARE(statuses(status), repeated(3, CONNECT_STATE_DISCONNECTED, "resetStatus"));
    }

    // Launch-chain answers that cannot be used start the cycle over instead of leaving the
    // window at its projecting state.
    void unusableLaunchAnswerStartsOver_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("answer");
        // The warning is a pattern for the line that comes before the reset. Where it is empty,
        // the row expects only the lines set up in the test body.
        QTest::addColumn<QString>("warning");
        QTest::newRow("no path") << int(ADB_LAUNCH_READ_PATH) << true << ""
                                 << "^launch step 3";
        QTest::newRow("nothing after the colon")
            << int(ADB_LAUNCH_READ_PATH) << true << "package:\n"
            << "";
        QTest::newRow("no colon") << int(ADB_LAUNCH_READ_PATH) << true << "Error unknown package\n"
                                  << "";
        // There is a colon here, but what follows it is not an absolute path, so it is refused and
        // not passed on.
        QTest::newRow("not a path") << int(ADB_LAUNCH_READ_PATH) << true << "Error: unknown\n"
                                    << "^package path refused";
        QTest::newRow("path with a command")
            << int(ADB_LAUNCH_READ_PATH) << true << "package:/data/app/x/base.apk;reboot\n"
            << "^package path refused";
        QTest::newRow("path in quotes")
            << int(ADB_LAUNCH_READ_PATH) << true << "package:/data/app/x'$(reboot)'/base.apk\n"
            << "^package path refused";
        // Two package lines are refused as a whole, unlike the version answer, where the first
        // match is used.
        QTest::newRow("two package lines")
            << int(ADB_LAUNCH_READ_PATH) << true << "package:/data/a.apk\npackage:/data/b.apk\n"
            << "^package path refused";
        QTest::newRow("no abi") << int(ADB_LAUNCH_READ_ABI) << true << ""
                                << "^launch step 2";
        QTest::newRow("no launch answer") << int(ADB_LAUNCH_START_APP) << true << ""
                                          << "^launch step 6";
        QTest::newRow("launch failed")
            << int(ADB_LAUNCH_START_APP) << true << "Error: Could not find class\n"
            << "";
        // With a false result the answer text is not looked at: the refusal is logged with its
        // type, and the usual echo of the message is absent.
        QTest::newRow("shell refused") << int(ADB_LAUNCH_START_APP) << false << "closed"
                                       << "^transResult receive false result with type 6";
    }
    void unusableLaunchAnswerStartsOver()
    {
        QFETCH(int, type);
        QFETCH(bool, result);
        QFETCH(QString, answer);
        QFETCH(QString, warning);
        AdbService adb;
        QSignalSpy status(&adb, &AdbService::updateStatus);
        QSignalSpy started(&adb, &AdbService::initService);
        // The service echoes a path or launch answer only if the request was served and the text
        // is not empty, so the echo is expected under the same conditions.
        if (type == ADB_LAUNCH_READ_PATH && result && !answer.isEmpty())
            QTest::ignoreMessage(
                QtCriticalMsg, qPrintable("ADB_LAUNCH_READ_PATH() msg: " + answer));
        if (type == ADB_LAUNCH_START_APP && result && !answer.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, qPrintable("lunchReadReady() msg: " + answer));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QTest::ignoreMessage(QtWarningMsg, "resetStatus, reconnect ");
        adb.notifyResult(type, result, answer);
        // Exactly one reset and no initService: an unusable answer must not restart the cycle
        // twice or let the channels start.
        QCOMPARE(statuses(status), (StatusList {{CONNECT_STATE_DISCONNECTED, "resetStatus"}}));
        QCOMPARE(started.size(), 0);
    }

    void startedAnswer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("line") << "Main:Started\n";
        // Output after the started line does not spoil it, so the answer is not compared as a
        // whole.
        QTest::newRow("more lines") << "Main:Started\nlistening on 10240\n";
    }
    void startedAnswer()
    {
        QFETCH(QString, answer);
        AdbService adb;
        QSignalSpy status(&adb, &AdbService::updateStatus);
        QSignalSpy started(&adb, &AdbService::initService);
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("lunchReadReady() msg: " + answer));
        adb.notifyResult(ADB_LAUNCH_START_APP, true, answer);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().first().toBool(), true);
        // A good launch answer is passed on through initService alone; it emits no status of its
        // own.
        QCOMPARE(status.size(), 0);
    }

    // The adb next to the program when there is one that can run, else the one on PATH.
    void adbPath_data()
    {
        // The file column says what to create: nothing, a file "adb", or, with a slash at the end,
        // a folder of that name.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("local");
        QTest::newRow("none") << "" << false << false;
        QTest::newRow("executable") << "adb" << true << true;
        QTest::newRow("not executable") << "adb" << false << false;
        // Folders normally carry the execute permission on Unix, so a check of that permission
        // alone would pick this one.
        QTest::newRow("a folder") << "adb/" << false << false;
    }
    void adbPath()
    {
        QFETCH(QString, file);
        QFETCH(bool, executable);
        QFETCH(bool, local);
        // The blank in the folder name is deliberate: the path has to come back exactly as it is,
        // neither quoted nor cut at the blank.
        QTemporaryDir dir(QDir(QDir::tempPath()).filePath("app dir-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("adb"));
        if (file.endsWith('/')) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("adb")));
        } else if (!file.isEmpty()) {
            QFile adb(path);
            QVERIFY(adb.open(QIODevice::WriteOnly));
            adb.write("#!/bin/sh\n");
            adb.close();
            // A newly written file has no execute permission on Unix, so the "not executable" row
            // only has to leave it as it is.
            if (executable)
                QVERIFY(adb.setPermissions(adb.permissions() | QFileDevice::ExeOwner));
        }
        Settings::applyIdentity();
        // The folder reaches the service through the settings, so it is stored before the service
        // is built. Each row overwrites the value with its own folder.
        Settings::setValue(Settings::Key::AppDirPath, dir.path());
        QCOMPARE(AdbService().getAdbPath(), local ? path : QStringLiteral("adb"));
    }

    // A forward counts as made only on the server's word; silence is a failure.
    void replyAccepted_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("okay") << "OKAY" << true;
        QTest::newRow("okay twice") << "OKAYOKAY" << true;
        // After the second OKAY comes the chosen port as a length and text, "0005" and "10240";
        // this extra text does not turn success into failure.
        QTest::newRow("okay with the port") << "OKAYOKAY000510240" << true;
        QTest::newRow("fail") << "FAIL002ccannot bind listener: Address already in use" << false;
        QTest::newRow("fail without reason") << "FAIL0000" << false;
        // The first OKAY only says that the request was taken; a FAIL after it means the forward
        // was not made, so looking at the first word is not enough.
        QTest::newRow("okay then fail") << "OKAYFAIL0006closed" << false;
        // A reply cut off within the word is no confirmation, so it counts like silence.
        QTest::newRow("half a word") << "OKA" << false;
        QTest::newRow("other") << "garbage" << false;
    }
    void replyAccepted()
    {
        QFETCH(QString, reply);
        QFETCH(bool, accepted);
        QCOMPARE(Adb::replyAccepted(reply), accepted);
    }

    void plainPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("plain");
        QTest::newRow("classic") << "/data/app/com.lumo.vexorin-1/base.apk" << true;
        // Newer Android versions put ~, =, - and _ into install folders, so these must pass or the
        // app's path would be refused on such phones.
        QTest::newRow("android 11")
            << "/data/app/~~Ab3_x-Q==/com.lumo.vexorin-Zz9==/base.apk" << true;
        QTest::newRow("relative") << "data/app/base.apk" << false;
        // A shell splits at blanks and acts on the characters in the rows below, so a path
        // containing one of them is refused outright rather than quoted.
        QTest::newRow("blank") << "/data/app/a b.apk" << false;
        QTest::newRow("semicolon") << "/data/a.apk;reboot" << false;
        QTest::newRow("quote") << "/data/a'.apk" << false;
        QTest::newRow("dollar") << "/data/$(reboot).apk" << false;
        QTest::newRow("backtick") << "/data/`id`.apk" << false;
        QTest::newRow("newline") << "/data/a.apk\npackage" << false;
        // %1 is a place marker for QString::arg, which would replace it if the path went through
        // such a template.
        QTest::newRow("percent") << "/data/%1.apk" << false;
        QTest::newRow("empty") << "" << false;
    }
    void plainPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, plain);
        QCOMPARE(Adb::isPlainPath(path), plain);
    }
};

// Q_OBJECT stands in a .cpp file here, so the generated .moc has to be included after the class;
// without it the program would not link.
VX_TEST_MAIN(TestAdbService)
#include "tst_adbservice.moc"
