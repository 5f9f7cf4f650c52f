/*
 * Walks every node a LAN discovery finds, one session at a time, and turns what each node tells
 * into inventory rows. It then renders the rows as CSV, JSON or progress text. TakeInventory
 * drives the client in call-then-Wait pairs: discover, then for each node connect, read the serial
 * settings and protection, optionally discover devices, and disconnect. Each node gives one row,
 * or one row per device, and device rows share the node's columns and state. InventoryHeaders,
 * InventoryKeys and InventoryCells keep one column order, which both writers rely on to pair names
 * with values.
 */
#include "node_inventory.h"

#include "app/visible_text.h"

#include "node_client.h"
#include "node_screen_texts.h"
#include "node_transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace gs::node {

namespace {

qint64 nowMs(const NodeClient& client)
{
    // The clock comes from the options' transport when one is set, so elapsed time follows a
    // simulated network; otherwise it comes from the default transport.
    Transport& net = client.Options().Net ? *client.Options().Net : DefaultTransport();
    return net.NowMs();
}

// Text from the network as a terminal or a file may show it: control
// characters as \xHH.
QString shown(const QString& text) { return nodescreen::VisibleText(text); }

// One JSON string, quoted and escaped.
QString jsonString(const QString& text)
{
    // The text is wrapped in a one-element array and the brackets are stripped, which leaves the
    // quoted, escaped string: ["a\"b"] becomes "a\"b".
    const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

}  // namespace

QList<InventoryRow> TakeInventory(NodeClient& client, const InventoryOptions& options,
                                  const std::function<void(const InventoryProgress&)>& progress)
{
    QList<InventoryRow> rows;
    // When the discovery is refused, no rows come back and progress is never called.
    if (!client.Discover(false)) return rows;
    client.Wait();
    QList<NodeRow> nodes = client.Nodes();
    // In address order, so that runs over the same plant list alike.
    std::sort(nodes.begin(), nodes.end(), [](const NodeRow& a, const NodeRow& b) {
        // An Ip that is not IPv4 gives 0 and sorts first; equal addresses are ordered by MAC.
        const quint32 x = QHostAddress(a.Ip).toIPv4Address(), y = QHostAddress(b.Ip).toIPv4Address();
        return x != y ? x < y : a.Mac < b.Mac;
    });
    InventoryProgress p;
    p.Total = int(nodes.size());
    const qint64 start = nowMs(client);
    for (const NodeRow& n : nodes) {
        p.Current = n.Mac;
        // Time left is the mean time per finished node times the nodes remaining: 30 s spent on 3
        // of 10 nodes gives 70 s. Before the first node finishes, MsLeft keeps its initial value.
        if (p.Done > 0) p.MsLeft = (nowMs(client) - start) * (p.Total - p.Done) / p.Done;
        if (progress) progress(p);
        // Done is raised after the callback, so each call reports the nodes finished before the
        // current one.
        ++p.Done;
        InventoryRow r;
        r.Mac = n.Mac;
        r.Ip = n.Ip;
        r.Interface = shown(n.Interface);
        r.Name = shown(n.Name);
        r.Type = NodeTypeText(n.Type);
        r.Revision = n.Revision;
        // The add helper appends r as it stands, so rows for busy or unreachable nodes carry only
        // what discovery reported.
        const auto add = [&rows, &r](const QString& state) {
            r.State = state;
            rows.append(r);
        };
        // A node whose discovery answer already marked it busy is not connected to.
        if (n.Busy) {
            add(QStringLiteral("busy"));
            continue;
        }
        if (!client.ConnectTo(n.Ip, n.TcpPort, n.Mac)) {
            add(QStringLiteral("refused"));
            continue;
        }
        const Outcome connected = client.Wait();
        if (connected != Outcome::Ok) {
            // Any outcome other than Busy, a wrong password included, is listed as no answer.
            add(connected == Outcome::Busy ? QStringLiteral("busy") : QStringLiteral("no answer"));
            client.Disconnect();
            continue;
        }
        const NodeIdentity& id = client.Identity();
        // Once connected, the node's own identity replaces the values from discovery.
        r.Name = shown(id.Name);
        r.Type = NodeTypeText(id.Type);
        r.Revision = id.Revision;
        // A query counts only when it starts and then ends Ok; Wait is not called when the call
        // itself refuses.
        const bool serial = client.GetSerial() && client.Wait() == Outcome::Ok;
        if (serial) {
            const SerialSettings& s = client.Serial();
            // An index the tables lack gives an empty cell.
            r.Protocol = kProtocolNames.value(s.Protocol);
            r.Baud = kBaudTexts.value(s.BaudIndex).trimmed();
            r.Parity = kParityNames.value(s.Parity).trimmed();
        }
        const bool protection = client.QueryProtection() && client.Wait() == Outcome::Ok;
        if (protection) r.Protection = client.Protected() ? QStringLiteral("yes") : QStringLiteral("no");
        // If either query fails, the node is marked refused, though the columns that were read
        // stay filled.
        QString state = serial && protection ? QStringLiteral("ok") : QStringLiteral("refused");
        QList<DeviceRow> devices;
        // Devices are read only when the options ask for them and the session is still open.
        if (options.Devices && client.IsConnected()) {
            // Bounded by the session: the node's rate over the range, doubled.
            if (client.DiscoverDevices(options.Low, options.High, false, false)) {
                const Outcome o = client.Wait();
                if (o == Outcome::Ok)
                    devices = client.Devices();
                else if (client.LastTitle() != QLatin1String("No Device Response") && state == QLatin1String("ok"))
                    state = QStringLiteral("devices not read");
            }
        }
        client.Disconnect();
        if (devices.isEmpty()) {
            add(state);
            continue;
        }
        r.State = state;
        for (const DeviceRow& d : devices) {
            // Each device row repeats every node column and adds its own.
            InventoryRow x = r;
            x.DeviceAddress = QString::number(d.Address);
            x.DeviceName = shown(d.Name);
            x.DeviceType = DeviceTypeText(d.Type);
            x.DeviceRevision = QString::number(d.Revision);
            x.DeviceProtocol = DeviceProtocolText(d.Protocol);
            x.DeviceBaud = DeviceBaudText(d.BaudIndex);
            x.DeviceParity = DeviceParityText(d.Parity);
            rows.append(x);
        }
    }
    p.Current.clear();
    p.MsLeft = 0;
    // A last call with an empty Current reports that the walk is done; it is left out when there
    // were no nodes.
    if (progress && p.Total > 0) progress(p);
    return rows;
}

QStringList InventoryHeaders(bool devices)
{
    QStringList h = {"MAC",      "IP",   "INTERFACE", "NAME",      "TYPE", "REV",
                     "PROTOCOL", "BAUD", "PARITY",    "PROTECTED", "STATE"};
    if (devices)
        h << QStringList{"DEVICE ADDR",     "DEVICE NAME", "DEVICE TYPE",  "DEVICE REV",
                         "DEVICE PROTOCOL", "DEVICE BAUD", "DEVICE PARITY"};
    return h;
}

QStringList InventoryKeys(bool devices)
{
    QStringList k = {"mac",      "ip",   "interface", "name",       "type", "revision",
                     "protocol", "baud", "parity",    "protection", "state"};
    if (devices)
        k << QStringList{"device_address",  "device_name", "device_type",  "device_revision",
                         "device_protocol", "device_baud", "device_parity"};
    return k;
}

QStringList InventoryCells(const InventoryRow& r, bool devices)
{
    QStringList c = {r.Mac,      r.Ip,   r.Interface, r.Name,       r.Type, r.Revision,
                     r.Protocol, r.Baud, r.Parity,    r.Protection, r.State};
    if (devices)
        c << QStringList{r.DeviceAddress,  r.DeviceName, r.DeviceType,  r.DeviceRevision,
                         r.DeviceProtocol, r.DeviceBaud, r.DeviceParity};
    return c;
}

QString CsvCell(const QString& text)
{
    // A formula to a spreadsheet: shown as text instead.
    QString t = NotFormula(text);
    // A cell with a comma, quote or line break is quoted, with inner quotes doubled: a"b,c becomes
    // "a""b,c".
    if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\n')) ||
        t.contains(QLatin1Char('\r'))) {
        t.replace(QLatin1String("\""), QLatin1String("\"\""));
        t = QLatin1Char('"') + t + QLatin1Char('"');
    }
    return t;
}

QString InventoryCsv(const QList<InventoryRow>& rows, bool devices)
{
    const auto line = [](const QStringList& cells) {
        QStringList out;
        for (const QString& c : cells) out << CsvCell(c);
        // Lines end in CRLF, and the header line is written even when there are no rows.
        return out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    QString csv = line(InventoryHeaders(devices));
    for (const InventoryRow& r : rows) csv += line(InventoryCells(r, devices));
    return csv;
}

QString InventoryJson(const QList<InventoryRow>& rows, bool devices)
{
    const QStringList keys = InventoryKeys(devices);
    QStringList objects;
    for (const InventoryRow& r : rows) {
        const QStringList cells = InventoryCells(r, devices);
        QStringList members;
        for (int i = 0; i < keys.size(); ++i)
            members << jsonString(keys[i]) + QStringLiteral(": ") + jsonString(cells[i]);
        objects << QStringLiteral("  {") + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    // No rows give an empty array; otherwise each object takes one line, with members in column
    // order.
    if (objects.isEmpty()) return QStringLiteral("[]\n");
    return QStringLiteral("[\n") + objects.join(QStringLiteral(",\n")) + QStringLiteral("\n]\n");
}

QString InventoryProgressText(const InventoryProgress& p)
{
    // An empty Current marks the final report, which shows only the count visited.
    if (p.Current.isEmpty()) return QStringLiteral("%1 node(s) visited").arg(p.Done);
    QString text = QStringLiteral("node %1 of %2 (%3)").arg(p.Done + 1).arg(p.Total).arg(p.Current);
    // Seconds are rounded up, so 1 ms left shows as 1 s; a negative MsLeft leaves the estimate
    // out.
    if (p.MsLeft >= 0) text += QStringLiteral(", about %1 s left").arg((p.MsLeft + 999) / 1000);
    return text;
}

}  // namespace gs::node
