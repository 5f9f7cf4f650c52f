#pragma once
// The plant's inventory: every node a LAN discovery finds, each visited in
// turn over its stream connection (identity, serial settings, password
// protection; with devices, a device discovery bounded as the session bounds
// it), as one table of rows: one a node, or with devices one a device (the
// node's cells repeated; a node without devices keeps one row with the device
// cells empty). The node command prints it as a table, JSON or CSV; the node
// setup screen saves the same table.
//
// Runs on a node client and waits for each step with Wait(), so the event
// loop runs throughout; every step ends by itself (a reply, a reported fault
// or a timeout), so the inventory is bounded by the number of nodes found.
#include "node_types.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace gs::node {

class NodeClient;

struct InventoryRow {
    // The node.
    QString Mac, Ip;
    // The local address the node's answer came in on. Empty until the
    // discovery tells it (the sockets do not report it yet).
    QString Interface;
    QString Name, Type, Revision, Protocol, Baud, Parity, Protection;
    // "ok"; "busy" (serves another host, not visited); "no answer";
    // "refused" (an answer, but not the settings); "devices not read".
    QString State;
    // The device (empty without devices, or for a node without any).
    QString DeviceAddress, DeviceName, DeviceType, DeviceRevision, DeviceProtocol, DeviceBaud, DeviceParity;
};

struct InventoryOptions {
    bool Devices = false;
    int Low = 1, High = 10;  // the device address range
};

struct InventoryProgress {
    int Done = 0, Total = 0;  // nodes visited / found
    QString Current;          // the MAC of the node being visited
    qint64 MsLeft = -1;       // estimated time left; -1 while unknown
};

// Discovers the nodes and visits each; `progress` is called before each
// node and once at the end. A discovery that finds nothing gives no rows.
QList<InventoryRow> TakeInventory(NodeClient& client, const InventoryOptions& options,
                                  const std::function<void(const InventoryProgress&)>& progress = {});

// The column headers (the table's and the CSV's), and the JSON keys, in
// order: the node's eleven, then with devices the device's seven.
QStringList InventoryHeaders(bool devices);
QStringList InventoryKeys(bool devices);
// A row's cells in the order of the headers.
QStringList InventoryCells(const InventoryRow& row, bool devices);

// CSV (RFC 4180, CRLF line ends, a header line): a cell with a comma, a
// quote or a line break is quoted; a cell a spreadsheet would take for a
// formula (it begins with =, +, -, @, a tab or a carriage return) gets a
// leading apostrophe, so it is shown as text and never evaluated.
QString InventoryCsv(const QList<InventoryRow>& rows, bool devices);
QString CsvCell(const QString& text);
// JSON: an array of objects, one a row, the keys in column order.
QString InventoryJson(const QList<InventoryRow>& rows, bool devices);

// "node 3 of 12 (0020AB100002), about 25 s left".
QString InventoryProgressText(const InventoryProgress& p);

}  // namespace gs::node
