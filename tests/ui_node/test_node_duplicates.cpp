// Two MACs at one IP address, on the node setup screen against simulated
// nodes on a simulated network: both listed and flagged, and a Put that
// would give a node the address another listed node holds asks first.
#define RIG_SUBNET 96
#include "node_rig.h"

using namespace rig;

class TestNodeDuplicates : public QObject {
    Q_OBJECT
private slots:
    void sameAddressTwoNodesFlagged()
    {
        // Node 1 answers from node 0's address (on ports of its own).
        Rig r(3, [](int i, gs::nodesim::NodeConfig& c) {
            if (i != 1) return;
            c.Address = QHostAddress(NodeIp(0));
            c.UdpPort1 = c.UdpPort2 = quint16(kUdpPort + 1);
            c.TcpPort = quint16(kTcpPort + 1);
        });
        QVERIFY(r.ShowAndDiscover(3));
        const QString flag =
            QStringLiteral("IP address %1 is held by two nodes: 0020AB100000, 0020AB100001").arg(NodeIp(0));
        QCOMPARE(r.Model().ipConflicts().size(), 1);
        QCOMPARE(r.Model().ipConflicts().first().Macs, (QStringList{"0020AB100000", "0020AB100001"}));
        QCOMPARE(r.Find<QLabel>("lblTest")->text(), flag);
        // A new discovery starts without the flag.
        r.Click("cmdDiscover");
        QCOMPARE(r.Find<QLabel>("lblTest")->text(), QString());
        QVERIFY(QTest::qWaitFor([&] { return !r.Model().DiscoveryRunning(); }, 5000));
        QCOMPARE(r.Find<QLabel>("lblTest")->text(), flag);
    }

    // A Put of a static address that another listed node holds is asked
    // first; No (the default) puts nothing, Yes puts it.
    void staticIpTakenAsksFirst_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("No") << false;
        QTest::newRow("Yes") << true;
    }
    void staticIpTakenAsksFirst()
    {
        QFETCH(bool, answer);
        Rig r(2);
        QVERIFY(r.ShowAndDiscover(2));
        QVERIFY(r.Connect(0));
        QStringList asked;
        r.screens->SetAsker([&](const QString& text, const QString& title) {
            asked << title + u'|' + text;
            return answer;
        });
        gs::nodescreen::NodeSetupModel& m = r.Model();
        const auto put = [&](const QString& ip) {
            m.SetAdvancedTexts(QString::number(kTcpPort), QString::number(kUdpPort), ip, m.gatewayText(),
                               m.subnetText(), "0");
            m.PutAdvanced();
        };
        // Its own address and an address nobody listed holds: no question.
        for (const QString& ip : {NodeIp(0), QStringLiteral("127.96.7.7")}) {
            put(ip);
            QVERIFY(asked.isEmpty());
            QVERIFY(r.Password().isVisible());
            r.Click("cmdExit");
        }
        put(NodeIp(1));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first(), QStringLiteral("Static IP Address|IP address %1 is held by node 0020AB100001, listed "
                                               "by the last discovery.|Two nodes with one address cannot both be "
                                               "reached there.||Put Static IP Address %1 to the node?")
                                    .arg(NodeIp(1)));
        const QByteArray taken = gs::node::U32(QHostAddress(NodeIp(1)).toIPv4Address());
        if (answer) {
            QVERIFY(r.Password().isVisible());
            r.EnterPassword("OpenAccess");
            QVERIFY(QTest::qWaitFor([&] { return r.sim.Config(0).StaticIp == taken; }, 3000));
        } else {
            QVERIFY(!r.Password().isVisible());  // nothing on its way to the node
            QTest::qWait(300);
            QVERIFY(r.sim.Config(0).StaticIp != taken);
        }
    }
};

QTEST_MAIN(TestNodeDuplicates)
#include "test_node_duplicates.moc"
