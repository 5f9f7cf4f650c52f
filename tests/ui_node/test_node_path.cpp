// The Ethernet path through the whole program, by clicks, offscreen, in a
// working folder of its own: communications setup -> Ethernet -> the node
// screen lists the simulated nodes -> a node -> Device Discovery -> a device
// -> Main Menu starts the stand-in device program with the node line, and the
// program ends. The node client and the node meet on a simulated network on
// virtual time; every address is in 127.95.0.0/16.
#include "node_sim.h"
#include "selection_model/fakes.h"
#include "sim_network.h"
#include "ui/comm_setup/frm_comm.h"
#include "ui/navigator/screens.h"
#include "ui/node/frm_setup.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <memory>

using namespace gs;
using namespace gs::ui;
using namespace gs::nodesim;

class TestNodePath : public QObject {
    Q_OBJECT

    static void clickRow(QTableWidget* grid, int row)
    {
        const QRect r = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }

private slots:
    // The meter behind the node decides the device program.
    void ethernetPath_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("gridType");
        QTest::addColumn<QString>("program");
        QTest::newRow("weight transmitter") << 6 << 3 << "WT TXMR"
                                            << "SCALEQ.exe";
        // The series 2F shows as "DPM" like the panel meter, yet has its own program.
        QTest::newRow("panel meter series 2F") << 4 << 1 << "DPM"
                                               << "PANELC.exe";
    }
    void ethernetPath()
    {
        QFETCH(int, type);
        QFETCH(int, revision);
        QFETCH(QString, gridType);
        QFETCH(QString, program);
        QTemporaryDir dir;
        QVERIFY(gs::test::installStandIn(dir.path(), program));
        const QString record = dir.filePath("record.log");
        qputenv("GS_STAND_IN_RECORD", record.toLocal8Bit());
        // The program's own settings point discovery at loopback.
        gs::test::writeFile(dir.filePath("Gaugeset.ini"),
                            "[network]\nbroadcast=127.95.255.255\nresolutionServer=127.95.250.1\n");

        // The program's node client and the node meet on a simulated network.
        SimNetwork net;
        node::SetDefaultTransport(&net);
        const auto restore = qScopeGuard([] { node::SetDefaultTransport(nullptr); });
        NodeSimulator sim(net);
        QString error;
        NodeConfig c;
        c.Mac = NodeSimulator::BatchMac(0);
        c.Address = QHostAddress("127.95.0.1");
        c.Name = "Weighbridge";
        c.TimeScale = 0;
        QVERIFY2(sim.AddNode(c, &error), qPrintable(error));
        QVERIFY2(sim.ListenBroadcast(QHostAddress("127.95.255.255"), node::kUdpPort1, &error), qPrintable(error));
        BasicMeterSpec meter;
        meter.Address = 4;
        meter.Type = type;
        meter.Revision = revision;
        sim.AddMeter(0, MakeBasicMeter(meter));

        AppShell shell = RunStartup(dir.path());
        QCOMPARE(shell.Settings.BroadcastAddress, QString("127.95.255.255"));
        Screens screens(shell);
        QList<int> exits;
        QStringList shown;
        screens.setExitHandler([&](int status) { exits << status; });
        connect(&screens, &Screens::navigated, this, [&](const QString& s) { shown << s; });
        screens.showComm();
        frmComm* comm = screens.comm();
        QTest::mouseClick(comm->cmdEthernet, Qt::LeftButton);

        auto* node = screens.nodeSetup();
        QVERIFY(node && node->isVisible());
        QVERIFY(!comm->isVisible());
        QCOMPARE(shown.last(), QString("frmSetup"));
        auto* grid = node->findChild<QTableWidget*>("Grid");
        QVERIFY(QTest::qWaitFor([&] { return grid->rowCount() == 1 && !node->Model().DiscoveryRunning(); }, 5000));
        QCOMPARE(grid->item(0, 0)->text(), QString("Weighbridge"));

        clickRow(grid, 0);
        QVERIFY(
            QTest::qWaitFor([&] { return node->Model().isConnected() && node->Model().nodeCombosEnabled(); }, 5000));
        auto* tabs = node->findChild<QTabWidget*>("tabSetup");
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        auto* gridM = node->findChild<QTableWidget*>("GridM");
        QVERIFY(
            QTest::qWaitFor([&] { return gridM->rowCount() == 1 && !node->Model().DeviceDiscoveryRunning(); }, 8000));
        QCOMPARE(gridM->item(0, 2)->text(), gridType);
        clickRow(gridM, 0);
        QTest::mouseClick(node->findChild<QPushButton*>("cmdMainMenu"), Qt::LeftButton);

        const QStringList lines = gs::test::waitForStandInRecord(record);
        QCOMPARE(lines.size(), 1);
        // TCP port 502, the node's MAC, UDP port 2 63179, 127.95.0.1.
        const QString line2 = "01F6" + node::MacText(c.Mac) + "F6CB" + "7F5F0001";
        QVERIFY2(lines.first().startsWith("program=" + program + "\t"), qPrintable(lines.first()));
        QVERIFY2(lines.first().endsWith("|" + line2), qPrintable(lines.first()));
        QCOMPARE(exits, QList<int>{0});
    }
};

QTEST_MAIN(TestNodePath)
#include "test_node_path.moc"
