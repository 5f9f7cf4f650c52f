// The node setup screen in the program's navigation: the node client and the
// two node screens, created the first time the operator picks Ethernet.
#include "app/program_launcher.h"
#include "ethernet/node_link_client.h"
#include "ui/common/place_form.h"
#include "ui/navigator/screen_message_sink.h"
#include "ui/navigator/screens.h"
#include "ui/node/frm_password.h"
#include "ui/node/frm_setup.h"
#include "ui/node/node_screens.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNodeBranch, "gaugeset.node.branch")

namespace gs::ui {

class NodeBranch : public QObject {
public:
    explicit NodeBranch(Screens& s)
        : QObject(&s),
          // Node messages do not stop the screen: discovery, the connection
          // and device discovery go on while a message is read.
          sink(s, false),
          screens(
              s.setup(), s.shell().Settings, s.shell().Folder, sink,
              [&s](const QString& program, QString* message) {
                  return SystemProgramLauncher().StartProgram(s.shell().Folder, program, message);
              },
              nodescreen::ClientOptionsFrom(s.shell().Settings))
    {
    }
    ScreenMessageSink sink;
    NodeScreens screens;
};

void Screens::showNodeSetup()
{
    if (!m_nodeBranch) {
        auto* branch = new NodeBranch(*this);
        m_nodeBranch = branch;
        ui::frmSetup& screen = branch->screens.Setup();
        m_frmSetup = &screen;
        PlaceForm(&screen, shell());
        screen.OnHelp = [this](int topic) { showAppHelp(qint16(topic)); };
        screen.OnQuit = [this, branch] {
            QString error;
            if (!branch->screens.Model().SaveForQuit(&error))
                qCWarning(lcNodeBranch) << "Settings.SSS not saved at Quit:" << error;
            shutdownComm();
            endProgram();
        };
        // While the node client works, the program's other screens wait
        // (as during an establish attempt).
        node::NodeClient& client = branch->screens.Client();
        const auto busyChanged = [this, &client, &screen] {
            client.Busy() ? operationStarted(&screen) : operationFinished(&screen);
        };
        connect(&branch->screens.Model(), &nodescreen::NodeSetupModel::changed, this, busyChanged);
        connect(&client, &node::NodeClient::connectionStateChanged, this, busyChanged);
        connect(&client, &node::NodeClient::trial, this, busyChanged);
        connect(&client, &node::NodeClient::finished, this, [this, &screen] { operationFinished(&screen); });
        // Closing the window goes back to the communications setup screen.
        screen.OnClosed = [this] { showComm(); };
        branch->screens.HandedOff = [this](const QString&) {
            // As after the establish screen's Main Menu: the node screen and
            // the communications setup screen go; with no other screen of
            // this program open, it ends.
            if (m_frmSetup) m_frmSetup->hide();
            unloadComm();
            if (!otherScreenShown(m_frmSetup)) endProgram();
        };
    }
    m_frmSetup->ShowScreen();
    emit navigated(QStringLiteral("frmSetup"));
}

}  // namespace gs::ui
