/*
 * Runs one establish attempt against the serial engine. Run copies the chosen protocol and parity
 * into the engine's working values, closes the link and, on a half-duplex link, reads the echo
 * flag. It then identifies the meter either through IdentifyMeter or through deviceChoiceOneProbe.
 * When the meter is identified with no port fault and a result of 0 or less, rebuildAndSave writes
 * the setup string and the settings file, and EstablishedText becomes the status line; otherwise
 * ExceptionText or FailureText does. setStatus and setMeterType keep m_report and the emitted
 * signals in step, and Run returns m_report.
 */
#include "establish_attempt.h"

#include "app/meter_models.h"
#include "app/numeric.h"
#include "app/startup.h"
#include "codec/rates.h"
#include "line_diagnosis.h"

#include <exception>

namespace gs {
namespace {

// The magnitude of v as digits, with the sign dropped: -12 gives "12".
QString num(qint64 v) { return QString::number(v < 0 ? -v : v); }

// A number written with its sign position: one leading blank when it is not
// negative.
QString withSign(qint64 v) { return v < 0 ? QString::number(v) : u' ' + QString::number(v); }

}  // namespace

void WriteIdentification(SetupState& setup, const Identification& found)
{
    // Only the final character of the magnitude is written, so each field gets one digit: 12
    // writes "2" and -3 writes "3".
    const auto lastDigit = [](qint64 v) { return num(v).right(1); };
    // Each group is written only when the identification set its flag; otherwise the setup fields
    // keep their earlier values.
    if (found.lineFound) {
        setup.WriteText(SetupField::Protocol, lastDigit(found.protocol));
        setup.WriteText(SetupField::Parity, lastDigit(found.parity));
        setup.WriteText(SetupField::StopBitCode, lastDigit(found.stopBitCode));
        setup.Write(SetupField::Address, found.address);
    }
    if (found.typeFound) {
        setup.WriteText(SetupField::Type, lastDigit(found.deviceType));
        setup.Write(SetupField::Revision, found.revision);
    }
}

EstablishAttempt::EstablishAttempt(SerialEngine& engine, QString folder, QObject* parent)
    : QObject(parent), m_engine(engine), m_folder(std::move(folder))
{
}

// Stored in the engine as 1 or 0 and left there for every later attempt until changed.
void EstablishAttempt::SetSkipMeterWrite(bool skip) { m_engine.Engine().SkipMeterWrite = skip ? 1 : 0; }

// The report and the signal always carry the same text and color, so a screen listening to the
// signal and a caller reading the report agree.
void EstablishAttempt::setStatus(const QString& text, double color)
{
    m_report.StatusText = text;
    m_report.StatusColor = color;
    emit statusLineChanged(text, color);
}

void EstablishAttempt::setMeterType(const QString& text, double color)
{
    m_report.MeterTypeText = text;
    m_report.MeterTypeColor = color;
    emit meterTypeChanged(text, color);
}

QString EstablishAttempt::FailureText(qint16 commResult) const
{
    const SetupState& s = m_engine.Setup();
    // Any code above 4 reads as 1, the no-response text: 7 gives "failed to respond". Codes 0, 2
    // and negative codes reach the default and give an empty string.
    if (commResult > 4) commResult = 1;
    switch (commResult) {
        case 1:
            return QStringLiteral(" The ") +
                   (s.BrandCode == 8 ? QStringLiteral("KPM-3/ZST") : QStringLiteral("Meter")) +
                   QStringLiteral(" failed to respond. Check Com Port, Baud rate, cabling.");
        case 3:
            return QStringLiteral(" Not a KPM-3/ZST Meter type connected.");
        case 4: {
            QString port = num(s.CommPort);
            // A port of more than two digits keeps its last two: 123 shows as "23".
            if (port.size() > 2) port = port.right(2);
            return QStringLiteral(" Com ") + port + QStringLiteral(" not configured as a valid Serial Port.");
        }
        default:
            return {};
    }
}

QString EstablishAttempt::ExceptionText(qint16 exceptionCode) const
{
    // Beside the specified texts: an exception's digit would otherwise show
    // the text of an unrelated result (4 the port text, 2 the waiting text).
    const bool privateLabel = m_engine.Setup().BrandCode == 8;
    return QStringLiteral(" The ") + (privateLabel ? QStringLiteral("KPM-3/ZST") : QStringLiteral("Meter")) +
           QStringLiteral(" answered with Modbus exception %1.").arg(exceptionCode);
}

QString EstablishAttempt::EstablishedText() const
{
    const SetupState& s = m_engine.Setup();
    const EngineState& e = m_engine.Engine();
    const SharedTables& t = m_engine.Tables();
    const QString baud = s.BaudText();
    // withSign gives " 5" for port 5 and right(2) keeps it as " 5"; port 12 gives "12", and port
    // 123 gives " 123", cut to "23".
    QString text = QStringLiteral(" Communication Established on Com ") + withSign(s.CommPort).right(2) +
                   QStringLiteral(", Baud = ") + baud;
    switch (e.Protocol) {
        case 0:
            text += QStringLiteral(", Custom ASCII Address = ") + e.AsciiAddressDisplay;
            break;
        case 1:
            text += QStringLiteral(", MODBUS RTU Address = ") + withSign(s.MeterAddress);
            break;
        case 2:
            text += QStringLiteral(", MODBUS ASCII Address = ") + withSign(s.MeterAddress);
            break;
        default:
            break;
    }
    // A parity outside 0..2 names no entry of the table and shows as an empty name.
    const QString parity = e.Parity >= 0 && e.Parity <= 2 ? t.ParityNames[e.Parity] : QString();
    return text + QStringLiteral(", Parity = ") + parity;
}

bool EstablishAttempt::deviceChoiceOneProbe()
{
    EngineState& e = m_engine.Engine();
    SetupState& s = m_engine.Setup();
    // The probe always runs with protocol 1, framing 1, device type 4 and the standard CRC,
    // whatever the setup held, and it sets these before opening the port.
    e.Protocol = 1;
    e.ModbusFraming = 1;
    s.DeviceType = 4;
    e.StandardCrc = 1;
    if (!m_engine.OpenPort()) {
        e.CommResult = comm_result::PortError;
        e.PortFault = 1;
        return false;
    }
    // Read two registers of block p (p x 4096 + 152) from address 255; the
    // block whose first register's low byte is 1C is the one.
    auto readBlock = [&](int p) {
        // For p = 2 the request is "FF0320980002": address FF, function 03, register 2098 hex (2 x
        // 4096 + 152), count 2.
        e.RequestHex = QStringLiteral("FF03%1").arg(p, 1, 16).toUpper() + QStringLiteral("0980002");
        return m_engine.Exchange() && e.CommResult == 0;
    };
    auto matches = [&] { return e.ReplyHex.mid(8, 2) == u"1C"; };

    int chosen = 0;
    // ProbeCodes is read in pairs at positions 0, 2, 4 and 6. The first pair equal to "1C" picks
    // block (offset + 1) / 2: a "1C" at position 2 (offset 3) picks block 2. That block alone is
    // read here, and the loop ends even when its reply does not match.
    for (int offset = 1; offset <= 7; offset += 2) {
        if (e.ProbeCodes.mid(offset - 1, 2) != u"1C") continue;
        const int p = (offset + 1) / 2;
        if (!readBlock(p)) return false;
        if (matches()) chosen = p;
        break;
    }
    // The fallback scan of blocks 1 to 4 runs only when no block was chosen above, and it stops at
    // the first match. Any failed exchange ends the probe with the engine's result as the exchange
    // left it.
    for (int p = 1; chosen == 0 && p <= 4; ++p) {
        if (!readBlock(p)) return false;
        if (matches()) chosen = p;
    }
    if (chosen == 0) {
        // Run then sees a failure with result 0. FailureText(0) is empty, so the waiting text
        // stays but turns to the fail color.
        e.CommResult = comm_result::Ok;  // every block answered, none matched
        return false;
    }
    e.RequestHex = QStringLiteral("FF03%1").arg(chosen, 1, 16).toUpper() + QStringLiteral("0A80001");
    if (!m_engine.Exchange() || e.CommResult != 0) return false;
    // Once the single-register read of the chosen block succeeds, the setup takes these fixed
    // values, which rebuildAndSave then writes.
    s.AsciiAddressChar = QStringLiteral("01");
    s.MeterAddress = 1;
    s.ModbusAddressHex = QStringLiteral("01");
    e.ProbeCodes = QStringLiteral("0E0A1B1C");
    s.MeterRevision = QStringLiteral("1");
    return true;
}

bool EstablishAttempt::rebuildAndSave(QString* error)
{
    SetupState& s = m_engine.Setup();
    const EngineState& e = m_engine.Engine();
    // The whole setup string from the values. A port above 99 keeps its last
    // two digits (the headless command refuses such ports; the screen's
    // other-port box can still give one).
    SetupRecord r;
    r.Type = s.DeviceType;
    r.RateIndex = s.BaudIndex();
    r.ComPort = s.CommPort;
    // Protocol, parity and stop-bit code come from the engine's working values, which are the ones
    // this attempt ran with, not the setup's choices.
    r.Protocol = e.Protocol;
    r.Parity = e.Parity;
    r.StopBitCode = e.StopBitCode;
    r.AsciiAddress = s.AsciiAddressChar.right(1);
    r.Address = s.MeterAddress;
    r.HalfDuplex = s.HalfDuplex;
    r.Revision = qint16(Val(s.MeterRevision));
    // 2 when the half-duplex echo flag was on, 1 otherwise.
    r.LinkState = e.ReceiveOn == 1 ? 2 : 1;
    r.Brand = qint16(BrandDigit(s.BrandCode));
    r.DeviceChoice = s.DeviceChoice();
    r.StopBitsOption = s.StopBits();
    r.ProbeCodes = e.ProbeCodes;
    // The in-memory setup string is replaced before the save, so a failed save still leaves the
    // new string in memory.
    s.SetupString = r.FormatSetupString();

    // The node line's MAC address is cleared whenever a serial link is made.
    s.SetupLine2 = NodeLineWithoutMac(s.SetupLine2);
    return SetupStore(m_folder).Save(s, error);
}

EstablishReport EstablishAttempt::Run()
{
    // Re-entry is refused without emitting any signal and without touching m_report, so LastReport
    // still shows the earlier attempt.
    if (m_running) {
        EstablishReport ignored;
        ignored.Ran = false;
        return ignored;
    }
    m_running = true;
    emit runningChanged(true);
    if (TrafficRecorder* recorder = m_engine.Recorder()) {
        const SetupState& st = m_engine.Setup();
        const QString baud = st.BaudText();
        recorder->BeginAttempt(m_engine.GetClock().NowMs(),
                               QStringLiteral("establish on COM %1 at %2 baud").arg(st.CommPort).arg(baud));
    }

    EngineState& e = m_engine.Engine();
    SetupState& s = m_engine.Setup();
    const SharedTables& t = m_engine.Tables();
    // Cleared so that no field of an earlier attempt survives into this report.
    m_report = EstablishReport{};
    m_report.Ran = true;

    e.Protocol = s.Protocol();
    e.Parity = s.Parity();
    e.ExceptionCode = 0;
    emit diagnosisChanged(QString());
    // Each attempt starts from a closed link, whatever state the last one left.
    m_engine.ShutdownComm();
    setStatus(QString::fromLatin1(kWaitText), t.ColorWait);
    setMeterType(QString(), t.ColorIdle);

    bool ok = false;
    bool saving = false;  // identified: only the save was left
    try {
        e.PortFault = 0;
        // The echo probe on every RS-485 half-duplex attempt, so a two-wire
        // adapter that returns what it sends works without a setting. Other
        // links do not echo: a value left from an earlier half-duplex
        // attempt must not make this one expect an echo.
        bool portOk = true;
        if (s.HalfDuplex == 1) {
            // Whatever this leaves in CommResult decides the case: any nonzero result is turned
            // into a port error and skips identification.
            m_engine.GetReceiveOnFlag();
            if (e.CommResult != 0) {
                e.CommResult = comm_result::PortError;
                e.PortFault = 1;
                portOk = false;
            }
        } else {
            e.ReceiveOn = 0;
        }

        bool identified = false;
        if (portOk) {
            if (s.DeviceChoice() == 1) {
                identified = deviceChoiceOneProbe();
            } else {
                WriteIdentification(s, m_engine.IdentifyMeter());
                // The meter type is shown in the OK color as soon as it is known, even if the
                // attempt fails afterwards.
                if (!e.MeterTypeText.isEmpty()) setMeterType(e.MeterTypeText, t.ColorOK);
                if (e.CommResult > 4) e.CommResult = comm_result::UnknownType;
                identified = e.CommResult == 0;
            }
        }
        // Results below zero also pass this test, so they proceed to the save as well.
        if (identified && e.PortFault != 1 && e.CommResult <= 0) {
            QString error;
            // Set before the save, so a failure inside it, a thrown one included, is later
            // diagnosed as a save failure and not as a line fault.
            saving = true;
            if (rebuildAndSave(&error)) {
                m_report.Saved = true;
                // ShowEstablishedSettings
                setStatus(EstablishedText(), t.ColorOK);
                const qint64 rev = Val(s.MeterRevision);
                const MeterModel* model = FindMeterModel(s.DeviceType);
                // The display test is offered only when the model is known and its DisplayTest
                // accepts this revision.
                m_report.OfferDisplayTest = model && model->DisplayTest(rev);
                s.CommEstablished = 1;
                ok = true;
            } else {
                m_report.SaveError = error;
            }
        }
    } catch (const std::exception& ex) {
        // Any run-time error lands in the failure branch with the result as
        // it stands.
        m_report.SaveError = QString::fromLocal8Bit(ex.what());
    }

    if (!ok) {
        if (e.CommResult > 4) e.CommResult = comm_result::UnknownType;
        // The exception text is used only when there is no port fault and the meter returned a
        // Modbus exception; otherwise FailureText decides from the result code.
        const bool exception = e.PortFault != 1 && e.ExceptionCode != 0;
        const QString text = exception ? ExceptionText(e.ExceptionCode) : FailureText(e.CommResult);
        // An empty failure text keeps the current status, usually the waiting text, but in the
        // fail color.
        setStatus(text.isEmpty() ? m_report.StatusText : text, t.ColorFail);
        if (exception) m_report.ExceptionCode = e.ExceptionCode;
        // FinishFailedAttempt
        m_report.OfferChangeAddress = s.MultiMeterBus == 1;
        s.CommEstablished = 0;
        // The port is closed only on failure; a successful attempt leaves the link open.
        m_engine.ShutdownComm();
    }

    m_report.Success = ok;
    m_report.CommResult = e.CommResult;
    m_report.PortFault = e.PortFault == 1;
    m_report.PortFailureReason = m_engine.PortFailureReason();
    // Offered only on success, and only when the engine asked for it.
    m_report.ShowInstrumentSelection = ok && e.ShowInstrumentSelection;
    if (TrafficRecorder* recorder = m_engine.Recorder()) {
        const qint64 now = m_engine.GetClock().NowMs();
        if (ok) {
            recorder->RecordEvent(now, TrafficEntry::Event::Note,
                                  QStringLiteral("attempt succeeded:") + m_report.StatusText);
        } else {
            // The line worked when only the save failed: the diagnosis names
            // the save and the file, not the meter.
            m_report.Diagnosis = saving && !m_report.SaveError.isEmpty()
                                     ? SaveFailedDiagnosis(SetupStore(m_folder).Path(), m_report.SaveError)
                                     : DiagnoseLine(recorder->AttemptEntries()).Sentence;
            // A note with a code marks a failure: the views show it as an error.
            recorder->RecordEvent(now, TrafficEntry::Event::Note,
                                  QStringLiteral("attempt failed:") + m_report.StatusText, 1);
            // The diagnosis note is added only when a sentence was produced.
            if (!m_report.Diagnosis.isEmpty())
                recorder->RecordEvent(now, TrafficEntry::Event::Note,
                                      QStringLiteral("diagnosis: ") + m_report.Diagnosis, 1);
            emit diagnosisChanged(m_report.Diagnosis);
        }
    }
    // Cleared only after the report is complete, so a caller reacting to runningChanged(false)
    // already finds the final LastReport.
    m_running = false;
    emit runningChanged(false);
    return m_report;
}

}  // namespace gs
