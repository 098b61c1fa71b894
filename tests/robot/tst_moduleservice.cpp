// The module client against a simulated module server (tests/peers/vxmodule.py --listen):
// connecting without waiting on the GUI thread, trying again until a server is there, its
// connect message and frames, and what the server sends back.
#include "PeerProcess.h"
#include "VxTest.h"
#include "robot/ModuleService.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <memory>

namespace {

constexpr int kWait = 5000;

QJsonObject command(const char* name, QJsonObject fields)
{
    fields.insert(QStringLiteral("cmd"), QLatin1String(name));
    return fields;
}

// A loopback port on which nothing listens (it was free a moment ago).
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestModuleService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PeerProcess> server;
    std::unique_ptr<ModuleService> service;

    bool startServer(quint16 port = 0)
    {
        server = std::make_unique<PeerProcess>(QStringLiteral("vxmodule.py"),
            QStringList {"--listen", "--port", QString::number(port)});
        return server->start(15000);
    }

private slots:
    void init() { service = std::make_unique<ModuleService>(); }

    void cleanup()
    {
        service.reset();
        server.reset();
    }

    void connectsAndAnnouncesItself()
    {
        QVERIFY(startServer());
        service->init(quint16(server->ready().value("port").toInt()));
        QSignalSpy done(service.get(), &ModuleService::connectDone);
        service->connectToServer("TestModule");
        QVERIFY(done.wait(kWait));
        QCOMPARE(done.first().first().toBool(), true);
        const QJsonObject frame = server->waitFor("frame", kWait);
        QCOMPARE(frame.value("hex").toString(),
            QStringLiteral("5665786f72696e20636f6e6e6563743a20546573744d6f64756c65"));
        QCOMPARE(frame.value("text").toString(), QStringLiteral("Vexorin connect: TestModule"));

        QImage image(5, 3, QImage::Format_RGBA8888);
        image.fill(QColor(9, 8, 7));
        service->sendImage(image);
        const QJsonObject png = server->waitFor("frame", kWait).value("png").toObject();
        QCOMPARE(png.value("width").toInt(), 5);
        QCOMPARE(png.value("height").toInt(), 3);
        QCOMPARE(png.value("pixel").toString(), QStringLiteral("090807ff"));
    }

    // Every try is a new attempt: a server that comes up after the first refusal is found.
    void findsAServerThatComesLater()
    {
        const quint16 port = freePort();
        service->init(port);
        QSignalSpy done(service.get(), &ModuleService::connectDone);
        vxtest::MessageWatch watch;
        // Nothing waits on the GUI thread: tries and pauses run on a timer.
        QElapsedTimer clock;
        clock.start();
        service->connectToServer("Late");
        QVERIFY(clock.elapsed() < ModuleService::kTryWaitMs);
        QVERIFY(QTest::qWaitFor(
            [&] { return watch.seen("ModuleService wait for connection 1..."); }, 3 * kWait));
        QVERIFY(done.isEmpty());
        QVERIFY(startServer(port));
        QVERIFY(done.wait(3 * kWait));
        QCOMPARE(done.first().first().toBool(), true);
        QCOMPARE(server->waitFor("frame", kWait).value("text").toString(),
            QStringLiteral("Vexorin connect: Late"));
    }

    // Frames from the server are read whole, an empty one does not hold back the next.
    void readsTheServersFrames()
    {
        QVERIFY(startServer());
        service->init(quint16(server->ready().value("port").toInt()));
        QSignalSpy done(service.get(), &ModuleService::connectDone);
        service->connectToServer("TestModule");
        QVERIFY(done.wait(kWait));
        const QJsonObject connected = server->waitFor("connected", kWait);
        vxtest::MessageWatch watch;
        server->send(command("send_raw",
            {{"id", connected.value("id")},
                {"hex", "00000000 00000000  00000005 00000005 68 65 6c 6c 6f"}}));
        QVERIFY(QTest::qWaitFor([&] { return watch.seen("received msg: hello"); }, kWait));
        server->send(command(
            "send_raw", {{"id", connected.value("id")}, {"hex", "00000003 00000003 61 0a 62"}}));
        QVERIFY(QTest::qWaitFor([&] { return watch.seen("received msg: a.b"); }, kWait));
    }

    void connectWithoutPortIsRefused()
    {
        QTest::ignoreMessage(
            QtWarningMsg, "Module connectToServer: the module service has no port yet");
        service->connectToServer("TestModule");
        QVERIFY(!service->isConnecting());
    }
};

VX_TEST_MAIN(TestModuleService)
#include "tst_moduleservice.moc"
