#include "node_screens.h"

#include "frm_password.h"
#include "frm_setup.h"

#include "ethernet/node_file.h"

#include <QLoggingCategory>
#include <QMessageBox>

Q_LOGGING_CATEGORY(lcNodeFile, "gaugeset.node.file")

namespace gs::ui {

NodeScreens::NodeScreens(SetupState& setup, const ProgramSettings& settings, const QString& folder, MessageSink& sink,
                         nodescreen::ProgramStarter starter, node::ClientOptions options)
{
    m_client = std::make_unique<node::NodeClient>(std::move(options));
    m_link = std::make_unique<nodescreen::NodeClientLink>(*m_client);
    nodescreen::NodeSetupHooks hooks;
    hooks.StartProgram = std::move(starter);
    hooks.Ask = [this](const QString& text, const QString& title) { return m_asker && m_asker(text, title); };
    hooks.ShowPassword = [this] {
        if (m_password && m_setup) m_password->ShowScreen(m_setup);
    };
    hooks.HandedOff = [this](const QString& program) {
        if (HandedOff) HandedOff(program);
    };
    m_model = std::make_unique<nodescreen::NodeSetupModel>(setup, settings, folder, *m_link, sink, std::move(hooks));
    nodescreen::NodePasswordHooks passwordHooks;
    // The password screen closes and tells the node screen (once it exists).
    passwordHooks.Accepted = [this] {
        if (m_password) m_password->Done(true);
    };
    passwordHooks.Left = [this] {
        if (m_password) m_password->Done(false);
    };
    m_passwordModel = std::make_unique<nodescreen::NodePasswordModel>(*m_link, sink, std::move(passwordHooks));
    m_folder = folder;
    NodeFileRead();
    m_password = new frmPassword(*m_passwordModel);
    m_setup = new frmSetup(*m_model, *m_password);
    // The question before a Put of Function: Client; No is the default.
    m_asker = [this](const QString& text, const QString& title) {
        QString t = text;
        t.replace(u'|', u'\n');
        return QMessageBox::question(m_setup, title, t, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    // Written after a discovery, a locate, a change of the selected node or
    // of the remembered choices; only when something changed.
    QObject::connect(m_model.get(), &nodescreen::NodeSetupModel::NodesChanged, m_model.get(),
                     [this] { NodeFileWrite(); });
    QObject::connect(m_model.get(), &nodescreen::NodeSetupModel::changed, m_model.get(), [this] { NodeFileWrite(); });
}

void NodeScreens::NodeFileRead()
{
    const node::NodeFileData d = node::NodeFileRead(m_folder);
    if (!d.ReadProblem.isEmpty()) qCWarning(lcNodeFile) << "NodeFileGS not read:" << d.ReadProblem;
    nodescreen::NodeSetupModel& m = *m_model;
    m.SetWan(d.Wan);
    m.SetPublicIp(d.PublicIp);
    m.SetLowAddrText(QString::number(d.LowAddress));
    m.SetHighAddrText(QString::number(d.HighAddress));
    m.SetDiscoverHigh(d.DiscoverHi);
    m.SetForceMeters(d.ForceMeters);
    // The node list of the last discovery is kept for the file; the screen
    // lists what answers now.
    m_file = std::make_shared<node::NodeFileData>(d);
    // Discovery also goes to the port 2 of every node met before.
    m_client->SetKnownPorts2(d.Ports2());
}

void NodeScreens::NodeFileWrite()
{
    if (!m_file) return;
    nodescreen::NodeSetupModel& m = *m_model;
    node::NodeFileData& d = *m_file;
    d.Wan = m.wan();
    d.PublicIp = m.publicIp().trimmed();
    d.LowAddress = int(qBound(qint64(1), qint64(m.lowAddrText().toLongLong()), qint64(247)));
    d.HighAddress = int(qBound(qint64(1), qint64(m.highAddrText().toLongLong()), qint64(247)));
    d.DiscoverHi = m.discoverHigh();
    d.ForceMeters = m.forceMeters();
    if (m.selectedNode() >= 0 && m.selectedNode() < m.nodes().size()) d.SelectedMac = m.nodes()[m.selectedNode()].Mac;
    for (const nodescreen::NodeRow& n : m.nodes()) {
        node::NodeFileEntry e;
        if (const node::NodeFileEntry* old = d.Find(n.Mac)) e = *old;
        e.Mac = n.Mac;
        e.Ip = n.Ip;
        e.Name = n.Name;
        e.Port2 = n.UdpPort2;
        e.TcpPort = n.TcpPort;
        d.Upsert(e);
    }
    QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                      .arg(d.Wan)
                      .arg(d.PublicIp)
                      .arg(d.LowAddress)
                      .arg(d.HighAddress)
                      .arg(d.DiscoverHi)
                      .arg(d.ForceMeters)
                      .arg(d.SelectedMac);
    for (const node::NodeFileEntry& e : d.Nodes)
        key += QStringLiteral("|%1,%2,%3,%4,%5").arg(e.Mac, e.Ip, e.Name).arg(e.Port2).arg(e.TcpPort);
    if (key == m_written) return;
    QString error;
    if (node::NodeFileWrite(m_folder, d, &error))
        m_written = key;
    else
        qCWarning(lcNodeFile) << "NodeFileGS not written:" << error;
}

NodeScreens::~NodeScreens()
{
    // The password screen may have the node screen as its parent window; it
    // goes first, then the node screen, before the models they observe.
    delete m_password.data();
    delete m_setup.data();
}

}  // namespace gs::ui
