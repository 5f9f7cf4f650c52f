#pragma once
// The node file "NodeFileGS" in the working folder: what the node screens and
// the node commands remember between runs. It holds the network choice, the
// router's public address, the address search range, the two discovery check
// boxes, the selected node and the node list of the last discovery. It never
// holds a password, nor anything derived from one.
//
// Read when the node screen opens (NodeFileRead) and by each node command;
// written whole (NodeFileWrite) after a discovery, a locate and a change of
// the selected node. The write is atomic: a new file replaces the old one in
// one step, so a crash leaves the old file or the new one, never half of one.
//
// Layout: text lines "key=value"; one "node=" line per node:
//   node=MAC,IP,PORT2,TCPPORT,TYPE,NAME      (NAME last; it may hold commas)
#include "node_client.h"

#include <QList>
#include <QString>

namespace gs::node {

struct NodeFileEntry {
    QString Mac, Ip, Name;
    quint16 Port2 = kDefaultUdpPort2;
    quint16 TcpPort = kDefaultTcpPort;
    int Type = 0;
};

struct NodeFileData {
    bool Wan = false;
    QString PublicIp;
    int LowAddress = 1;
    int HighAddress = 10;
    bool DiscoverHi = false;
    bool ForceMeters = false;
    QString SelectedMac;
    QList<NodeFileEntry> Nodes;
    // Why an existing file was not read (not a regular file, larger than the
    // limit, unreadable); empty when it was read or there is none.
    QString ReadProblem;

    const NodeFileEntry* Find(const QString& mac) const;
    // Adds or replaces the node with the same MAC.
    void Upsert(const NodeFileEntry& entry);
    // The nodes' UDP ports 2, each once, in file order.
    QList<quint16> Ports2() const;
};

inline constexpr char kNodeFileName[] = "NodeFileGS";

// Reads the folder's node file; a missing or unreadable file, or bad lines,
// give the defaults (bad lines are skipped). At most 4096 nodes are read; a
// file that is not a regular one or larger than 1 MiB is not read at all
// (ReadProblem says so); one that is not a regular file or cannot be read is
// not replaced by a later write either (the writer refuses it).
NodeFileData NodeFileRead(const QString& folder);
// Writes the node file atomically; false (with *error) when it cannot.
bool NodeFileWrite(const QString& folder, const NodeFileData& data, QString* error);

}  // namespace gs::node
