// The plant's inventory on a simulated network on virtual time: three nodes
// with devices behind them, one protected, one named with a comma and one
// with a name a spreadsheet would take for a formula; the rows as JSON and CSV
// against a table of expected rows, and the progress with its time left.
// No system socket is opened.
#include "common/sim_nodes.h"
#include "ethernet/node_client.h"
#include "ethernet/node_inventory.h"
#include "node_sim.h"
#include "sim_network.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

using namespace gs::node;
using namespace gs::nodesim;

namespace {

// The loopback broadcast address serves as both the client's broadcast target and the simulator's
// listen address, so discovery datagrams reach the simulated nodes.
const QHostAddress kBroadcast(QStringLiteral("127.255.255.255"));

ClientOptions options(SimNetwork& net)
{
    ClientOptions o;
    o.BroadcastAddress = kBroadcast.toString();
    // Both UDP ports are set to the port the simulator listens on for broadcasts.
    o.UdpPort1 = o.UdpPort2 = kUdpPort1;
    // The short windows, timeouts and poll interval keep each inventory run brief.
    o.DiscoveryWindowMs = 400;
    o.DiscoveryRepeats = 1;
    o.DiscoveryRepeatMs = 100;
    o.ReplyTimeoutMs = 300;
    o.ReconnectTimeoutMs = 700;
    o.ReconnectIntervalMs = 100;
    o.PollMs = 20;
    o.DiscoveryStallMs = 400;
    o.Net = &net;
    // The nodes answer on the interface whose subnet holds them.
    o.ListInterfaces = [] {
        return QList<LocalInterface>{{QStringLiteral("plant0"),
                                      0,
                                      false,
                                      true,
                                      {{QHostAddress(QStringLiteral("127.121.0.100")), 16, QHostAddress()}}}};
    };
    return o;
}

// The expected table: node cells, then the device's (address, type, revision;
// the device's line settings are the node's).
struct Expected {
    // Every cell is a string because it is compared both with JSON string values and with CSV
    // text.
    QString Mac, Ip, Name, Type, Protocol, Baud, Parity, Protection, Address, DeviceType, Revision, DeviceProtocol;
};
// Rows go node by node, then by device address within a node. Node 0's meters are added as 7 then
// 3, yet 3 comes first, so the test requires sorting by address rather than by insertion order.
const QList<Expected> kRows = {
    {"0020AB100000", "127.121.0.1", "Node 1", "KNET485", "Modbus RTU", "9600", "None", "no", "3", "DPM", "68",
     "Modbus RTU"},
    {"0020AB100000", "127.121.0.1", "Node 1", "KNET485", "Modbus RTU", "9600", "None", "no", "7", "WT", "54",
     "Modbus RTU"},
    {"0020AB100001", "127.121.0.2", "Pump, north", "KNET485", "Modbus ASCII", "19200", "Even", "no", "2", "DPM", "70",
     "Modbus ASC"},
    {"0020AB100002", "127.121.0.3", "=SUM(A1)", "KTNET485", "Modbus RTU", "9600", "None", "yes", "5", "WT", "40",
     "Modbus RTU"},
};

}  // namespace

class TestNodeInventory : public QObject {
    Q_OBJECT
    std::unique_ptr<SimNetwork> m_net;
    // The simulator is built on *m_net and keeps using it, so the network must outlive it.
    std::unique_ptr<NodeSimulator> m_sim;

private slots:
    // Runs before every test, so each test gets a fresh network and a fresh set of nodes.
    void init()
    {
        m_net = std::make_unique<SimNetwork>();
        m_sim = std::make_unique<NodeSimulator>(*m_net);
        QString error;
        for (int i = 0; i < 3; ++i) {
            // Per the expected table, node i sits at 127.121.0.(i+1), and its MAC ends in i.
            NodeConfig c = gs::test::SimNodeConfig(121, i, kUdpPort1, kDefaultTcpPort);
            if (i == 1) {
                c.Name = QStringLiteral("Pump, north");
                // The expected table gives this node 19200 baud and Even parity. Its meter below
                // carries the same serial triple.
                c.Serial = {2, 6, 2};
            }
            if (i == 2) {
                c.Name = QStringLiteral("=SUM(A1)");
                // With a password set, the table expects this node's protection cell to be yes and
                // its type KTNET485.
                c.Type = 4;
                c.Password = QStringLiteral("Secret1");
            }
            QVERIFY2(m_sim->AddNode(c, &error), qPrintable(error));
        }
        // Without this listener, discovery broadcasts would reach no node.
        QVERIFY2(m_sim->ListenBroadcast(kBroadcast, kUdpPort1, &error), qPrintable(error));
        // The first argument picks the node by index. The first field of the meter tuple is the
        // device address, and the third is the revision the table expects.
        m_sim->AddMeter(0, MakeBasicMeter({7, 2, 54, {1, 5, 0}}));
        m_sim->AddMeter(0, MakeBasicMeter({3, 1, 68, {1, 5, 0}}));
        m_sim->AddMeter(1, MakeBasicMeter({2, 1, 70, {2, 6, 2}}));
        m_sim->AddMeter(2, MakeBasicMeter({5, 2, 40, {1, 5, 0}}));
    }
    void cleanup()
    {
        // The simulator is destroyed before the network it references.
        m_sim.reset();
        m_net.reset();
    }

    void threeNodesWithDevices()
    {
        NodeClient client(options(*m_net));
        QList<InventoryProgress> seen;
        InventoryOptions io;
        // The scanned address range 1..8 includes every added meter address (2, 3, 5, 7).
        io.Devices = true;
        io.Low = 1;
        io.High = 8;
        // The callback copies every progress report so the reports can be checked after the run.
        const QList<InventoryRow> rows =
            TakeInventory(client, io, [&seen](const InventoryProgress& p) { seen.append(p); });
        QCOMPARE(rows.size(), kRows.size());

        // JSON: one object a row, every key in column order.
        const QJsonDocument doc = QJsonDocument::fromJson(InventoryJson(rows, true).toUtf8());
        QVERIFY(doc.isArray());
        const QJsonArray array = doc.array();
        QCOMPARE(array.size(), kRows.size());
        for (int i = 0; i < kRows.size(); ++i) {
            const Expected& e = kRows[i];
            const QJsonObject o = array[i].toObject();
            // 18 keys: 11 node columns plus 7 device columns.
            QCOMPARE(o.keys().size(), 18);
            const QList<std::pair<const char*, QString>> cells = {
                {"mac", e.Mac},
                {"ip", e.Ip},
                {"interface", "plant0"},
                {"name", e.Name},
                {"type", e.Type},
                {"revision", "1.07"},
                {"protocol", e.Protocol},
                {"baud", e.Baud},
                {"parity", e.Parity},
                {"protection", e.Protection},
                {"state", "ok"},
                {"device_address", e.Address},
                {"device_name", ""},
                {"device_type", e.DeviceType},
                {"device_revision", e.Revision},
                {"device_protocol", e.DeviceProtocol},
                {"device_baud", e.Baud},
                {"device_parity", e.Parity},
            };
            // QCOMPARE returns from the test on the first mismatch, so the loop stops at the first
            // wrong cell.
            for (const auto& [key, value] : cells) QCOMPARE(o.value(QLatin1String(key)).toString(), value);
        }

        // CSV: the same rows; a comma quoted, a formula shown as text.
        const QStringList csv = InventoryCsv(rows, true).split(QStringLiteral("\r\n"));
        // Example: a header plus 4 rows, each ending in CRLF, split into 6 parts. The last part is
        // the empty string after the final CRLF.
        QCOMPARE(csv.size(), kRows.size() + 2);  // the header, the rows, the empty rest after the last CRLF
        QCOMPARE(csv[0], QStringLiteral("MAC,IP,INTERFACE,NAME,TYPE,REV,PROTOCOL,BAUD,PARITY,PROTECTED,STATE,DEVICE "
                                        "ADDR,DEVICE NAME,DEVICE TYPE,DEVICE REV,DEVICE PROTOCOL,DEVICE BAUD,"
                                        "DEVICE PARITY"));
        QCOMPARE(csv[1],
                 QStringLiteral(
                     "0020AB100000,127.121.0.1,plant0,Node 1,KNET485,1.07,Modbus RTU,9600,None,no,ok,3,,DPM,68,Modbus "
                     "RTU,9600,None"));
        // csv[2], node 1's second device, is covered by the JSON check only.
        QCOMPARE(csv[3],
                 QStringLiteral("0020AB100001,127.121.0.2,plant0,\"Pump, north\",KNET485,1.07,Modbus ASCII,19200,"
                                "Even,no,ok,2,,DPM,70,Modbus ASC,19200,Even"));
        // A leading '=' gets an apostrophe prefix and no quotes, since the cell has no comma.
        QCOMPARE(csv[4],
                 QStringLiteral("0020AB100002,127.121.0.3,plant0,'=SUM(A1),KTNET485,1.07,Modbus RTU,9600,None,yes,"
                                "ok,5,,WT,40,Modbus RTU,9600,None"));
        QVERIFY(csv[5].isEmpty());

        // Progress before each node and at the end; time left once a node is done.
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen[0].Total, 3);
        // -1 means no estimate, because no node has finished yet.
        QCOMPARE(seen[0].MsLeft, qint64(-1));
        QCOMPARE(InventoryProgressText(seen[0]), QStringLiteral("node 1 of 3 (0020AB100000)"));
        QVERIFY(seen[1].MsLeft >= 0);
        // Only the prefix is compared, since the estimate after "about " depends on timing.
        QVERIFY(InventoryProgressText(seen[2]).startsWith(QStringLiteral("node 3 of 3 (0020AB100002), about ")));
        QCOMPARE(InventoryProgressText(seen[3]), QStringLiteral("3 node(s) visited"));
    }

    // Without devices: one row a node, the device columns left out.
    void nodesOnly()
    {
        NodeClient client(options(*m_net));
        // Default options yield one row per node, so devices are off by default.
        const QList<InventoryRow> rows = TakeInventory(client, {});
        QCOMPARE(rows.size(), 3);
        const QJsonArray array = QJsonDocument::fromJson(InventoryJson(rows, false).toUtf8()).array();
        QCOMPARE(array.size(), 3);
        // 11 keys: the 18 columns minus the 7 device columns.
        QCOMPARE(array[2].toObject().keys().size(), 11);
        QCOMPARE(array[2].toObject().value("protection").toString(), QStringLiteral("yes"));
        // 4 CRLFs: the header plus 3 rows, each terminated.
        QCOMPARE(InventoryCsv(rows, false).count(QStringLiteral("\r\n")), 4);
    }

    // Cells a spreadsheet would evaluate, and cells that need quotes.
    void csvCells_data()
    {
        // Data-driven: csvCells runs once per row added here.
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "Node 1"
                               << "Node 1";
        QTest::newRow("=") << "=1+1"
                           << "'=1+1";
        QTest::newRow("+") << "+1"
                           << "'+1";
        QTest::newRow("-") << "-1"
                           << "'-1";
        QTest::newRow("@") << "@SUM(A1)"
                           << "'@SUM(A1)";
        QTest::newRow("tab") << "\tx"
                             << "'\tx";
        // A CR both gets the apostrophe prefix and forces quoting, so the quotes wrap the prefixed
        // text.
        QTest::newRow("CR") << "\rx"
                            << "\"'\rx\"";
        // The comma forces quoting, and each embedded quote is doubled.
        QTest::newRow("comma and quote") << "a,\"b\""
                                         << "\"a,\"\"b\"\"\"";
        // An empty cell stays empty and gets no quotes.
        QTest::newRow("empty") << ""
                               << "";
    }
    void csvCells()
    {
        QFETCH(QString, cell);
        QFETCH(QString, written);
        QCOMPARE(CsvCell(cell), written);
    }
};

// Creates a non-GUI application, so the test runs without a display.
QTEST_GUILESS_MAIN(TestNodeInventory)
#include "test_node_inventory.moc"
