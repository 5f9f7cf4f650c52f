#include "establish_model.h"

#include "app/numeric.h"
#include "codec/rates.h"
#include "setup_store.h"

namespace gs {
namespace {

// The captions the rate options carry before the screen sets them: the
// standard rates right-aligned in five characters; options 7 to 9 of the
// standard set keep theirs.
QString storedRateCaption(int option)
{
    return QString::number(codec::kStandardRates[size_t(option)]).rightJustified(5);
}

}  // namespace

EstablishModel::EstablishModel(SetupState& setup, const SharedTables& tables, qint16 brandCode, qint16 serviceMode,
                               QObject* parent)
    : QObject(parent), m_setup(setup), m_tables(tables), m_brandCode(brandCode), m_serviceMode(serviceMode)
{
    for (int i = 0; i < 10; ++i) m_rates[size_t(i)].caption = storedRateCaption(i);
    for (int i = 7; i < 10; ++i) m_rates[size_t(i)].visible = false;
    m_statusColor = m_meterTypeColor = m_tables.ColorIdle;
}

QString EstablishModel::RateCaption(const QString& list, int field, int width)
{
    const int start = width * field - width + 1;
    return QString::number(Val(QStringView(list).mid(start - 1, width)));
}

void EstablishModel::Form_Load()
{
    m_loading = true;
    if (m_brandCode == 8) m_caption = QStringLiteral("KPM-3/ZST-GS Establish Communications");
    const qint16 deviceChoice = m_setup.DeviceChoice();
    const auto& rates = codec::RateSet(deviceChoice);
    if (deviceChoice == 1) {
        for (int i = 0; i < 10; ++i) {
            m_rates[size_t(i)].caption = QString::number(rates[size_t(i)]);
            m_rates[size_t(i)].visible = true;
        }
    } else {
        for (int i = 0; i < codec::kStandardRatesShown; ++i)
            m_rates[size_t(i)].caption = QString::number(rates[size_t(i)]);
        for (int i = codec::kStandardRatesShown; i < 10; ++i) m_rates[size_t(i)].visible = false;
    }
    // The screen's own selections raise no events that could need draining:
    // the signals are synchronous, so no settling wait is needed here.
    m_loading = false;
    if (m_serviceMode == 1) m_dgSpecial.visible = true;
    emit changed();
}

void EstablishModel::Form_Activate()
{
    m_loading = true;
    qint64 port = m_setup.Read(SetupField::ComPort);
    if (port < 10) {
        // No port 0 (nor a negative one from a hand-edited file): Com 1.
        if (port < 1) port = 1;
        m_setup.CommPort = static_cast<qint16>(port);
        clearPorts();
        m_ports[size_t(port - 1)] = true;
        m_otherPort.caption.clear();
    } else {
        m_setup.CommPort = static_cast<qint16>(port);
        clearPorts();
        m_otherPort.caption = QLatin1Char(' ') + QString::number(port);
    }
    m_otherPortDirty = false;

    m_setup.DeviceType = static_cast<qint16>(m_setup.Read(SetupField::Type));
    m_meterTypeText.clear();

    const qint16 rateIndex = m_setup.BaudIndex();
    m_selRate = rateIndex >= 0 && rateIndex <= 9 ? rateIndex : -1;
    m_loading = false;
    emit changed();
}

void EstablishModel::clearPorts() { m_ports.fill(false); }

void EstablishModel::resetStatus()
{
    // A new selection gets a fresh attempt.
    m_establish.enabled = true;
    m_statusText.clear();
    m_meterTypeText.clear();
    m_statusColor = m_meterTypeColor = m_tables.ColorIdle;
    m_mainMenu.enabled = false;
}

void EstablishModel::optECB_Click(int index)
{
    if (m_loading || index < 0 || index > 9) return;
    m_selRate = index;
    m_setup.WriteText(SetupField::RateIndex, QString::number(index));
    resetStatus();
    emit changed();
}

void EstablishModel::optECC_Click(int port)
{
    if (m_loading || port < 1 || port > 9) return;
    // Emptying the other-port box is a change of its text (it clears the Com
    // options) but not the operator's entry: nothing is left to commit.
    if (!m_otherPort.caption.isEmpty()) {
        m_otherPort.caption.clear();
        m_establish.enabled = true;
        clearPorts();
    }
    m_otherPortDirty = false;
    m_setup.CommPort = static_cast<qint16>(port);
    m_setup.Write(SetupField::ComPort, port);
    clearPorts();  // the Com options of the frame are one group
    m_ports[size_t(port - 1)] = true;
    resetStatus();
    emit changed();
}

void EstablishModel::txtVP_Change(const QString& text)
{
    if (text == m_otherPort.caption) return;
    m_otherPort.caption = text;
    if (m_loading) return;
    m_otherPortDirty = true;
    clearPorts();
    // Another port, like a Com option: Main Menu must not hand over the
    // previous port's success, so the status is reset as well.
    resetStatus();
    emit changed();
}

void EstablishModel::txtVP_LostFocus()
{
    // Only an entry the operator made is taken: passing through the box
    // without typing leaves the selected Com option in force.
    if (m_loading || !m_otherPortDirty) return;
    m_otherPortDirty = false;
    qint64 port = Val(m_otherPort.caption);
    // Not a number, or not a port number at all (negative, beyond 16 bits):
    // port 0, which the attempt reports as not a valid serial port.
    if (port < 0 || port > 32767) port = 0;
    m_setup.CommPort = static_cast<qint16>(port);
    m_setup.Write(SetupField::ComPort, port);  // a larger number keeps its last two digits
    emit changed();
}

void EstablishModel::CommitPendingOtherPort() { txtVP_LostFocus(); }

void EstablishModel::UseFoundSettings(int protocol, int parity)
{
    m_setup.Write(SetupField::Protocol, protocol);
    m_setup.Write(SetupField::Parity, parity);
}

bool EstablishModel::SaveSettings(const QString& folder, QString* error) const
{
    return SetupStore(folder).Save(m_setup, error);
}

void EstablishModel::chkDGSpecial_Click(bool checked)
{
    m_dgChecked = checked;
    m_rates[7].visible = checked;
    emit changed();
}

void EstablishModel::AttemptStarted()
{
    m_attemptRunning = true;
    m_beforeAttempt = {m_displayTest.enabled, m_changeAddress.enabled, m_otherPort.enabled, m_back.enabled,
                       m_quit.enabled};
    m_mainMenu.enabled = false;
    m_establish.enabled = false;
    m_displayTest.enabled = false;
    m_changeAddress.enabled = false;
    m_otherPort.enabled = false;
    m_back.enabled = false;
    m_quit.enabled = false;
    m_portsEnabled = m_ratesEnabled = false;
    emit changed();
}

void EstablishModel::SetStatus(const QString& text, double color)
{
    m_statusText = text;
    m_statusColor = color;
    emit changed();
}

void EstablishModel::SetMeterType(const QString& text, double color)
{
    m_meterTypeText = text;
    m_meterTypeColor = color;
    emit changed();
}

void EstablishModel::AttemptFinished(bool success, bool offerDisplayTest, bool offerChangeAddress)
{
    m_attemptRunning = false;
    m_displayTest.enabled = m_beforeAttempt.displayTest;
    m_changeAddress.enabled = m_beforeAttempt.changeAddress;
    m_otherPort.enabled = m_beforeAttempt.otherPort;
    m_back.enabled = m_beforeAttempt.back;
    m_quit.enabled = m_beforeAttempt.quit;
    m_portsEnabled = m_ratesEnabled = true;
    if (success) {
        m_mainMenu.enabled = true;
        m_focus = Focus::MainMenu;
        m_establish.enabled = false;
        m_displayTest.visible = offerDisplayTest;
        if (offerDisplayTest) m_displayTest.enabled = true;
    } else {
        m_establish.enabled = true;
        m_mainMenu.enabled = false;
        if (offerChangeAddress) {
            m_changeAddress.enabled = m_changeAddress.visible = true;
            m_focus = Focus::ChangeAddress;
        } else {
            m_focus = Focus::Establish;
        }
    }
    emit changed();
}

bool EstablishModel::cmdDisplayTest_Click()
{
    const bool start = m_displayTest.caption == QLatin1String(kStartDisplayTest);
    m_displayTest.caption = QString::fromLatin1(start ? kEndDisplayTest : kStartDisplayTest);
    m_mainMenu.enabled = !start;
    emit changed();
    return start;
}

void EstablishModel::MainMenuReset()
{
    m_statusText.clear();
    m_meterTypeText.clear();
    m_statusColor = m_meterTypeColor = m_tables.ColorIdle;
    m_establish.enabled = true;
    m_focus = Focus::Establish;
    m_setup.CommEstablished = 0;
    m_mainMenu.enabled = false;
    emit changed();
}

bool EstablishModel::StartDeviceProgram(ProgramLauncher& launcher, const QString& folder, qint16 seriesTwo,
                                        QString* message) const
{
    const QString program = DeviceProgramFor(m_setup.DeviceType, seriesTwo);
    if (program.isEmpty()) return true;
    QString why;
    if (launcher.StartProgram(folder, program, &why)) return true;
    // Reported; the screens stay and the program goes on. The screen was
    // cleared for the hand-off: the saved settings stay, but Main Menu needs
    // a new Establish.
    *message = why + QStringLiteral(
                         "|The settings are saved in Settings.SSS; press Establish again, then "
                         "Main Menu.");
    return false;
}

void EstablishModel::SetChangeAddress(bool shown)
{
    m_changeAddress.visible = m_changeAddress.enabled = shown;
    emit changed();
}

}  // namespace gs
