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
#include <QMouseEvent>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <memory>

// The module set between the editor and the simulated phone, over a real command channel: the
// phone's file comes in, a module made in the editor goes out, byte for byte.

using vxtest::DialogAnswerer;

namespace {

constexpr int kWaitMs = 10000;

QString compact(const char* hex)
{
    return QString::fromLatin1(vxtest::fromHex(hex).toHex());
}

std::function<bool(const QJsonObject&)> named(const char* name)
{
    return
        [name](const QJsonObject& e) { return e.value("name").toString() == QLatin1String(name); };
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class TestGamePadPhone : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PeerProcess> phone;
    std::unique_ptr<CmdService> cmd;
    std::unique_ptr<GamePad> pad;

    QWidget* cellControl(int row, int column)
    {
        auto* table = pad->findChild<QTableWidget*>(QStringLiteral("fnkeyTabWidget"));
        return table->cellWidget(row, column)->layout()->itemAt(0)->widget();
    }

private slots:
    void initTestCase() { vxtest::dropPlatformHints(vxtest::kSizeHintsNote); }

    void cleanupTestCase()
    {
        pad.reset();
        cmd.reset();
        phone.reset();
        vxtest::keepPlatformHints();
    }

    // The phone holds Duel, a record without the magic, and Racer: only Duel is taken.
    void thePhonesFileStopsAtABadRecord()
    {
        QByteArray bad = vxtest::fromHex(kDuel);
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
        connect(cmd.get(), &CmdService::emitGamePadFile, pad.get(), &GamePad::loadGamepadFile);
        QTest::ignoreMessage(QtWarningMsg,
            "loadGamepadFile: record 1 has no module magic; it and the 260 bytes after it are "
            "dropped");
        cmd->init(QHostAddress::LocalHost, phone->ready().value("cmd_port").toInt());
        QVERIFY(!phone->waitFor("cmd", kWaitMs, named("PC_REQUEST_GAMEPAD_FILE")).isEmpty());
        QTRY_COMPARE(pad->moduleCount(), 1);
        QCOMPARE(vxtest::toHex(pad->moduleRecord(0)), vxtest::toHex(vxtest::fromHex(kDuel)));
        QVERIFY(pad->findChild<QWidget*>(QStringLiteral("loadBtn"))->isEnabled());
    }

    // Racer made by hand in the editor on a 1080 x 2340 still, saved: the phone receives its
    // whole set, Duel and then Racer, exactly as written out by hand.
    void aModuleSavedInTheEditorArrivesByteForByte()
    {
        QVERIFY(pad);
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
        sendMouse(still, QEvent::MouseButtonPress, QPoint(540, 1170), Qt::LeftButton);
        sendMouse(still, QEvent::MouseMove, QPoint(540, 1170), Qt::LeftButton);
        sendMouse(still, QEvent::MouseButtonRelease, QPoint(540, 1170), Qt::NoButton);
        // Fn_1: W, never placed, then disabled.
        answerer.then([](QWidget* box) { QTest::keyClick(box, Qt::Key_W); });
        qobject_cast<QAbstractButton*>(cellControl(1, 1))->click();
        qobject_cast<QAbstractButton*>(cellControl(1, 0))->click();

        answerer.then([](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText("Racer");
            static_cast<QDialog*>(dialog)->accept();
        });
        phone->setCursor(phone->events().size());
        pad->findChild<QAbstractButton*>(QStringLiteral("saveBtn"))->click();
        const QJsonObject sent = phone->waitFor("cmd", kWaitMs, named("PC_GAMEPAD_FILE"));
        QCOMPARE(sent.value("len").toInt(), 2 + 2 * 260);
        QCOMPARE(sent.value("hex").toString(),
            QStringLiteral("8111") + compact(kDuel) + compact(kRacer));
    }
};

VX_TEST_MAIN(TestGamePadPhone)
#include "tst_gamepad_phone.moc"
