#include "VxTest.h"
#include "main/NetworkWatch.h"

#include <QProcess>
#include <QSignalSpy>

// Runs in its own network namespace: the interfaces it adds and removes exist only there.
class TestNetworkWatch : public QObject
{
    Q_OBJECT

private:
    static bool ip(const QStringList& args)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), args);
        return process.waitForFinished(5000) && process.exitCode() == 0;
    }

private slots:
    void reportsWholeInterfacesComingAndGoing()
    {
        NetworkWatch watch(nullptr, 50);
        QSignalSpy added(&watch, &NetworkWatch::interfaceAdded);
        QSignalSpy removed(&watch, &NetworkWatch::interfaceRemoved);

        QVERIFY(ip({ "link", "add", "vxwa", "type", "veth", "peer", "name", "vxwb" }));
        QTRY_COMPARE(added.count(), 2);
        QStringList names { added[0][0].toString(), added[1][0].toString() };
        names.sort();
        QCOMPARE(names, QStringList({ "vxwa", "vxwb" }));

        // Address and state changes are not interfaces coming or going.
        QVERIFY(ip({ "addr", "add", "10.88.0.1/24", "dev", "vxwa" }));
        QVERIFY(ip({ "link", "set", "vxwa", "up" }));
        watch.poll();
        QCOMPARE(added.count(), 2);
        QCOMPARE(removed.count(), 0);

        QVERIFY(ip({ "link", "del", "vxwa" })); // takes its peer with it
        QTRY_COMPARE(removed.count(), 2);
        QVERIFY(!NetworkWatch::interfaceNames().contains("vxwa"));
        QVERIFY(NetworkWatch::interfaceNames().contains("lo"));
    }
};

VX_TEST_MAIN(TestNetworkWatch)
#include "tst_networkwatch.moc"
