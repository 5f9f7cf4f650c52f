#include "comm_setup_model.h"

#include "app/numeric.h"
#include "setup_store.h"

namespace gs {
namespace {
const char kOneMeterQuestion[] = "Is there only one Meter connected to the communications bus?";

}  // namespace

CommSetupModel::CommSetupModel(const AppShell& shell, SetupState& setup, CommSetupHooks hooks, QObject* parent)
    : QObject(parent), m_shell(shell), m_setup(setup), m_hooks(std::move(hooks))
{
    // The captions and states the screen is designed with.
    m_caption = QStringLiteral("Communications Setup");
    m_proto = {Control{QStringLiteral("Custom ASCII")}, Control{QStringLiteral("Modbus RTU")},
               Control{QStringLiteral("Modbus ASCII")}};
    m_parity = {Control{QStringLiteral("None")}, Control{QStringLiteral("Odd ")}, Control{QStringLiteral("Even")}};
    m_stop = {Control{QStringLiteral("1")}, Control{QStringLiteral("2")}, Control{QStringLiteral("1.5")}};
    m_device = {Control{QStringLiteral("Panel Meter  K, KW ")}, Control{QStringLiteral("Panel Meter  KF (future)")},
                Control{QStringLiteral("Transmitter  KT, KTS")}, Control{QStringLiteral("Transmitter  KTE, KTSE")}};
    m_buttons[Cmd232] = Control{QStringLiteral("RS-232   (USB)")};
    m_buttons[Cmd485FD] = Control{QStringLiteral("RS-485 Full Duplex  (USB)")};
    m_buttons[Cmd485HD] = Control{QStringLiteral("RS-485 Half Duplex  ")};
    m_buttons[CmdEthernet] = Control{QStringLiteral("Ethernet")};
    m_buttons[CmdNone] = Control{QStringLiteral("None")};
    m_dataBits = QStringLiteral("8  ");
    m_lblOne = Control{QStringLiteral("Is there only one Meter connected to the communications bus ?"), false, true};
    m_cmdOneYes = Control{QStringLiteral("YES"), false, false};
    m_cmdOneNo = Control{QStringLiteral("NO"), false, false};
    m_lblInitial = Control{QStringLiteral("Enter the unique decimal Address for the desired instrument   "
                                          "(1-31 Custom ASCII, 1-247 Modbus)  "),
                           false, true};
    m_txtInitial = Control{QString(), false, false};
}

// --- loading -------------------------------------------------------------

void CommSetupModel::reloadSettings(bool create)
{
    m_error.clear();
    const SetupStore file(m_shell.Folder);
    if (!create && file.Load(m_setup)) {
        // A line that came back shorter or longer than it was saved (a blank
        // in the last position is not part of the field when read again; another
        // program may have written it) still gives every position a value.
        if (m_setup.SetupString.size() != kSetupStringLength)
            m_setup.SetupString = NormaliseSetupString(m_setup.SetupString);
        return;
    }
    // A missing file at activation (None, then Back on the private-label
    // selection screen) is recreated exactly as at load.
    QString error;
    if (!file.LoadOrCreate(m_setup, &error))
        m_error = error.isEmpty() ? QStringLiteral("Settings.SSS could not be saved") : error;
}

void CommSetupModel::Form_Load()
{
    const Changed notify{*this};
    m_loading = 1;
    if (m_shell.ServiceMode == 0) m_device[1].enabled = false;
    if (m_shell.BrandCode == 8) {
        m_caption = QStringLiteral("KPM-3/ZST-GS Communications Setup");
        m_buttons[CmdEthernet].visible = false;
        m_device[0].caption = QStringLiteral("Panel Meter KPM-3 ");
        m_device[2].caption = QStringLiteral("Transmitter ZST ");
        m_device[1].visible = false;
        m_device[3].visible = false;
    }
    reloadSettings(true);
    m_loading = 0;
}

void CommSetupModel::Form_Activate()
{
    const Changed notify{*this};
    m_loading = 1;
    m_setup.MeterRevision = QStringLiteral("0");
    reloadSettings(false);

    m_setup.DeviceType = qint16(m_setup.Read(SetupField::Type));
    if (m_setup.DeviceType > 7) m_setup.DeviceType = 0;

    selectProto(m_setup.ReadOption(SetupField::Protocol, 3));

    const qint16 device = m_setup.ReadOption(SetupField::DeviceChoice, 4);
    if (device == 1) {
        m_setup.DeviceType = 4;
        m_setup.WriteText(SetupField::Type, QStringLiteral("4"));
    }
    selectDevice(device);

    selectParity(m_setup.ReadOption(SetupField::Parity, 3));

    selectStopBits(m_setup.ReadOption(SetupField::StopBitsOption, 3));

    DeviceSelect(device);
    if (m_shell.BrandCode == 8) m_device[3].enabled = false;
    m_setup.TransmitterSelected = 0;
    SetCommScreen();
    m_loading = 0;

    // While loading, a selection made from code runs no click handler, so
    // the value behind an option can differ from what the option shows (the
    // KF panel meter shows Modbus RTU over a file that says Custom ASCII;
    // Custom ASCII shows no parity over a file that says odd). What the
    // screen shows is what an establish uses: the values follow the options.
    // The stop-bit option is the exception: it decides the line only for the
    // KF panel meter (type 4); for the others the protocol and parity do, so
    // field 19 keeps what the file says (Modbus without parity shows two stop
    // bits over a saved "0"), and the device programs read it as it was.
    bool differs = false;
    const auto follow = [&](int selected, SetupField field) {
        if (selected < 0 || selected == m_setup.Read(field)) return;
        m_setup.Write(field, selected);
        differs = true;
    };
    follow(m_selProto, SetupField::Protocol);
    follow(m_selParity, SetupField::Parity);
    if (m_setup.DeviceType == 4) follow(m_selStop, SetupField::StopBitsOption);
    if (differs) SetCommScreen();
}

// --- selection from code --------------------------------------------------

void CommSetupModel::selectProto(int i)
{
    if (m_selProto == i) return;
    m_selProto = i;
    optProto_Click(i);
}

void CommSetupModel::selectParity(int i)
{
    if (m_selParity == i) return;
    m_selParity = i;
    optParity_Click(i);
}

void CommSetupModel::selectStopBits(int i)
{
    if (m_selStop == i) return;
    m_selStop = i;
    optStopBits_Click(i);
}

void CommSetupModel::selectDevice(int i)
{
    if (m_selDevice == i) return;
    m_selDevice = i;
    optDevice_Click(i);
}

// --- operator clicks on options --------------------------------------------

bool CommSetupModel::ClickProtocol(int index)
{
    const Changed notify{*this};
    if (!isProtocolEnabled(index)) return false;
    m_selProto = index;
    optProto_Click(index);
    return true;
}

bool CommSetupModel::ClickParity(int index)
{
    const Changed notify{*this};
    if (!isParityEnabled(index)) return false;
    m_selParity = index;
    optParity_Click(index);
    return true;
}

bool CommSetupModel::ClickStopBits(int index)
{
    const Changed notify{*this};
    if (!isStopBitsEnabled(index)) return false;
    m_selStop = index;
    optStopBits_Click(index);
    return true;
}

bool CommSetupModel::ClickDevice(int index)
{
    const Changed notify{*this};
    if (!isDeviceEnabled(index)) return false;
    m_selDevice = index;
    optDevice_Click(index);
    return true;
}

// --- the group handlers ----------------------------------------------------

void CommSetupModel::optProto_Click(int index)
{
    if (m_loading) return;
    selectProto(index);
    m_setup.Write(SetupField::Protocol, index);
    SetCommScreen();
}

void CommSetupModel::optParity_Click(int index)
{
    if (m_loading) return;
    m_setup.Write(SetupField::Parity, index);
    selectParity(index);
    if (m_setup.Protocol() > 0) selectStopBits(index == 0 ? 1 : 0);
    SetCommScreen();
}

void CommSetupModel::optStopBits_Click(int index)
{
    if (m_loading) return;
    m_setup.Write(SetupField::StopBitsOption, index);
    SetCommScreen();
}

void CommSetupModel::optDevice_Click(int index)
{
    if (m_loading) return;
    m_setup.Write(SetupField::DeviceChoice, index);
    DeviceSelect(index);
    SetCommScreen();
}

// --- the two screen routines ------------------------------------------------

void CommSetupModel::SetCommScreen()
{
    const int device = m_setup.DeviceChoice();
    if (device == 0 || device == 2 || device == 3) {
        m_proto[0].enabled = true;
        m_stop[2].enabled = false;  // 1.5 stop bits is never offered here
        m_parity[0].enabled = true;
        if (m_setup.Protocol() == 0) {
            // Custom ASCII always runs 8 data bits, no parity, 1 stop bit.
            selectParity(0);
            m_parity[1].enabled = false;
            m_parity[2].enabled = false;
            m_dataBits = QStringLiteral("8");
            selectStopBits(0);
            m_stop[0].enabled = true;
            m_stop[1].enabled = false;
        } else {
            m_dataBits = m_setup.Protocol() == 1 ? QStringLiteral("8") : QStringLiteral("7");
            selectParity(m_setup.Parity());
            m_parity[1].enabled = true;
            m_parity[2].enabled = true;
            if (m_setup.Parity() == 0) {
                // Modbus without parity: two stop bits only.
                selectStopBits(1);
                m_stop[0].enabled = false;
                m_stop[1].enabled = true;
            } else {
                selectStopBits(0);
                m_stop[0].enabled = true;
                m_stop[1].enabled = false;
            }
        }
    } else if (device == 1) {
        // The KF panel meter has no Custom ASCII.
        if (m_selProto == 0) selectProto(1);
        m_proto[0].enabled = false;
        for (auto& c : m_parity) c.enabled = true;
        for (auto& c : m_stop) c.enabled = true;
        m_dataBits = m_setup.Protocol() == 1 ? QStringLiteral("8") : QStringLiteral("7");
    }
    if (m_setup.Parity() == 0) {
        m_stop[1].caption = QStringLiteral("2 Standard");
        m_stop[0].caption = QStringLiteral("1");
    } else {
        m_stop[0].caption = QStringLiteral("1 Standard");
        m_stop[1].caption = QStringLiteral("2");
    }
}

void CommSetupModel::DeviceSelect(int index)
{
    // One row per device option: which links it offers and their captions.
    struct Row {
        bool ethernet, fd, hd, rs232;
        const char* fdCaption;
        const char* hdCaption;
        const char* rs232Caption;
        Focus focus;
        bool customAscii;
    };
    static const Row rows[4] = {
        {true, true, true, true, "RS485 Full Duplex", "RS485 Half Duplex", "RS232  (USB)", Focus::Cmd232, true},
        {false, true, true, true, "RS485 Full Duplex ", "RS485 Half Duplex ", "USB", Focus::Cmd232, false},
        {false, true, true, true, "RS485 Full Duplex", "RS485 Half Duplex", "RS232", Focus::Cmd485HD, true},
        {true, false, false, false, "RS485 Full Duplex", "RS485 Half Duplex", "RS232", Focus::CmdEthernet, true},
    };
    if (index < 0 || index > 3) return;
    const Row& r = rows[index];
    if (index == 0)
        m_setup.TransmitterSelected = 0;
    else if (index >= 2)
        m_setup.TransmitterSelected = 1;
    m_buttons[CmdEthernet].enabled = r.ethernet;
    m_buttons[Cmd485FD].enabled = r.fd;
    m_buttons[Cmd485FD].caption = QString::fromLatin1(r.fdCaption);
    m_buttons[Cmd485HD].enabled = r.hd;
    m_buttons[Cmd485HD].caption = QString::fromLatin1(r.hdCaption);
    m_buttons[Cmd232].enabled = r.rs232;
    m_buttons[Cmd232].caption = QString::fromLatin1(r.rs232Caption);
    m_focus = r.focus;
    m_proto[0].enabled = r.customAscii;
    if (index == 0) hideQuestionAndAddress();
    if (index == 1) {
        m_setup.DeviceType = 4;
        m_setup.WriteText(SetupField::Type, QStringLiteral("4"));
    }
}

// --- the communications buttons ------------------------------------------------

void CommSetupModel::hideAddress()
{
    m_lblInitial.visible = false;
    m_txtInitial.visible = false;
}

void CommSetupModel::hideQuestionAndAddress()
{
    m_lblOne.visible = false;
    m_cmdOneYes.visible = false;
    m_cmdOneNo.visible = false;
    hideAddress();
}

void CommSetupModel::askOneMeter()
{
    m_lblOne.caption = QString::fromLatin1(kOneMeterQuestion);
    m_lblOne.visible = true;
    m_cmdOneYes.enabled = m_cmdOneYes.visible = true;
    m_cmdOneNo.enabled = m_cmdOneNo.visible = true;
    m_focus = Focus::CmdOneYes;
}

CommSetupModel::Outcome CommSetupModel::cmd232()
{
    if (!isButtonEnabled(Cmd232)) return Outcome::Stay;
    hideQuestionAndAddress();
    m_setup.HalfDuplex = 0;
    return Outcome::ShowEstablish;
}

CommSetupModel::Outcome CommSetupModel::cmd485FD()
{
    if (!isButtonEnabled(Cmd485FD)) return Outcome::Stay;
    hideAddress();
    m_setup.HalfDuplex = 0;
    askOneMeter();
    return Outcome::Stay;
}

CommSetupModel::Outcome CommSetupModel::cmd485HD()
{
    if (!isButtonEnabled(Cmd485HD)) return Outcome::Stay;
    hideAddress();
    m_setup.HalfDuplex = 1;
    askOneMeter();
    return Outcome::Stay;
}

CommSetupModel::Outcome CommSetupModel::cmdEthernet()
{
    if (!isButtonEnabled(CmdEthernet)) return Outcome::Stay;
    return Outcome::ShowNodeSetup;
}

CommSetupModel::Outcome CommSetupModel::cmdNone()
{
    if (!isButtonEnabled(CmdNone)) return Outcome::Stay;
    hideQuestionAndAddress();
    m_error.clear();
    QString error;
    if (!SetupStore(m_shell.Folder).Remove(&error)) m_error = error;
    return Outcome::ShowSelection;
}

CommSetupModel::Outcome CommSetupModel::cmdOneYes()
{
    if (!m_cmdOneYes.visible || !m_cmdOneYes.enabled) return Outcome::Stay;
    m_setup.MultiMeterBus = 0;  // the single meter answers the wildcard address
    m_changeAddress = ChangeAddress::Hidden;
    return Outcome::ShowEstablish;
}

CommSetupModel::Outcome CommSetupModel::cmdOneNo()
{
    if (!m_cmdOneNo.visible || !m_cmdOneNo.enabled) return Outcome::Stay;
    m_setup.MultiMeterBus = 1;
    m_lblInitial.visible = true;
    m_txtInitial.visible = m_txtInitial.enabled = true;
    m_focus = Focus::TxtInitial;
    m_changeAddress = ChangeAddress::Shown;
    return Outcome::Stay;
}

CommSetupModel::Outcome CommSetupModel::txtInitial(const QString& text)
{
    if (!m_txtInitial.visible || !m_txtInitial.enabled) return Outcome::Stay;
    m_initialText = text;
    m_focus = Focus::CmdOneNo;
    // The numeric value: leading blanks skipped, text after the number
    // ignored ("12ab" is 12), halves rounded to the even neighbour (2.5 is 2);
    // a value that does not fit 16 bits is refused like any out-of-range one.
    const double value = ValReal(text);
    bool fits = false;
    const qint16 number = RoundToInt16(value, &fits);
    if (m_setup.Protocol() == 0) {
        if (value < 1 || value > 31 || !fits || number < 1 || number > 31) {
            m_initialText.clear();
            return Outcome::Stay;
        }
        // The address goes on as its plain decimal text, so that "12ab" or
        // "5.0" reach the address encoder as 12 and 5 rather than as their
        // last two characters.
        if (m_hooks.SetAsciiAddress) m_hooks.SetAsciiAddress(QString::number(number));
    } else {
        if (!fits || number < 1 || number > 247) {
            m_initialText.clear();
            return Outcome::Stay;
        }
        m_setup.MeterAddress = number;
        m_setup.ModbusAddressHex = (QStringLiteral("0") + QString::number(number, 16).toUpper()).right(2);
    }
    return Outcome::ShowEstablish;
}

CommSetupModel::Outcome CommSetupModel::cmdQuit()
{
    m_error.clear();
    QString error;
    if (!SetupStore(m_shell.Folder).Save(m_setup, &error))
        m_error = error.isEmpty() ? QStringLiteral("Settings.SSS could not be saved") : error;
    return Outcome::Quit;
}

// --- where the buttons lead -----------------------------------------------

void CommSetupModel::follow(Outcome next)
{
    emit changed();
    const auto call = [](const std::function<void()>& hook) {
        if (hook) hook();
    };
    switch (next) {
        case Outcome::Stay:
            break;
        case Outcome::ShowEstablish:
            call(m_hooks.ShowEstablish);
            break;
        case Outcome::ShowNodeSetup:
            call(m_hooks.ShowNodeSetup);
            break;
        case Outcome::ShowSelection:
            call(m_hooks.ShowSelection);
            break;
        case Outcome::Quit:
            call(m_hooks.Quit);
            break;
    }
}

void CommSetupModel::cmd232_Click() { follow(cmd232()); }
void CommSetupModel::cmd485FD_Click() { follow(cmd485FD()); }
void CommSetupModel::cmd485HD_Click() { follow(cmd485HD()); }
void CommSetupModel::cmdEthernet_Click() { follow(cmdEthernet()); }
void CommSetupModel::cmdNone_Click() { follow(cmdNone()); }
void CommSetupModel::cmdOneYes_Click() { follow(cmdOneYes()); }
void CommSetupModel::cmdOneNo_Click() { follow(cmdOneNo()); }
void CommSetupModel::txtInitial_Enter(const QString& text) { follow(txtInitial(text)); }

void CommSetupModel::cmdQuit_Click()
{
    // Nothing the screen shows changes: no redraw, only the way out.
    cmdQuit();
    if (m_hooks.Quit) m_hooks.Quit();
}

}  // namespace gs
