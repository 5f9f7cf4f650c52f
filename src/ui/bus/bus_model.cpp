/*
 * Drives the bus search screen. It wraps a findmeter::BusSearch on a single port and turns that
 * search's progress, found meters and outcome into status, progress and table texts; it also
 * exports the found meters as CSV or JSON. Start clears the rows and runs the search, the search's
 * signals fill m_meters, and onFinished settles the final status. Use hands a meter on at once
 * when no search runs; otherwise it cancels the search and lets onFinished hand the meter on once
 * the port is free. ChooseBusMeterOn replays the clicks a communications setup model needs to pick
 * one found meter.
 */
#include "bus_model.h"

#include "app/atomic_file.h"
#include "app/visible_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

namespace gs::ui {
namespace {

QString formatWords(const findmeter::Combination& c)
{
    return QStringLiteral("%1 %2 %3")
        .arg(c.baud)
        .arg(findmeter::ProtocolWord(c.protocol), findmeter::ParityWord(c.parity));
}

// Milliseconds shown as seconds with one decimal: 2500 gives "2.5 s".
QString seconds(qint64 ms) { return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1); }

QString meterText(const findmeter::FoundMeter& m)
{
    // A meter that answered with an exception code shows that code. Otherwise its name shows, or
    // "type 3" when it has no name.
    if (m.exception) return QStringLiteral("exception %1").arg(m.exception);
    return m.meterName.isEmpty() ? QStringLiteral("type %1").arg(m.type) : m.meterName;
}

QString csvCell(const QString& text)
{
    // The text is made visible and kept from reading as a formula, then quoted when it holds a
    // comma or a quote, with inner quotes doubled: a"b,c becomes "a""b,c".
    QString t = NotFormula(VisibleText(text));
    if (t.contains(u',') || t.contains(u'"')) t = u'"' + t.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return t;
}

}  // namespace

bool ChooseBusMeterOn(CommSetupModel& m, int protocol, int parity, bool halfDuplex, int address)
{
    // Stops at the first step the model refuses and returns false; steps already taken are not
    // undone.
    if (!m.ClickProtocol(protocol) || !m.ClickParity(parity)) return false;
    const CommSetupModel::Button link = halfDuplex ? CommSetupModel::Cmd485HD : CommSetupModel::Cmd485FD;
    if (!m.isButtonEnabled(link)) return false;
    halfDuplex ? m.cmd485HD_Click() : m.cmd485FD_Click();
    m.cmdOneNo_Click();
    // The address goes in only through a shown, enabled address box. Success needs MultiMeterBus
    // at 1 and a non-empty address text after Enter.
    if (!m.addressBox().visible || !m.addressBox().enabled) return false;
    m.setInitialText(QString::number(address));
    m.txtInitial_Enter(QString::number(address));
    return m.setup().MultiMeterBus == 1 && !m.initialText().isEmpty();
}

BusModel::BusModel(qint16 port, findmeter::BusSpace bus, findmeter::PortFactory factory, findmeter::BusTiming timing,
                   QObject* parent)
    : QObject(parent), m_port(port), m_bus(std::move(bus))
{
    // The search is narrowed to this model's one port, whatever ports the given space listed.
    m_bus.space.ports = {port};
    m_search = new findmeter::BusSearch(std::move(factory), timing, this);
    connect(m_search, &findmeter::BusSearch::progress, this, &BusModel::onProgress);
    connect(m_search, &findmeter::BusSearch::meterFound, this, &BusModel::onMeter);
    connect(m_search, &findmeter::BusSearch::finished, this, &BusModel::onFinished);
    m_progress.port = port;
    m_status = tr("Every address of the line is asked for its type; nothing is written to any meter.");
}

BusModel::~BusModel()
{
    // A running search is cancelled and waited for before the model and its child search are
    // destroyed.
    if (Running()) {
        m_search->Cancel();
        m_search->WaitFinished();
    }
}

QString BusModel::PortText() const { return QStringLiteral("COM%1").arg(m_port); }

QString BusModel::FormatText() const
{
    // After a search: each format found, with collisions marked, or a not-found text. While
    // running, stage 1 is the search for the line's format, and it reads "looking…" until a total
    // is known.
    if (m_ended) {
        const findmeter::BusOutcome& o = m_search->Outcome();
        if (o.formats.isEmpty()) return o.cancelled ? tr("not found (cancelled)") : tr("none: no meter answered");
        QStringList parts;
        for (const findmeter::BusFormat& f : o.formats)
            parts << formatWords(f.line) + (f.collision ? tr(" (several meters answer at once)") : QString());
        return parts.join(QStringLiteral("; "));
    }
    if (!Running()) return QString();
    if (m_progress.stage == 1)
        return m_progress.total ? tr("looking: %1").arg(formatWords(m_progress.current)) : tr("looking…");
    return formatWords(m_progress.current);
}

QString BusModel::ProgressText() const
{
    // When idle it shows the meter count after a search ended and nothing before the first search.
    if (!Running()) return m_ended ? tr("%1 meter(s)").arg(m_meters.size()) : QString();
    const QString step =
        m_progress.stage == 1
            ? tr("the line's format %1/%2").arg(m_progress.done).arg(m_progress.total)
            : tr("address %1, step %2/%3").arg(m_progress.address).arg(m_progress.done).arg(m_progress.total);
    return tr("%1, %2 left").arg(step, seconds(m_progress.leftMs));
}

QStringList BusModel::Headers()
{
    return {tr("Address"), tr("Meter"), tr("Revision"), tr("Protocol"), tr("Rate"), tr("Parity")};
}

QString BusModel::Cell(int row, int column) const
{
    // Rows out of range and unknown columns give empty text.
    if (row < 0 || row >= m_meters.size()) return {};
    const findmeter::FoundMeter& m = m_meters[row].meter;
    switch (column) {
        case ColAddress:
            return m.addressText;
        case ColMeter:
            return VisibleText(meterText(m));
        case ColRevision:
            return QString::number(m.revision);
        case ColProtocol:
            return findmeter::ProtocolWord(m.line.protocol);
        case ColRate:
            return QString::number(m.line.baud);
        case ColParity:
            return findmeter::ParityWord(m.line.parity);
        default:
            return {};
    }
}

QByteArray BusModel::Csv() const
{
    QStringList lines;
    // A header row, then one row per meter in table order, each line ended by CR LF. Numbers are
    // written bare and texts go through csvCell.
    lines << QStringLiteral("port,address,meter,type,revision,protocol,baud,parity");
    for (const findmeter::BusMeter& b : m_meters) {
        const findmeter::FoundMeter& m = b.meter;
        lines << QStringList{csvCell(QStringLiteral("COM%1").arg(m_port)),
                             csvCell(m.addressText),
                             csvCell(meterText(m)),
                             QString::number(m.type),
                             QString::number(m.revision),
                             csvCell(findmeter::ProtocolWord(m.line.protocol)),
                             QString::number(m.line.baud),
                             csvCell(findmeter::ParityWord(m.line.parity))}
                     .join(u',');
    }
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

QByteArray BusModel::Json() const
{
    bool collision = false;
    // The document's collision flag is set when any format found reports several meters answering
    // at once.
    for (const findmeter::BusFormat& f : m_search->Outcome().formats) collision = collision || f.collision;
    QJsonArray meters;
    for (const findmeter::BusMeter& b : m_meters) meters.append(findmeter::MeterJson(b.meter));
    const QJsonObject doc{{"port", m_port},
                          {"formats", findmeter::BusFormatsJson(m_search->Outcome().formats)},
                          {"collision", collision},
                          {"meters", meters}};
    return QJsonDocument(doc).toJson(QJsonDocument::Indented);
}

bool BusModel::Save(const QString& path, QString* error) const
{
    // The extension chooses the format: ".json" in any case gives JSON and anything else gives
    // CSV. The file is written atomically.
    const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
    return WriteFileAtomically(path, json ? Json() : Csv(), error);
}

void BusModel::SetStartAllowed(bool allowed)
{
    m_startAllowed = allowed;
    emit changed();
}

void BusModel::Start()
{
    // Ignored while a search runs or while starts are not allowed. Clearing the rows, the pending
    // use and the progress lets each run start from empty.
    if (Running() || !m_startAllowed) return;
    m_meters.clear();
    m_pendingUse = -1;
    m_ended = false;
    m_progress = {};
    m_progress.port = m_port;
    m_status = tr("Searching COM%1: first the line's format, then every address…").arg(m_port);
    m_search->Start(m_bus);
    emit started();
    emit changed();
}

void BusModel::Cancel()
{
    if (!Running()) return;
    m_search->Cancel();
    m_status = tr("Cancelling: the search stops within one wait…");
    emit changed();
}

void BusModel::Use(int row)
{
    if (!UseAllowed() || row < 0 || row >= m_meters.size()) return;
    if (!Running()) {
        emit useMeter(m_meters[row].meter);
        return;
    }
    // The port is freed first: the search stops, then the hand-over follows.
    m_pendingUse = row;
    m_search->Cancel();
    m_status = tr("Stopping the search to use the meter at address %1…").arg(m_meters[row].meter.addressText);
    emit changed();
}

void BusModel::onProgress(const findmeter::BusProgress& p)
{
    m_progress = p;
    emit changed();
}

void BusModel::onMeter(const findmeter::BusMeter& m)
{
    // By the format the meters were found at, then by address.
    int row = int(m_meters.size());
    // Inserts before the first meter of the same line format with a higher address, or else
    // appends. With rows A2, A9, B3, a new A5 goes to row 1, a new B1 to row 2, and a meter of a
    // new format goes to the end.
    for (int i = 0; i < m_meters.size(); ++i)
        if (m_meters[i].meter.line == m.meter.line && m_meters[i].meter.address > m.meter.address) {
            row = i;
            break;
        }
    m_meters.insert(row, m);
    emit meterInserted(row);
    emit changed();
}

void BusModel::onFinished()
{
    m_ended = true;
    const findmeter::BusOutcome& o = m_search->Outcome();
    if (o.cancelled)
        m_status = tr("Cancelled. %1 meter(s) found; the port is closed.").arg(m_meters.size());
    else if (!o.meters.isEmpty())
        m_status = o.Summary().join(QStringLiteral("; "));
    else
        m_status = o.reason.isEmpty() ? tr("No meter answered.") : o.reason;
    // The pending row is taken and cleared before the signals. It is used only if it is still in
    // range and starts are still allowed.
    const int use = std::exchange(m_pendingUse, -1);
    emit finished();
    emit changed();
    if (use >= 0 && use < m_meters.size() && m_startAllowed) emit useMeter(m_meters[use].meter);
}

}  // namespace gs::ui
