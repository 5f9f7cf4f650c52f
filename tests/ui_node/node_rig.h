#pragma once
// A node setup screen over simulated nodes, in a working folder of its own.
// The client and the nodes meet on a simulated network on virtual time (no
// system socket, so the nodes keep the protocol's own ports); every address
// is in 127.RIG_SUBNET.0.0/16.
#include "app/message_sink.h"
#include "app/program_settings.h"
#include "common/recording_sink.h"
#include "common/sim_nodes.h"
#include "ethernet/node_client.h"
#include "node_sim.h"
#include "setup/setup_state.h"
#include "sim_network.h"
#include "ui/node/frm_password.h"
#include "ui/node/frm_setup.h"
#include "ui/node/node_screens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifndef RIG_SUBNET
#define RIG_SUBNET 93
#endif

namespace rig {

using gs::test::RecordingSink;

inline constexpr quint16 kUdpPort = gs::node::kUdpPort1;
inline constexpr quint16 kTcpPort = gs::node::kDefaultTcpPort;
inline constexpr quint16 kResolverPort = gs::node::kResolutionPort;
inline const QString kBroadcast = QStringLiteral("127.%1.255.255").arg(RIG_SUBNET);
inline const QString kResolver = QStringLiteral("127.%1.250.1").arg(RIG_SUBNET);

inline QString NodeIp(int i) { return gs::test::SimNodeIp(RIG_SUBNET, i); }

inline gs::nodesim::NodeConfig NodeConfigFor(int i)
{
    gs::nodesim::NodeConfig c = gs::test::SimNodeConfig(RIG_SUBNET, i, kUdpPort, kTcpPort);
    c.TimeScale = 1.0;  // the node's wire time, on virtual time: a search shows its trials
    c.Resolver = gs::node::U32(QHostAddress(kResolver).toIPv4Address());
    return c;
}

class Rig {
public:
    // `configure` adjusts node i before it starts.
    explicit Rig(int nodes, const std::function<void(int, gs::nodesim::NodeConfig&)>& configure = {})
    {
        QString error;
        for (int i = 0; i < nodes; ++i) {
            gs::nodesim::NodeConfig c = NodeConfigFor(i);
            if (configure) configure(i, c);
            if (!sim.AddNode(c, &error)) qFatal("simulated node: %s", qPrintable(error));
        }
        if (!sim.ListenBroadcast(QHostAddress(kBroadcast), kUdpPort, &error))
            qFatal("simulated broadcast: %s", qPrintable(error));
        if (!sim.ServeResolution(QHostAddress(kResolver), kResolverPort, &error))
            qFatal("simulated resolution server: %s", qPrintable(error));

        settings.BroadcastAddress = kBroadcast;
        settings.ResolutionServer = kResolver + QStringLiteral(":") + QString::number(kResolverPort);
        setup.SetupString = QString::fromLatin1(gs::kDefaultSetupString);
        setup.SetupLine2 = QString::fromLatin1(gs::kDefaultSetupLine2);
        setup.BrandCode = 1;

        gs::node::ClientOptions o = gs::nodescreen::ClientOptionsFrom(settings);
        o.UdpPort1 = o.UdpPort2 = kUdpPort;
        o.DiscoveryWindowMs = 400;
        o.DiscoveryRepeatMs = 100;
        o.ReplyTimeoutMs = 1000;
        o.ReconnectTimeoutMs = 6000;
        o.ReconnectIntervalMs = 200;
        o.PollMs = 100;  // the client's own poll (virtual time: fewer turns of the loop)
        o.DiscoveryStallMs = 3000;
        o.Net = &net;
        screens = std::make_unique<gs::ui::NodeScreens>(
            setup, settings, dir.path(), sink,
            [this](const QString& program, QString*) {
                Started << program;
                return true;
            },
            o);
    }

    gs::ui::frmSetup& Screen() { return screens->Setup(); }
    gs::ui::frmPassword& Password() { return screens->Password(); }
    gs::nodescreen::NodeSetupModel& Model() { return screens->Model(); }

    template <typename T>
    T* Find(const char* name)
    {
        T* w = Screen().findChild<T*>(QString::fromLatin1(name));
        if (!w) w = Password().findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }

    QTableWidget* Grid() { return Find<QTableWidget>("Grid"); }
    QTableWidget* GridM() { return Find<QTableWidget>("GridM"); }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    void Type(const char* box, const QString& text)
    {
        QLineEdit* edit = Find<QLineEdit>(box);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // Clicks the grid's row as the operator does.
    static void ClickRow(QTableWidget* grid, int row)
    {
        const QRect r = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Shows the screen (LAN discovery runs) and waits for the list.
    bool ShowAndDiscover(int expected)
    {
        Screen().ShowScreen();
        return QTest::qWaitFor([&] { return Grid()->rowCount() == expected && !Model().DiscoveryRunning(); }, 5000);
    }
    // Connects to node `row` by clicking it and waits until its settings are read.
    bool Connect(int row)
    {
        ClickRow(Grid(), row);
        return QTest::qWaitFor([&] { return Model().isConnected() && Model().nodeCombosEnabled() == 1; }, 8000);
    }
    // Continue on the password screen with `password`.
    void EnterPassword(const QString& password)
    {
        Type("txtPassword", password);
        Click("cmdContinue");
    }

    gs::nodesim::SimNetwork net;  // first made, last gone
    QTemporaryDir dir;
    gs::nodesim::NodeSimulator sim{net};
    gs::ProgramSettings settings;
    gs::SetupState setup;
    RecordingSink sink;
    QStringList Started;
    std::unique_ptr<gs::ui::NodeScreens> screens;
};

}  // namespace rig
