/*
 * Runs viewFor() on a connection state and its text and compares the returned view with tables of
 * expected values. The view's optional fields say what to change on screen, so an unset field and
 * a field set to an empty value are different results; cell() turns both into strings that can be
 * compared. The texts rows cover what is displayed, the actions rows the follow-up flags, and two
 * plain tests the label styles and the unknown states. The class holds no state of its own, so its
 * tests can run in any order.
 */
#include "VxTest.h"
#include "link/BoardProtocol.h"
#include "main/StatusTable.h"

// The look of every connection state: what is set, and what is left as it was (an empty cell).
class TestStatusTable : public QObject
{
    Q_OBJECT

private:
    // Unset becomes "-", while a set but empty string stays "". The disconnected row relies on
    // this: it expects the device name "" (clear it), not "-" (leave it).
    static QString cell(const std::optional<QString>& value)
    {
        return value ? *value : QStringLiteral("-");
    }
    // A set zero prints as "0" and stays apart from "-". That matters for the input bar, where 0
    // is a height to apply and unset means keep the present one.
    static QString cell(const std::optional<int>& value)
    {
        return value ? QString::number(*value) : QStringLiteral("-");
    }
    // One optional has three outcomes here: "yes", "no" or "-". The flag has to be read through
    // *value, as the optional itself tests true even when it holds false.
    static QString cell(const std::optional<bool>& value)
    {
        return value ? QString(*value ? "yes" : "no") : QStringLiteral("-");
    }

private slots:
    // Values are matched to columns by position and Qt Test checks their types. So the states are
    // cast to int, and a new column needs a value at the same place in each row.
    void texts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("overlay");
        QTest::addColumn<QString>("animation");
        QTest::addColumn<QString>("windowTitle");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("inputBar");
        QTest::addColumn<QString>("inputLine");
        QTest::addColumn<QString>("device");

        // For a connected phone the text is its model: the title puts "Model:" in front of it and
        // the device name takes it unchanged. The overlay is left as it was.
        QTest::newRow("connected") << int(CONNECT_STATE_CONNECTED) << "Pixel 7"
                                   << "-"
                                   << "-"
                                   << "Vexorin - Model:Pixel 7"
                                   << "connected"
                                   << "-"
                                   << "-"
                                   << "Pixel 7";
        QTest::newRow("start, box name") << int(CONNECT_STATE_START) << "Vexormesh-7"
                                         << "Connecting..."
                                         << "-"
                                         << "Vexorin - Vexormesh-7"
                                         << "connected"
                                         << "-"
                                         << "-"
                                         << "Vexormesh-7";
        // Differs from the row above just in the case of the first letter, which is enough for the
        // text not to count as a box name. The overlay still changes, but title, label and device
        // stay unset.
        QTest::newRow("start, other case") << int(CONNECT_STATE_START) << "vexormesh-7"
                                           << "Connecting..."
                                           << "-"
                                           << "-"
                                           << "-"
                                           << "-"
                                           << "-"
                                           << "-";
        QTest::newRow("unauthorised") << int(CONNECT_STATE_UNAUTHORIZED) << ""
                                      << "Fail to Connect\nadb is unauthorized\n"
                                      << "no"
                                      << "-"
                                      << "-"
                                      << "-"
                                      << "-"
                                      << "-";
        QTest::newRow("app too old") << int(CONNECT_STATE_APP_TOO_OLD) << ""
                                     << "Please update your APK."
                                     << "no"
                                     << "-"
                                     << "-"
                                     << "-"
                                     << "-"
                                     << "-";
        // The one state in this table that enables the input line. The device cell is unset, so a
        // name shown earlier is kept although the text is empty.
        QTest::newRow("projecting") << int(CONNECT_STATE_PROJECTING) << ""
                                    << "Start projection..."
                                    << "-"
                                    << "-"
                                    << "-"
                                    << "255"
                                    << "yes"
                                    << "-";
        // The box rows share one state, and the name in the text chooses the overlay wording: this
        // name and the one in the next row lead to different prompts.
        QTest::newRow("link box") << int(CONNECT_STATE_BOX_CONNECTED) << "Vexormesh-01"
                                  << "Vexormesh connected.\nScan QR Code to Connect."
                                  << "no"
                                  << "Vexorin - Vexormesh-01"
                                  << "connected"
                                  << "255"
                                  << "-"
                                  << "Vexormesh-01";
        QTest::newRow("cast box") << int(CONNECT_STATE_BOX_CONNECTED) << "Vexordun-2"
                                  << "Vexordun connected.\nScan QR Code or Detect NFC."
                                  << "no"
                                  << "Vexorin - Vexordun-2"
                                  << "connected"
                                  << "255"
                                  << "-"
                                  << "Vexordun-2";
        // Without a name the title also loses its " - " part and the overlay is left alone. The
        // device name is set to an empty string, which is not the same as unset.
        QTest::newRow("unnamed box") << int(CONNECT_STATE_BOX_CONNECTED) << ""
                                     << "-"
                                     << "no"
                                     << "Vexorin"
                                     << "connected"
                                     << "255"
                                     << "-"
                                     << "";
        // Here the text is a reason, not a name, so it must not reach the title or the device.
        // This reason leaves overlay and animation alone; "heartbeat_error" in the next row sets
        // both.
        QTest::newRow("disconnected") << int(CONNECT_STATE_DISCONNECTED) << "tcp_connected"
                                      << "-"
                                      << "-"
                                      << "Vexorin - Wait Adb connected..."
                                      << "disconnect"
                                      << "0"
                                      << "no"
                                      << "";
        QTest::newRow("heartbeat lost") << int(CONNECT_STATE_DISCONNECTED) << "heartbeat_error"
                                        << "Detecting device..."
                                        << "yes"
                                        << "Vexorin - Wait Adb connected..."
                                        << "disconnect"
                                        << "0"
                                        << "no"
                                        << "";
    }

    // QTEST compares with the current row's column of the given name. A failing QVERIFY returns at
    // once, so a state that viewFor() does not know is reported as such, before the cells are
    // compared.
    void texts()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        const StatusView view = StatusTable::viewFor(state, text);
        QVERIFY(view.known);
        QTEST(cell(view.overlayText), "overlay");
        QTEST(cell(view.animationVisible), "animation");
        QTEST(cell(view.windowTitle), "windowTitle");
        QTEST(cell(view.connectedText), "connected");
        QTEST(cell(view.inputBarHeight), "inputBar");
        QTEST(cell(view.inputLineEnabled), "inputLine");
        QTEST(cell(view.deviceName), "device");
    }

    // The flags are plain bools and have no unset form as the cells above do: false means that the
    // action is not asked for.
    void actions_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("startPhoneApp");
        QTest::addColumn<bool>("showQrCode");
        QTest::addColumn<bool>("sessionEnded");
        QTest::addColumn<bool>("restart");
        QTest::newRow("connected")
            << int(CONNECT_STATE_CONNECTED) << "x" << true << false << false << false;
        QTest::newRow("box") << int(CONNECT_STATE_BOX_CONNECTED) << "x" << false << true << false
                             << false;
        QTest::newRow("disconnected")
            << int(CONNECT_STATE_DISCONNECTED) << "x" << false << false << true << false;
        QTest::newRow("heartbeat lost") << int(CONNECT_STATE_DISCONNECTED) << "heartbeat_error"
                                        << false << false << true << true;
        // The text "heartbeat_error" asks for a restart when the state is disconnected. Under
        // projecting the same text must leave all four flags false.
        QTest::newRow("projecting") << int(CONNECT_STATE_PROJECTING) << "heartbeat_error" << false
                                    << false << false << false;
    }

    void actions()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        const StatusView view = StatusTable::viewFor(state, text);
        QTEST(view.startPhoneApp, "startPhoneApp");
        QTEST(view.showQrCode, "showQrCode");
        QTEST(view.sessionEnded, "sessionEnded");
        QTEST(view.restart, "restart");
    }

    void connectedLabelColours()
    {
        QCOMPARE(*StatusTable::viewFor(CONNECT_STATE_CONNECTED, "x").connectedStyle,
            QStringLiteral("font-weight: bold; color: green"));
        const StatusView lost = StatusTable::viewFor(CONNECT_STATE_DISCONNECTED, "x");
        QCOMPARE(*lost.connectedStyle, QStringLiteral("font-weight: bold; color: red"));
        QVERIFY(lost.connectedRichText);
        // START with this text leaves the style unset, so the label keeps the colour it had.
        QVERIFY(!StatusTable::viewFor(CONNECT_STATE_START, "Vexor").connectedStyle);
    }

    void unknownStatesChangeNothing()
    {
        // The text is a box name, which under START would fill title and device. Getting neither
        // shows that an unknown state outweighs the text.
        for (int state : {-1, 7, 9}) {
            const StatusView view = StatusTable::viewFor(state, "Vexormesh-1");
            QVERIFY(!view.known);
            QVERIFY(!view.overlayText && !view.windowTitle && !view.deviceName);
            QVERIFY(!view.showQrCode && !view.restart && !view.sessionEnded);
        }
    }
};

// A Q_OBJECT class in a .cpp file needs moc's output included after it, as the next line does.
// Without that the meta-object has no definition and the program does not link.
VX_TEST_MAIN(TestStatusTable)
#include "tst_statustable.moc"
