// gs_node_screen_pictures: renders the node setup screen (its three tabs,
// with nodes and devices listed) and the node password screen to PNG files.
// Run offscreen (QT_QPA_PLATFORM=offscreen):
//
//   gs_node_screen_pictures OUTDIR
//
// The nodes are simulated in this process on 127.96.0.0/16; the working
// folder is a temporary one. Nothing else is touched. The node list of a PC
// with two network cards (node-setup-interfaces: an INTERFACE column and a
// duplicate address flagged) runs on a simulated network in the process, its
// two interfaces made up on 127.97.0.0/16.
#include "app/message_sink.h"
#include "app/program_settings.h"
#include "ethernet/node_link_client.h"
#include "node_sim.h"
#include "setup/setup_state.h"
#include "sim_network.h"
#include "ui/node/frm_password.h"
#include "ui/node/frm_setup.h"
#include "ui/node/node_screens.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace gs;
using namespace gs::nodesim;

namespace {

// Prints each message to stdout instead of showing a box, with every '|' replaced by a space.
class QuietSink : public MessageSink {
public:
    void ShowMessage(const QString& text, const QString& title) override
    {
        std::printf("message %s: %s\n", qPrintable(title), qPrintable(QString(text).replace('|', ' ')));
    }
};

// Counts failed saves and timed-out waits; any count above zero makes main return 1 after every
// picture has been tried.
int g_failures = 0;

void save(QWidget* w, const QString& dir, const QString& name)
{
    // Pending events run first, so the grab shows the widget's current layout and contents.
    QCoreApplication::processEvents();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    // A failed save is counted but does not stop the remaining pictures.
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Waits up to ms, processing events; on a timeout it counts a failure and returns false, but
// callers go on and save whatever the screen shows.
bool waitFor(const std::function<bool()>& done, int ms)
{
    if (QTest::qWaitFor(done, ms)) return true;
    std::fprintf(stderr, "gs_node_screen_pictures: the simulated nodes did not answer in time\n");
    ++g_failures;
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Wrong usage exits with 2 before any node is created.
    if (argc != 2) {
        std::fprintf(stderr, "usage: gs_node_screen_pictures OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    // The nodes' UDP ports and the client's are all set to this one value, so discovery reaches
    // the nodes.
    constexpr quint16 kPort = 45179;
    const QString subnet = QStringLiteral("127.96.");
    NodeSimulator sim;
    QString error;
    const char* const names[] = {"Packing line 1", "Boiler house", "Test bench"};
    for (int i = 0; i < 3; ++i) {
        NodeConfig c;
        c.Mac = NodeSimulator::BatchMac(i);
        c.Address = QHostAddress(subnet + QStringLiteral("0.%1").arg(i + 1));
        c.Name = QString::fromLatin1(names[i]);
        c.Type = i == 0 ? 2 : 1;
        c.UdpPort1 = c.UdpPort2 = kPort;
        c.TcpPort = 45502;
        c.TimeScale = 0;
        if (i == 0) c.Password = QStringLiteral("Line1pass");
        if (!sim.AddNode(c, &error)) {
            std::fprintf(stderr, "gs_node_screen_pictures: %s\n", qPrintable(error));
            return 1;
        }
    }
    const struct {
        int Address, Type, Revision;
    } meters[] = {{1, 1, 68}, {2, 2, 7}, {5, 3, 40}, {9, 5, 12}};
    for (const auto& m : meters) {
        BasicMeterSpec spec;
        spec.Address = m.Address;
        spec.Type = m.Type;
        spec.Revision = m.Revision;
        sim.AddMeter(0, MakeBasicMeter(spec));
    }
    if (!sim.ListenBroadcast(QHostAddress(subnet + QStringLiteral("255.255")), kPort, &error)) {
        std::fprintf(stderr, "gs_node_screen_pictures: %s\n", qPrintable(error));
        return 1;
    }

    QTemporaryDir dir;
    ProgramSettings settings;
    settings.BroadcastAddress = subnet + QStringLiteral("255.255");
    SetupState setup;
    setup.SetupString = QString::fromLatin1(kDefaultSetupString);
    setup.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
    QuietSink sink;
    node::ClientOptions o = nodescreen::ClientOptionsFrom(settings);
    o.UdpPort1 = o.UdpPort2 = kPort;
    // A 400 ms discovery window keeps each discovery run short.
    o.DiscoveryWindowMs = 400;
    ui::NodeScreens screens(
        setup, settings, dir.path(), sink, [](const QString&, QString*) { return true; }, o);
    ui::frmSetup& s = screens.Setup();
    auto* grid = s.findChild<QTableWidget*>(QStringLiteral("Grid"));
    auto* gridM = s.findChild<QTableWidget*>(QStringLiteral("GridM"));
    auto* tabs = s.findChild<QTabWidget*>(QStringLiteral("tabSetup"));

    // The first picture is taken at once, while discovery is still running.
    s.ShowScreen();
    save(&s, out, QStringLiteral("node-setup-discovering"));
    waitFor([&] { return grid->rowCount() == 3 && !screens.Model().DiscoveryRunning(); }, 5000);
    // The row is found by its first-column text, so the pictures do not depend on the order in
    // which the nodes answered.
    int row = 0;
    while (row < grid->rowCount() && grid->item(row, 0)->text() != QLatin1String(names[0])) ++row;
    grid->selectRow(row);
    // Selecting the row starts the connection to that node; the picture waits until it is
    // connected and nodeCombosEnabled() reports 1.
    waitFor([&] { return screens.Model().isConnected() && screens.Model().nodeCombosEnabled() == 1; }, 5000);
    save(&s, out, QStringLiteral("node-setup-node-discovery"));

    tabs->setCurrentIndex(1);
    // The device tab lists node 0's four meters; its discovery gets a longer limit of 10 s.
    waitFor([&] { return gridM->rowCount() == 4 && !screens.Model().DeviceDiscoveryRunning(); }, 10000);
    // Row 1 is selected so the picture shows a highlighted device.
    gridM->selectRow(1);
    save(&s, out, QStringLiteral("node-setup-device-discovery"));

    tabs->setCurrentIndex(2);
    // The advanced tab is grabbed once the client is no longer busy.
    waitFor([&] { return !screens.Client().Busy(); }, 3000);
    save(&s, out, QStringLiteral("node-setup-advanced-settings"));

    // A Put shows the password screen in front of the node screen.
    tabs->setCurrentIndex(0);
    screens.Model().PutSerial();
    ui::frmPassword& p = screens.Password();
    // The password entered is node 0's own, the one set when the nodes were created.
    p.findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(QStringLiteral("Line1pass"));
    save(&p, out, QStringLiteral("node-password"));
    // Both screens of the first set are hidden before the second set is built.
    p.hide();
    s.hide();

    // Two network cards, plant0 and office0, and two nodes answering from
    // one address behind plant0.
    {
        // The same SimNetwork is given to the nodes and, through o2.Net, to the client.
        SimNetwork net;
        NodeSimulator nodes(net);
        const struct {
            const char *Name, *Ip;
            quint16 Port;
        } plant[] = {{"Press 1", "127.97.0.11", kPort},
                     {"Press 2", "127.97.0.12", kPort},
                     {"Spare press", "127.97.0.12", quint16(kPort + 1)},
                     {"Front office", "127.97.1.20", kPort}};
        for (int i = 0; i < 4; ++i) {
            NodeConfig c;
            // The MACs start at batch index 16, apart from the first set's indexes 0 to 2.
            c.Mac = NodeSimulator::BatchMac(16 + i);
            c.Address = QHostAddress(QString::fromLatin1(plant[i].Ip));
            c.Name = QString::fromLatin1(plant[i].Name);
            c.Type = 2;
            c.UdpPort1 = c.UdpPort2 = plant[i].Port;
            // Each node gets its own TCP port, 45502 to 45505.
            c.TcpPort = quint16(45502 + i);
            c.TimeScale = 0;
            if (!nodes.AddNode(c, &error)) {
                std::fprintf(stderr, "gs_node_screen_pictures: %s\n", qPrintable(error));
                return 1;
            }
        }
        const QHostAddress broadcast(QStringLiteral("127.97.255.255"));
        if (!nodes.ListenBroadcast(broadcast, kPort, &error)) {
            std::fprintf(stderr, "gs_node_screen_pictures: %s\n", qPrintable(error));
            return 1;
        }
        QTemporaryDir dir2;
        ProgramSettings settings2;
        settings2.BroadcastAddress = broadcast.toString();
        node::ClientOptions o2 = nodescreen::ClientOptionsFrom(settings2);
        o2.UdpPort1 = o2.UdpPort2 = kPort;
        o2.DiscoveryWindowMs = 400;
        o2.Net = &net;
        o2.ListInterfaces = [] {
            const auto card = [](const char* name, const char* ip) {
                return node::LocalInterface{QString::fromLatin1(name),
                                            0,
                                            false,
                                            true,
                                            {{QHostAddress(QString::fromLatin1(ip)), 24, QHostAddress()}}};
            };
            return QList<node::LocalInterface>{card("plant0", "127.97.0.1"), card("office0", "127.97.1.1")};
        };
        ui::NodeScreens screens2(
            setup, settings2, dir2.path(), sink, [](const QString&, QString*) { return true; }, o2);
        ui::frmSetup& s2 = screens2.Setup();
        auto* grid2 = s2.findChild<QTableWidget*>(QStringLiteral("Grid"));
        s2.ShowScreen();
        // Waits for all four rows, the duplicate-address pair included.
        waitFor([&] { return grid2->rowCount() == 4 && !screens2.Model().DiscoveryRunning(); }, 5000);
        // The selection is cleared, so the picture has no highlighted row.
        grid2->clearSelection();
        save(&s2, out, QStringLiteral("node-setup-interfaces"));
        s2.hide();
    }
    // Returns 0 only when every save and every wait succeeded.
    return g_failures == 0 ? 0 : 1;
}
