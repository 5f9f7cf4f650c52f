#include "node_screens.h"

#include "frm_password.h"
#include "frm_setup.h"

namespace gs::ui {

NodeScreens::NodeScreens(SetupState& setup, const ProgramSettings& settings, const QString& folder,
                         MessageSink& sink, nodescreen::ProgramStarter starter, node::ClientOptions options)
{
    m_client = std::make_unique<node::NodeClient>(std::move(options));
    m_link = std::make_unique<nodescreen::NodeClientLink>(*m_client);
    m_model = std::make_unique<nodescreen::NodeSetupModel>(setup, settings, folder, *m_link, sink,
                                                           std::move(starter));
    m_passwordModel = std::make_unique<nodescreen::NodePasswordModel>(*m_link, sink);
    m_password = new frmPassword(*m_passwordModel);
    m_setup = new frmSetup(*m_model, *m_password);
}

NodeScreens::~NodeScreens()
{
    // The password screen may have the node screen as its parent window; it
    // goes first, then the node screen, before the models they observe.
    delete m_password.data();
    delete m_setup.data();
}

}  // namespace gs::ui
