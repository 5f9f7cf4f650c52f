// The establish screen in the program's navigation: the serial link it
// carries, showing it, unloading the communications setup screen beneath it,
// and the shut-down every Quit runs.
#include "app/clock.h"
#include "app/program_launcher.h"
#include "protocol/qt_serial_control.h"
#include "protocol/serial_engine.h"
#include "setup/comm_setup_model.h"
#include "ui/bus/bus_model.h"
#include "ui/comm_setup/frm_comm.h"
#include "ui/common/place_form.h"
#include "ui/establish/frm_ec.h"
#include "ui/navigator/screens.h"
#include "ui/selection/show_selection.h"

namespace gs::ui {

// The one serial port of the program and its engine.
class SerialLink : public QObject {
public:
    SerialLink(Screens& screens, QObject* parent)
        : QObject(parent),
          port(screens.shell().Folder),
          engine(screens.engine(), screens.setup(), screens.shell().Tables, SystemClock(), port, screens.messages()),
          recorder(screens.shell().Settings.TrafficEntries)
    {
        engine.SetRecorder(&recorder);
    }
    QtSerialControl port;
    SerialEngine engine;
    TrafficRecorder recorder;  // what the traffic window shows
};

SerialEngine& Screens::serial()
{
    if (m_serialOverride) return *m_serialOverride;
    if (!m_serialLink) m_serialLink = new SerialLink(*this, this);
    return m_serialLink->engine;
}

void Screens::shutdownComm()
{
    // Nothing to drain before the establish screen has opened the port.
    if (m_serialLink || m_serialOverride) serial().ShutdownComm();
}

void Screens::unloadComm()
{
    // Unloaded, not closed: closing the communications setup screen with
    // its window frame ends the program, which this must not.
    if (m_frmComm) {
        m_frmComm->hide();
        m_frmComm->deleteLater();
    }
}

void Screens::showEstablish()
{
    ui::frmEC* screen = m_frmEC;
    if (!screen) {
        EstablishHooks hooks;
        hooks.ShowComm = [this] { showComm(); };
        hooks.UnloadComm = [this] { unloadComm(); };
        hooks.ShowSelection = [this] { ShowSelectionScreen(*this, false); };
        hooks.EndProgram = [this] { endProgram(); };
        hooks.ChooseProtocol = [this](int protocol, int parity) {
            return m_frmComm && commModel().ClickProtocol(protocol) && commModel().ClickParity(parity);
        };
        hooks.ChooseBusMeter = [this](int protocol, int parity, bool halfDuplex, int address) {
            return m_frmComm && ChooseBusMeterOn(commModel(), protocol, parity, halfDuplex, address);
        };
        hooks.HandedOver = [this] {
            // With no screen of its own left open the program ends; a
            // selection or node screen still open keeps it running.
            if (!otherScreenShown(m_frmEC)) endProgram();
        };
        screen =
            new ui::frmEC(EstablishContext{shell(), setup(), serial(), SystemProgramLauncher(), messages(), hooks});
        m_frmEC = screen;
        connect(screen, &ui::frmEC::busyChanged, this,
                [this, screen](bool busy) { busy ? operationStarted(screen) : operationFinished(screen); });
        PlaceForm(screen, shell());
    }
    // What the communications setup screen left for Change Address.
    if (m_frmComm) {
        const auto changeAddress = commModel().changeAddress();
        if (changeAddress != CommSetupModel::ChangeAddress::Unchanged)
            screen->SetChangeAddress(changeAddress == CommSetupModel::ChangeAddress::Shown);
        // Handed over once: after Back the next establish screen is a new one,
        // and an RS-232 choice then must not bring the button back.
        commModel().changeAddressHandedOver();
    }
    screen->ShowScreen();
    emit navigated(QStringLiteral("frmEC"));
}

}  // namespace gs::ui
