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
    m_password = std::make_unique<frmPassword>(*m_passwordModel);
    m_setup = std::make_unique<frmSetup>(*m_model, *m_password);
}

NodeScreens::~NodeScreens()
{
    // The password screen may have been given the node screen as its parent
    // window: take it back before either goes.
    if (m_password)
        m_password->setParent(nullptr);
    m_setup.reset();
    m_password.reset();
}

}  // namespace gs::ui
