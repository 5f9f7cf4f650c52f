#pragma once
// The Ethernet branch of the program, put together: the node client, its link
// for the screens, the two screen models and the two screens. Created when
// the operator first picks Ethernet; stays for the run.
#include "ethernet/node_client.h"
#include "ethernet/node_link_client.h"
#include "ethernet/node_password_model.h"
#include "ethernet/node_setup_model.h"
#include "ui/node/frm_password.h"
#include "ui/node/frm_setup.h"

#include <QPointer>
#include <memory>

namespace gs {
struct ProgramSettings;
struct SetupState;
class MessageSink;
}  // namespace gs

namespace gs::node {
struct NodeFileData;
}

namespace gs::ui {

class frmPassword;
class frmSetup;

class NodeScreens {
public:
    // `folder` is the working folder (Settings.SSS, the device programs).
    NodeScreens(SetupState& setup, const ProgramSettings& settings, const QString& folder, MessageSink& sink,
                nodescreen::ProgramStarter starter, node::ClientOptions options);
    ~NodeScreens();

    frmSetup& Setup() { return *m_setup; }
    frmPassword& Password() { return *m_password; }
    node::NodeClient& Client() { return *m_client; }
    nodescreen::NodeSetupModel& Model() { return *m_model; }
    // Who answers the node setup model's question (a message box unless a
    // test answers it).
    void SetAsker(nodescreen::Asker asker) { m_asker = std::move(asker); }
    // Main Menu handed the device over; set by the navigator.
    std::function<void(const QString& program)> HandedOff;

private:
    // The node file: what the screen remembers between runs (never a password).
    void NodeFileRead();
    void NodeFileWrite();

    QString m_folder;
    QString m_written;
    nodescreen::Asker m_asker;
    std::shared_ptr<node::NodeFileData> m_file;
    std::unique_ptr<node::NodeClient> m_client;
    std::unique_ptr<nodescreen::NodeClientLink> m_link;
    std::unique_ptr<nodescreen::NodeSetupModel> m_model;
    std::unique_ptr<nodescreen::NodePasswordModel> m_passwordModel;
    // The screens may be deleted by whoever owns the program's windows at the
    // end of the run; what is left is deleted here.
    QPointer<frmPassword> m_password;
    QPointer<frmSetup> m_setup;
};

}  // namespace gs::ui
