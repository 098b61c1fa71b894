// The frame export server and its window against simulated modules (tests/peers/vxmodule.py)
// on 127.0.0.1:14241, in a network namespace of the test's own.
#include "ObjectWatch.h"
#include "PeerProcess.h"
#include "VxTest.h"
#include "robot/ExportService.h"
#include "robot/ExportWindow.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <memory>

namespace {

constexpr int kWait = 5000;

QJsonObject command(const char* name, QJsonObject fields)
{
    fields.insert(QStringLiteral("cmd"), QLatin1String(name));
    return fields;
}

QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

std::function<bool(const QJsonObject&)> idIs(const QString& id)
{
    return [id](const QJsonObject& e) { return e.value(QLatin1String("id")) == id; };
}

} // namespace

class TestExportService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PeerProcess> modules;
    std::unique_ptr<ExportService> service;
    std::unique_ptr<ExportWindow> window;
    QMap<QString, int> ports;

    QTableWidget* table() const { return window->findChild<QTableWidget*>("table"); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }

    int rowOf(const QString& id) const
    {
        for (int row = 0; row < ExportWindow::kRows; ++row) {
            const QTableWidgetItem* port = table()->item(row, 1);
            if (port && port->text().toInt() == ports.value(id))
                return row;
        }
        return -1;
    }

    // A module connects and is greeted; the window lists it. `fields` may choose the module's
    // own address and port.
    bool connectModule(const QString& id, QJsonObject fields = {})
    {
        fields.insert(QStringLiteral("id"), id);
        fields.insert(QStringLiteral("port"), 14241);
        modules->send(command("connect", fields));
        const QJsonObject connected = modules->waitFor("connected", kWait, idIs(id));
        if (connected.isEmpty())
            return false;
        ports[id] = connected.value("local_port").toInt();
        const QJsonObject greeting = modules->waitFor("greeting", kWait, idIs(id));
        return greeting.value("ok").toBool()
            && QTest::qWaitFor([&] { return rowOf(id) >= 0; }, kWait);
    }

    // The user ticks or unticks the module's box.
    void allow(const QString& id, bool allowed)
    {
        table()->item(rowOf(id), 0)->setCheckState(allowed ? Qt::Checked : Qt::Unchecked);
    }

    int images(const QString& id) const
    {
        int n = 0;
        for (const QJsonObject& e : modules->eventsNamed("image"))
            n += e.value("id") == id ? 1 : 0;
        return n;
    }

    // Waits until the server has read a request with this text.
    static bool handled(const vxtest::MessageWatch& watch, const QString& text)
    {
        return QTest::qWaitFor([&] { return watch.seen("received msg: " + text); }, kWait);
    }

private slots:
    void initTestCase() { QVERIFY(vxtest::watchObjects()); }

    void init()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VX_TEST_TMP"), "needs run-test.sh");
        ports.clear();
        service = std::make_unique<ExportService>();
        window = std::make_unique<ExportWindow>(service.get());
        button("exportBtn")->click();
        QVERIFY(service->isListening());
        QCOMPARE(button("exportBtn")->text(), QStringLiteral("Stop listen"));
        modules = std::make_unique<PeerProcess>(QStringLiteral("vxmodule.py"), QStringList());
        QVERIFY(modules->start(15000));
    }

    void cleanup()
    {
        modules.reset();
        window.reset();
        service.reset();
    }

    void formShowsFiveRowsForFourColumns()
    {
        QCOMPARE(table()->rowCount(), 5);
        QStringList headers;
        for (int c = 0; c < table()->columnCount(); ++c)
            headers << table()->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList {"Model Name", "Port", "Verified", "Time"}));
    }

    // A new module is listed blocked: its requests bring it nothing until the user allows it.
    void newModuleStartsBlocked()
    {
        QVERIFY(connectModule("a"));
        const int row = rowOf("a");
        QCOMPARE(table()->item(row, 0)->text(), QStringLiteral("TestModule"));
        QCOMPARE(table()->item(row, 0)->checkState(), Qt::Unchecked);
        QCOMPARE(table()->item(row, 2)->text(), QStringLiteral("None"));
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$")
                    .match(table()->item(row, 3)->text())
                    .hasMatch());
        QCOMPARE(table()->item(row, 1)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));

        vxtest::MessageWatch watch;
        modules->send(command("request", {{"id", "a"}, {"text", "frame please"}}));
        QVERIFY(handled(watch, "frame please"));
        QVERIFY(!service->hasRequest());
        service->sendImage(solid(8, 6, Qt::red));

        // Allowed, its pending request is served by the next frame, and only that one.
        allow("a", true);
        QVERIFY(service->hasRequest());
        service->sendImage(solid(8, 6, Qt::red));
        const QJsonObject image = modules->waitFor("image", kWait, idIs("a"));
        const QJsonObject png = image.value("png").toObject();
        QCOMPARE(png.value("width").toInt(), 8);
        QCOMPARE(png.value("height").toInt(), 6);
        QCOMPARE(png.value("pixel").toString(), QStringLiteral("ff0000ff"));
        QVERIFY(!service->hasRequest());
        // Nothing goes out unasked: the next image the module gets is the one it asks for next.
        service->sendImage(solid(8, 6, Qt::blue));
        modules->send(command("request", {{"id", "a"}, {"text", "another"}}));
        QVERIFY(handled(watch, "another"));
        service->sendImage(solid(8, 6, Qt::green));
        QVERIFY(QTest::qWaitFor([&] { return images("a") == 2; }, kWait));
        QCOMPARE(modules->eventsNamed("image").last().value("png").toObject().value("pixel"),
            QStringLiteral("00ff00ff"));
    }

    // Two requests in one segment ask for one frame.
    void requestsCountAsOneUntilServed()
    {
        QVERIFY(connectModule("a"));
        allow("a", true);
        modules->send(command("send_raw", {{"id", "a"}, {"hex", "00000001 61 00000001 62"}}));
        QTRY_VERIFY(service->hasRequest());
        service->sendImage(solid(4, 4, Qt::green));
        QVERIFY(!modules->waitFor("image", kWait, idIs("a")).isEmpty());
        QVERIFY(!service->hasRequest());
        // A module that asked and left is sent nothing more.
        modules->send(command("request", {{"id", "a"}, {"text", "last"}}));
        QTRY_VERIFY(service->hasRequest());
        modules->send(command("close", {{"id", "a"}}));
        QTRY_VERIFY(!service->hasRequest());
    }

    // Each module's bytes are read on their own: half a header from one does not swallow or
    // complete another's request.
    void modulesAreKeptApart()
    {
        QVERIFY(connectModule("a"));
        QVERIFY(connectModule("b"));
        allow("a", true);
        allow("b", true);
        modules->send(command("send_raw", {{"id", "a"}, {"hex", "00 00"}}));
        modules->send(command("send_raw", {{"id", "b"}, {"hex", "00000002 6869"}}));
        QTRY_VERIFY(service->hasRequest());
        service->sendImage(solid(4, 4, Qt::green));
        QVERIFY(!modules->waitFor("image", kWait, idIs("b")).isEmpty());
        // a's header goes on where it stopped, even split once more.
        modules->send(command("send_raw",
            {{"id", "a"}, {"hex", "00 03 61 62 63"}, {"chunks", QJsonArray {1}}, {"gap_ms", 50}}));
        QTRY_VERIFY(service->hasRequest());
        service->sendImage(solid(4, 4, Qt::green));
        QVERIFY(!modules->waitFor("image", kWait, idIs("a")).isEmpty());
        QCOMPARE(images("b"), 1);
    }

    // A request over the limit is reported and skipped as it arrives, never buffered; the module
    // goes on being read.
    void longRequestsAreSkipped_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("length");
        // 64 KiB + 1 with all its bytes, then a proper request.
        QTest::newRow("just over")
            << QString("00010001" + QString("78").repeated(65537) + "00000002 6f6b") << "65537";
        // A length no module means: its bytes are skipped for good.
        QTest::newRow("negative as int32") << QString("80000000 0000 0002 6f6b") << "2147483648";
    }

    void longRequestsAreSkipped()
    {
        QFETCH(QString, hex);
        QFETCH(QString, length);
        QVERIFY(connectModule("a"));
        allow("a", true);
        const QString warning = QStringLiteral("Module at port %1 sent a request of %2 bytes, "
                                               "over the limit of 65536; skipped")
                                    .arg(ports["a"])
                                    .arg(length);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        vxtest::MessageWatch watch;
        modules->send(command("send_raw", {{"id", "a"}, {"hex", hex}}));
        QVERIFY(QTest::qWaitFor([&] { return watch.seen(warning); }, kWait));
        if (length == "65537") {
            QVERIFY(handled(watch, "ok"));
            QVERIFY(service->hasRequest());
        } else {
            // The bytes behind such a header are its payload.
            QVERIFY(!watch.seen("received msg: ok"));
            QVERIFY(!service->hasRequest());
        }
    }

    // A sixth module takes row 0; the module shown there before can no longer be blocked from the
    // window, so it is blocked.
    void sixthModuleTakesRowZero()
    {
        for (const char* id : {"a", "b", "c", "d", "e"}) {
            QVERIFY(connectModule(id));
            allow(id, true);
        }
        QCOMPARE(rowOf("a"), 0);
        QVERIFY(connectModule("f"));
        QCOMPARE(rowOf("f"), 0);
        QCOMPARE(table()->item(0, 0)->checkState(), Qt::Unchecked);
        vxtest::MessageWatch watch;
        modules->send(command("request", {{"id", "a"}, {"text", "still here"}}));
        QVERIFY(handled(watch, "still here"));
        QVERIFY(!service->hasRequest());
    }

    void startAllStopAllDisconnectAll()
    {
        for (const char* id : {"a", "b", "c"})
            QVERIFY(connectModule(id));
        button("startBtn")->click();
        for (const char* id : {"a", "b", "c"})
            QCOMPARE(table()->item(rowOf(id), 0)->checkState(), Qt::Checked);
        button("stopBtn")->click();
        for (const char* id : {"a", "b", "c"})
            QCOMPARE(table()->item(rowOf(id), 0)->checkState(), Qt::Unchecked);
        button("disconnectBtn")->click();
        for (const char* id : {"a", "b", "c"})
            QCOMPARE(modules->waitFor("closed", kWait, idIs(id)).value("by").toString(),
                QStringLiteral("peer"));
        QCOMPARE(service->clientCount(), 0);
        for (int row = 0; row < ExportWindow::kRows; ++row) {
            for (int column = 0; column < ExportWindow::kColumns; ++column)
                QVERIFY(!table()->item(row, column));
        }
    }

    // A module that goes takes its record and socket with it. A new module from the same port
    // then takes its row, and Disconnect All ends that one.
    void closedModuleLeavesNothingBehind()
    {
        QVERIFY(connectModule("a"));
        QCOMPARE(service->clientCount(), 1);
        QCOMPARE(vxtest::liveObjects("QTcpSocket").size(), 1);
        // A reset leaves no TIME_WAIT, so the port can be used again at once.
        modules->send(command("close", {{"id", "a"}, {"reset", true}}));
        QTRY_COMPARE(service->clientCount(), 0);
        QTRY_VERIFY(vxtest::liveObjects("QTcpSocket").isEmpty());

        const int port = ports["a"];
        QVERIFY(connectModule("b", {{"local_port", port}}));
        QCOMPARE(ports["b"], port);
        QCOMPARE(rowOf("b"), 0);
        QCOMPARE(service->clientCount(), 1);
        allow("b", true);
        button("disconnectBtn")->click();
        QCOMPARE(modules->waitFor("closed", kWait, idIs("b")).value("by").toString(),
            QStringLiteral("peer"));
        QCOMPARE(service->clientCount(), 0);
        QTRY_VERIFY(vxtest::liveObjects("QTcpSocket").isEmpty());
    }

    // Two live modules with one port number (from two loopback addresses) share a row: the
    // second took the first's. Disconnect All ends both; none is left receiving frames with no
    // row to block it.
    void disconnectEndsEveryModuleOnThePort()
    {
        QVERIFY(connectModule("a", {{"from", "127.0.0.2"}}));
        QVERIFY(connectModule("b", {{"from", "127.0.0.3"}, {"local_port", ports["a"]}}));
        QCOMPARE(ports["b"], ports["a"]);
        QCOMPARE(rowOf("b"), 0);
        QCOMPARE(service->clientCount(), 2);
        allow("b", true);
        button("disconnectBtn")->click();
        for (const char* id : {"a", "b"})
            QCOMPARE(modules->waitFor("closed", kWait, idIs(id)).value("by").toString(),
                QStringLiteral("peer"));
        QCOMPARE(service->clientCount(), 0);
    }

    void stopListeningAndListenAgain()
    {
        QVERIFY(connectModule("a"));
        button("exportBtn")->click();
        QCOMPARE(button("exportBtn")->text(), QStringLiteral("Start listen"));
        QVERIFY(!service->isListening());
        modules->send(command("connect", {{"id", "late"}, {"port", 14241}}));
        QVERIFY(!modules->waitFor("connect_failed", kWait, idIs("late")).isEmpty());
        // Modules already connected stay.
        QCOMPARE(service->clientCount(), 1);
        button("exportBtn")->click();
        QCOMPARE(button("exportBtn")->text(), QStringLiteral("Stop listen"));
        QVERIFY(connectModule("b"));
        QCOMPARE(service->clientCount(), 2);
        QCOMPARE(rowOf("b"), 1);
    }
};

VX_TEST_MAIN(TestExportService)
#include "tst_exportservice.moc"
