// The node setup screen driven by clicks, offscreen, against simulated nodes
// on loopback.
#include "node_rig.h"

#include "setup/setup_store.h"

using namespace rig;
using gs::nodesim::BasicMeterSpec;
using gs::nodesim::MakeBasicMeter;

// Each slot makes its own Rig, so the nodes, temporary folder, settings and recorded messages are
// fresh every time; Rig(0) has no nodes at all.
class TestFrmSetup : public QObject {
    Q_OBJECT
private slots:
    void initialTexts()
    {
        Rig r(0);
        auto& s = r.Screen();
        // The blanks between "Node Setup" and the connection status are part of the title and are
        // compared exactly.
        QCOMPARE(s.windowTitle(), QString("Node Setup            No Node Connected"));
        auto* tabs = r.Find<QTabWidget>("tabSetup");
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QString("Node Discovery"));
        QCOMPARE(tabs->tabText(1), QString("Device Discovery"));
        QCOMPARE(tabs->tabText(2), QString("Advanced Settings"));
        QCOMPARE(r.Find<QPushButton>("cmdDiscover")->text(), QString("Repeat Node Discovery"));
        // Defaults before any node is read: address range 1 to 10, TCP port 502, UDP port 2 63179,
        // assign subnet 0.0.0.0.
        QCOMPARE(r.Find<QLineEdit>("txtLoAddr")->text(), QString("1"));
        QCOMPARE(r.Find<QLineEdit>("txtHiAddr")->text(), QString("10"));
        QCOMPARE(r.Find<QLineEdit>("txtTCPPort")->text(), QString("502"));
        QCOMPARE(r.Find<QLineEdit>("txtUDPPort2")->text(), QString("63179"));
        QCOMPARE(r.Find<QLineEdit>("txtAssignSubnet")->text(), QString("0.0.0.0"));
        QCOMPARE(r.Find<QLabel>("lblMACA")->text(), QString("MAC # "));
        // Combo items keep their leading padding, so text comparisons must include the blanks.
        QCOMPARE(r.Find<QComboBox>("cboBaud")->itemText(0), QString("  300"));
        QCOMPARE(r.Find<QComboBox>("cboParity")->itemText(1), QString(" Odd"));
        QCOMPARE(r.Find<QCheckBox>("chkDiscoverHi")->text(), QString("Check1"));
        QCOMPARE(r.Find<QTimer>("Timer1")->interval(), 1000);
        // The grids carry their layout strings' headers, blanks included.
        QCOMPARE(r.Grid()->horizontalHeaderItem(0)->text(), QString("NODE NAME"));
        QCOMPARE(r.Grid()->horizontalHeaderItem(3)->text(), QString("PORT 2"));
        // GridM has nine columns; like Grid, its headers keep their padding, as in "  TYPE  ".
        QCOMPARE(r.GridM()->columnCount(), 9);
        QCOMPARE(r.GridM()->horizontalHeaderItem(2)->text(), QString("  TYPE  "));
        QCOMPARE(r.GridM()->horizontalHeaderItem(8)->text(), QString("READING FORMAT"));
    }

    void discoveryFillsGrid()
    {
        // Three simulated nodes, indexes 0 to 2, answer the broadcast.
        Rig r(3);
        QVERIFY(r.ShowAndDiscover(3));
        QTableWidget* g = r.Grid();
        QStringList macs;
        for (int row = 0; row < 3; ++row) {
            // The order of replies is not assumed, so MACs are gathered and node 0's row is found
            // by its MAC below.
            macs << g->item(row, 1)->text();
            // Column 3 is PORT 2; every rig node listens on kUdpPort.
            QCOMPARE(g->item(row, 3)->text(), QString::number(kUdpPort));
            QCOMPARE(g->item(row, 0)->textAlignment() & Qt::AlignHorizontal_Mask, int(Qt::AlignLeft));
            QCOMPARE(g->item(row, 1)->textAlignment() & Qt::AlignHorizontal_Mask, int(Qt::AlignHCenter));
        }
        // indexOf gives -1 when node 0's MAC is missing, which the next check catches.
        const int first = int(macs.indexOf(gs::node::MacText(gs::nodesim::NodeSimulator::BatchMac(0))));
        QVERIFY(first >= 0);
        // The test expects node index 0 to be listed under the name "Node 1".
        QCOMPARE(g->item(first, 0)->text(), QString("Node 1"));
        QCOMPARE(g->item(first, 2)->text(), NodeIp(0));
        QVERIFY(!r.Find<QLabel>("lblProgress")->isVisible());
        // A discovery that finds nodes raises no message at all.
        QCOMPARE(r.sink.Messages.size(), 0);

        // Repeat Node Discovery lists each node once again.
        r.Click("cmdDiscover");
        // Discovery starts within the click handler, so it is already running when the click
        // returns.
        QVERIFY(r.Model().DiscoveryRunning());
        QVERIFY(QTest::qWaitFor([&] { return !r.Model().DiscoveryRunning(); }, 5000));
        // The grid is rebuilt rather than appended to: still three rows, one per node.
        QCOMPARE(g->rowCount(), 3);
    }

    void noNodes()
    {
        Rig r(0);
        r.Screen().ShowScreen();
        QVERIFY(QTest::qWaitFor([&] { return !r.Model().DiscoveryRunning(); }, 5000));
        // With no replies, the grid holds a single placeholder row instead of being left empty.
        QCOMPARE(r.Grid()->rowCount(), 1);
        QCOMPARE(r.Grid()->item(0, 0)->text(), QString("No Nodes"));
        QCOMPARE(r.sink.Messages.size(), 1);
        QCOMPARE(r.sink.Last(), QString("No Nodes Discovered."));
    }

    void escapeStopsDiscovery()
    {
        Rig r(1);
        r.Screen().ShowScreen();
        // Showing the screen starts LAN discovery at once.
        QVERIFY(r.Model().DiscoveryRunning());
        QTest::keyClick(&r.Screen(), Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !r.Model().DiscoveryRunning(); }, 1000));
    }

    void wanChecks_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("message");
        // Rows: an empty public address, the all-zero address and a three-part address; each one
        // is refused with an IP Error message.
        QTest::newRow("none") << ""
                              << "Enter the Router's Public IP Address and click 'Repeat Node Discovery'.";
        QTest::newRow("zero") << "0.0.0.0"
                              << "IP Address Error.  0.0.0.0  is invalid";
        QTest::newRow("not an address") << "127.93.0"
                                        << "IP Address Error.  127.93.0  is invalid";
    }
    void wanChecks()
    {
        QFETCH(QString, ip);
        QFETCH(QString, message);
        Rig r(1);
        QVERIFY(r.ShowAndDiscover(1));
        // optLANWAN1 switches discovery to WAN, aimed at the address in txtPublicIP.
        QTest::mouseClick(r.Find<QRadioButton>("optLANWAN1"), Qt::LeftButton);
        r.Type("txtPublicIP", ip);
        r.Click("cmdDiscover");
        // Refused: nothing is sent and the list stays as it was.
        QVERIFY(!r.Model().DiscoveryRunning());
        QCOMPARE(r.sink.Last(), message);
        QCOMPARE(r.sink.LastTitle(), QString("IP Error"));
        // The single row is the one node found by the earlier LAN discovery, left untouched.
        QCOMPARE(r.Grid()->rowCount(), 1);
    }

    void wanDiscovery()
    {
        Rig r(2);
        QVERIFY(r.ShowAndDiscover(2));
        QTest::mouseClick(r.Find<QRadioButton>("optLANWAN1"), Qt::LeftButton);
        // Using node 1's own address as the public one means WAN discovery reaches only node 1, so
        // the grid is replaced by a single row.
        r.Type("txtPublicIP", NodeIp(1));
        r.Click("cmdDiscover");
        QVERIFY(QTest::qWaitFor([&] { return !r.Model().DiscoveryRunning(); }, 5000));
        QCOMPARE(r.Grid()->rowCount(), 1);
        QCOMPARE(r.Grid()->item(0, 2)->text(), NodeIp(1));
    }

    void macChecks_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("title");
        // The hyphenated form is 17 characters and would fail the length check too; the row shows
        // that the hyphen check wins.
        QTest::newRow("hyphens before length") << "00-20-AB-CD-EF-01"
                                               << "Omit Hyphens";
        QTest::newRow("blank") << "0020 ABCDEF01"
                               << "Omit Spaces";
        QTest::newRow("length") << "0020ABCDEF0"
                                << "Check MAC Addr";
        // "0020ABCDEF" is ten characters, so G is character 11, the one the message names.
        QTest::newRow("G at 11") << "0020ABCDEFGH"
                                 << "Invalid Characters";
    }
    void macChecks()
    {
        QFETCH(QString, mac);
        QFETCH(QString, title);
        // These checks run before anything is sent, so no node is needed.
        Rig r(0);
        r.Type("txtMACAddr", mac);
        r.Click("cmdLocate");
        QCOMPARE(r.sink.Messages.size(), 1);
        QCOMPARE(r.sink.LastTitle(), title);
        if (title == "Invalid Characters")
            QCOMPARE(r.sink.Last(), QString("Character number11 is not a hex character 0-9, A-F"));
    }

    void locateFillsPublicAddress()
    {
        Rig r(2);
        // Locating node 1 by its MAC fills txtPublicIP with that node's address and selects WAN
        // discovery.
        r.Type("txtMACAddr", gs::node::MacText(gs::nodesim::NodeSimulator::BatchMac(1)));
        r.Click("cmdLocate");
        QVERIFY(QTest::qWaitFor([&] { return r.Find<QLineEdit>("txtPublicIP")->text() == NodeIp(1); }, 5000));
        QVERIFY(r.Find<QRadioButton>("optLANWAN1")->isChecked());
    }

    void connectShowsIdentity()
    {
        // Only node 0 is customised; per the inline comment, the three serial values are protocol,
        // baud index and parity.
        Rig r(2, [](int i, gs::nodesim::NodeConfig& c) {
            if (i == 0) {
                c.Name = "Line 4 scales";
                c.Type = 4;
                c.Serial = {2, 4, 1};  // Modbus ASCII, 4800, odd
            }
        });
        QVERIFY(r.ShowAndDiscover(2));
        int row = 0;
        while (r.Grid()->item(row, 2)->text() != NodeIp(0)) ++row;
        QVERIFY(r.Connect(row));
        // startsWith because more text follows the node name in the title.
        QVERIFY(r.Screen().windowTitle().startsWith("Node Setup             Line 4 scales"));
        QCOMPARE(r.Find<QLabel>("lblIPB")->text(), NodeIp(0));
        // A node Type of 4 is shown as KTNET485.
        QCOMPARE(r.Find<QLabel>("lblNodeTypeB")->text(), QString("KTNET485"));
        QCOMPARE(r.Find<QLabel>("lblNameB")->text(), QString("Line 4 scales"));
        QVERIFY(r.Find<QLabel>("lblStatus")->text().contains("Connected"));
        // The serial settings were read on connecting.
        QCOMPARE(r.Find<QComboBox>("cboNodeProto")->currentText(), QString("Modbus ASCII"));
        QCOMPARE(r.Find<QComboBox>("cboBaud")->currentText(), QString(" 4800"));
        QCOMPARE(r.Find<QComboBox>("cboParity")->currentText(), QString(" Odd"));
        QCOMPARE(r.sink.Messages.size(), 0);
    }

    // A node name with terminal controls is listed with them escaped.
    void controlCharactersShownVisibly()
    {
        // The name carries ESC and BEL control bytes.
        Rig r(1, [](int, gs::nodesim::NodeConfig& c) { c.Name = "Evil\x1b]0;owned\x07"; });
        QVERIFY(r.ShowAndDiscover(1));
        // The cell may be padded, hence trimmed; each control byte appears as \x followed by two
        // uppercase hex digits.
        QCOMPARE(r.Grid()->item(0, 0)->text().trimmed(), QString("Evil\\x1B]0;owned\\x07"));
        QVERIFY(r.Connect(0));
        QCOMPARE(r.Find<QLabel>("lblNameB")->text(), QString("Evil\\x1B]0;owned\\x07"));
    }

    void putNeedsPassword()
    {
        Rig r(2, [](int i, gs::nodesim::NodeConfig& c) {
            if (i == 0) c.Password = "Secret7";
        });
        QVERIFY(r.ShowAndDiscover(2));
        int row = 0;
        while (r.Grid()->item(row, 2)->text() != NodeIp(0)) ++row;
        QVERIFY(r.Connect(row));
        // Clicks the centre of tab 1, Device Discovery, on the tab bar, as the operator would.
        QTest::mouseClick(r.Find<QTabWidget>("tabSetup")->tabBar(), Qt::LeftButton, {},
                          r.Find<QTabWidget>("tabSetup")->tabBar()->tabRect(1).center());
        emit r.Find<QComboBox>("cboBaud")->activated(6);
        r.Click("cmdPutSP");
        QVERIFY(r.Password().isVisible());
        // The form opens prefilled with "OpenAccess", the same value the tests submit unchanged to
        // unprotected nodes.
        QCOMPARE(r.Find<QLineEdit>("txtPassword")->text(), QString("OpenAccess"));

        // Letter case matters: refused by the node, nothing changes.
        r.EnterPassword("secret7");
        QVERIFY(QTest::qWaitFor([&] { return r.sink.Count("Password Error") == 1; }, 3000));
        QVERIFY(r.Password().isVisible());
        // A refused password leaves the node at baud index 5.
        QCOMPARE(r.sim.Config(0).Serial.BaudIndex, 5);

        r.EnterPassword("Secret7");
        QVERIFY(QTest::qWaitFor([&] { return r.sim.Config(0).Serial.BaudIndex == 6; }, 3000));
        QVERIFY(!r.Password().isVisible());

        // Remembered for this node: the next change goes straight through.
        r.Find<QComboBox>("cboParity")->setFocus();
        emit r.Find<QComboBox>("cboParity")->activated(2);
        r.Click("cmdPutSP");
        // Checked straight after the click: the remembered password means no form is shown.
        QVERIFY(!r.Password().isVisible());
        QVERIFY(QTest::qWaitFor([&] { return r.sim.Config(0).Serial.Parity == 2; }, 3000));

        // Forgotten once the node is let go.
        r.Find<QTabWidget>("tabSetup")->setCurrentIndex(0);
        // Connecting the other node releases this one, and connecting back finds its password
        // forgotten, so the Put asks again.
        QVERIFY(r.Connect(row == 0 ? 1 : 0));
        QVERIFY(r.Connect(row));
        r.Click("cmdPutSP");
        QVERIFY(r.Password().isVisible());
        r.Click("cmdExit");
        QVERIFY(!r.Password().isVisible());
    }

    void nodeFileRemembersNoPassword()
    {
        Rig r(1, [](int, gs::nodesim::NodeConfig& c) { c.Password = "Secret7"; });
        QVERIFY(r.ShowAndDiscover(1));
        QVERIFY(r.Connect(0));
        emit r.Find<QComboBox>("cboBaud")->activated(6);
        r.Click("cmdPutSP");
        r.EnterPassword("Secret7");
        QVERIFY(QTest::qWaitFor([&] { return r.sim.Config(0).Serial.BaudIndex == 6; }, 3000));
        // The node file is written into the rig's own temporary folder.
        QFile f(r.dir.filePath("NodeFileGS"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        const QByteArray mac = gs::node::MacText(gs::nodesim::NodeSimulator::BatchMac(0)).toLatin1();
        // The file records the selected node and a node entry by MAC, but holds the password
        // neither as plain text nor in its encoded hex form.
        QVERIFY(text.contains("selected=" + mac));
        QVERIFY(text.contains("node=" + mac));
        QVERIFY(!text.contains("Secret7"));
        QVERIFY(!text.contains(gs::node::EncodedPasswordBytes("Secret7").toHex().toUpper()));
    }

    void comboRules()
    {
        Rig r(1);
        // Before a node's settings are read the protocol and parity boxes do
        // nothing; the baud box still turns white.
        auto* proto = r.Find<QComboBox>("cboNodeProto");
        auto* parity = r.Find<QComboBox>("cboParity");
        emit proto->activated(0);
        // Before settings are read, choosing protocol 0 is ignored and the box stays at index 1.
        QCOMPARE(proto->currentIndex(), 1);
        QVERIFY(parity->isEnabled());
        emit r.Find<QComboBox>("cboBaud")->activated(3);
        // Even without a node, the baud choice turns the box white, while the help topic stays at
        // 4121.
        QCOMPARE(r.Model().baudColor(), gs::nodescreen::kColorWhite);
        QCOMPARE(r.Model().helpTopic(), 4121);

        QVERIFY(r.ShowAndDiscover(1));
        QVERIFY(r.Connect(0));
        emit parity->activated(2);
        // Once connected, protocol 0 forces parity to index 0 and disables the box, with help
        // topic 4120; protocol 2 re-enables it and leaves parity at 0.
        emit proto->activated(0);
        QCOMPARE(parity->currentIndex(), 0);
        QVERIFY(!parity->isEnabled());
        QCOMPARE(r.Model().helpTopic(), 4120);
        emit proto->activated(2);
        QVERIFY(parity->isEnabled());
        QCOMPARE(parity->currentIndex(), 0);
    }

    void busyNodeConnectsLater()
    {
        // The node reports itself busy for 1200 ms, so the first connect is refused and the client
        // keeps retrying every 200 ms until its 6000 ms reconnect limit.
        Rig r(1, [](int, gs::nodesim::NodeConfig& c) { c.BusyForMs = 1200; });
        QVERIFY(r.ShowAndDiscover(1));
        r.ClickRow(r.Grid(), 0);
        QVERIFY(QTest::qWaitFor([&] { return r.sink.Count("Node Busy") == 1; }, 3000));
        QVERIFY(r.sink.Last().startsWith("Selected Node is connected to another Host."));
        QVERIFY(!r.Model().isConnected());
        QVERIFY(QTest::qWaitFor([&] { return r.Model().isConnected(); }, 6000));
        // The retries do not repeat the Node Busy message.
        QCOMPARE(r.sink.Count("Node Busy"), 1);
    }

    void deviceDiscovery()
    {
        Rig r(1);
        // Two meters on node 0, at addresses 3 and 7; types 2 and 3 are listed as WT and CTR.
        BasicMeterSpec weight;
        weight.Address = 3;
        weight.Type = 2;
        weight.Revision = 7;
        BasicMeterSpec counter;
        counter.Address = 7;
        counter.Type = 3;
        counter.Revision = 40;
        r.sim.AddMeter(0, MakeBasicMeter(weight));
        r.sim.AddMeter(0, MakeBasicMeter(counter));
        QVERIFY(r.ShowAndDiscover(1));
        QVERIFY(r.Connect(0));

        QStringList trials;
        // Records each distinct trial address the screen shows during the search; with the node's
        // TimeScale at 1.0, each trial takes wire time, so the label is seen changing.
        QObject::connect(&r.Model(), &gs::nodescreen::NodeSetupModel::changed, &r.Model(), [&] {
            const QString a = r.Find<QLabel>("lblTrialAddr")->text();
            if (!a.isEmpty() && !trials.contains(a)) trials << a;
        });
        auto* tabs = r.Find<QTabWidget>("tabSetup");
        // Opening the Device Discovery tab starts the device search straight away.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        QVERIFY(r.Model().DeviceDiscoveryRunning());
        QVERIFY(QTest::qWaitFor([&] { return r.GridM()->rowCount() == 2; }, 8000));
        QVERIFY(!trials.isEmpty());
        QCOMPARE(r.GridM()->item(0, 1)->text(), QString("3"));
        QCOMPARE(r.GridM()->item(0, 2)->text(), QString("WT"));
        QCOMPARE(r.GridM()->item(1, 2)->text(), QString("CTR"));
        QCOMPARE(r.GridM()->item(0, 5)->text(), QString("Modbus RTU"));
        // The message text, including "devices(s)", is compared exactly.
        QCOMPARE(r.sink.Last(), QString("2 devices(s) discovered at|Device Address 3, 7"));

        // Main Menu hands the weight meter over: node line and program.
        Rig::ClickRow(r.GridM(), 0);
        r.Click("cmdMainMenu");
        QCOMPARE(r.Started, QStringList{"SCALEB.exe"});
        gs::SetupState back;
        QVERIFY(gs::SetupStore(r.dir.path()).Load(back));
        const QString mac = gs::node::MacText(gs::nodesim::NodeSimulator::BatchMac(0));
        // TCP port 502, the MAC, UDP port 2 63179, the node's address.
        QCOMPARE(back.SetupLine2, QString("01F6") + mac + QString("F6CB") + QString("7F5D0001"));
        // The test expects the saved setup string to begin with the meter's type 2 and to hold its
        // address 3, as "003", at zero-based offsets 8 to 10.
        QCOMPARE(back.SetupString.left(1), QString("2"));
        QCOMPARE(back.SetupString.mid(8, 3), QString("003"));
        // The node is let go for the device program.
        QVERIFY(!r.Model().isConnected());
    }

    // A Put that makes the node a client is asked first; No (the default)
    // puts nothing, Yes puts it.
    void clientFunctionAsksFirst_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("No") << false;
        QTest::newRow("Yes") << true;
    }
    void clientFunctionAsksFirst()
    {
        QFETCH(bool, answer);
        Rig r(1);
        QVERIFY(r.ShowAndDiscover(1));
        QVERIFY(r.Connect(0));
        QStringList asked;
        // Replaces the question box: the lambda records "title|text" and returns this row's
        // answer.
        r.screens->SetAsker([&](const QString& text, const QString& title) {
            asked << title + u'|' + text;
            return answer;
        });
        gs::nodescreen::NodeSetupModel& m = r.Model();
        // Keeps the static IP, gateway and subnet as read from the node, so only the function
        // differs between the two Puts.
        m.SetAdvancedTexts(QString::number(kTcpPort), QString::number(kUdpPort), m.staticIpText(), m.gatewayText(),
                           m.subnetText(), "0");
        m.SetFunction(0);
        m.PutAdvanced();
        QVERIFY(asked.isEmpty());  // Server: no question, on to the password
        QVERIFY(r.Password().isVisible());
        // Exit drops this Put before the function 1 case is tried.
        r.Click("cmdExit");
        m.SetFunction(1);
        m.PutAdvanced();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().startsWith("Function: Client|Function: Client makes the node connect out"));
        if (answer) {
            QVERIFY(r.Password().isVisible());
            // The node has no password, so the prefilled "OpenAccess" value is accepted.
            r.EnterPassword("OpenAccess");
            QVERIFY(QTest::qWaitFor([&] { return r.sim.Config(0).Function == 1; }, 3000));
        } else {
            QVERIFY(!r.Password().isVisible());  // nothing on its way to the node
            // Waits 300 ms of virtual time, so a Put, had one been sent, would have arrived.
            QTest::qWait(300);
            QCOMPARE(r.sim.Config(0).Function, 0);
        }
    }

    void noDevices()
    {
        Rig r(1);
        QVERIFY(r.ShowAndDiscover(1));
        QVERIFY(r.Connect(0));
        r.Find<QTabWidget>("tabSetup")->setCurrentIndex(1);
        QVERIFY(QTest::qWaitFor([&] { return r.sink.Count("No Device Response") == 1; }, 8000));
        // The message is made of nine parts separated by "|".
        QCOMPARE(r.sink.Last().split('|').size(), 9);
        QCOMPARE(r.GridM()->rowCount(), 0);
        // Main Menu without a device says so and starts nothing.
        r.Click("cmdMainMenu");
        QCOMPARE(r.sink.LastTitle(), QString("No Device Selected"));
        QVERIFY(r.Started.isEmpty());
    }

    void names()
    {
        Rig r(1);
        BasicMeterSpec meter;
        meter.Address = 2;
        r.sim.AddMeter(0, MakeBasicMeter(meter));
        QVERIFY(r.ShowAndDiscover(1));
        QVERIFY(r.Connect(0));
        r.Find<QTabWidget>("tabSetup")->setCurrentIndex(1);
        QVERIFY(
            QTest::qWaitFor([&] { return r.GridM()->rowCount() == 1 && !r.Model().DeviceDiscoveryRunning(); }, 8000));
        Rig::ClickRow(r.GridM(), 0);

        // Names are limited to 31 characters; the 32-character one is refused on the screen,
        // before the password form.
        const QString longest(31, 'M');
        r.Type("txtName", longest + "X");
        r.Click("cmdSaveName");
        QCOMPARE(r.sink.LastTitle(), QString("Format Error"));
        QCOMPARE(r.sink.Last(),
                 QString("Length of Name is 32 characters.|The maximum allowed is 31 characters.|Name not saved."));
        QVERIFY(!r.Password().isVisible());

        r.Type("txtName", longest);
        r.Click("cmdSaveName");
        // An unprotected node takes the no-protection value.
        QVERIFY(r.Password().isVisible());
        // Continue submits the prefilled value; the grid's first cell changes once the saved name
        // is shown.
        r.Click("cmdContinue");
        QVERIFY(QTest::qWaitFor([&] { return r.GridM()->item(0, 0)->text() == longest; }, 3000));
    }

    // A node that acknowledges a new name but keeps its own: the message
    // names both, and the node list shows the name read back from the node.
    void refusedNodeNameIsReadBack()
    {
        // With "name" in IgnoredFields, the node acknowledges a new name but keeps its own.
        Rig r(1, [](int, gs::nodesim::NodeConfig& c) { c.IgnoredFields << QStringLiteral("name"); });
        QVERIFY(r.ShowAndDiscover(1));
        QVERIFY(r.Connect(0));
        Rig::ClickRow(r.Grid(), 0);
        r.Type("txtName", QStringLiteral("Pump house"));
        r.Click("cmdSaveName");
        QVERIFY(r.Password().isVisible());
        r.Click("cmdContinue");
        // On failure, QVERIFY2 prints the last message recorded.
        QVERIFY2(QTest::qWaitFor([&] { return r.sink.Last().contains(QStringLiteral("\"Pump house\"")); }, 5000),
                 qPrintable(r.sink.Last()));
        // The message also names the node's kept name, "Node 1".
        QVERIFY(r.sink.Last().contains(QStringLiteral("\"Node 1\"")));
        QVERIFY(QTest::qWaitFor([&] { return r.Grid()->item(0, 0)->text() == QStringLiteral("Node 1"); }, 3000));
    }
};

QTEST_MAIN(TestFrmSetup)
#include "test_frm_setup.moc"
