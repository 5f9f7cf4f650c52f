/*
 * Reads and writes the node file as key=value lines. NodeFileRead clamps each number into its
 * range, skips malformed lines and merges node lines by MAC through Upsert, so a later line with
 * the same MAC replaces an earlier one. NodeFileWrite builds the whole text in memory and hands it
 * to the atomic writer. Find, Upsert and Ports2 walk Nodes in file order.
 */
#include "node_file.h"

#include "app/atomic_file.h"
#include "app/numeric.h"
#include "app/small_file.h"
#include "node_checks.h"

#include <QDir>
#include <algorithm>

namespace gs::node {

namespace {
constexpr qint64 kMaxFileBytes = 1 << 20;
constexpr int kMaxNodes = 4096;

QString clean(QString s)
{
    // One value per line: line breaks in a name must not start a new key.
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}
}  // namespace

const NodeFileEntry* NodeFileData::Find(const QString& mac) const
{
    // Matching ignores case, so a lower-case MAC finds the upper-case one the reader stores; the
    // first match is returned.
    for (const auto& n : Nodes)
        if (n.Mac.compare(mac, Qt::CaseInsensitive) == 0) return &n;
    return nullptr;
}

void NodeFileData::Upsert(const NodeFileEntry& entry)
{
    for (auto& n : Nodes)
        if (n.Mac.compare(entry.Mac, Qt::CaseInsensitive) == 0) {
            n = entry;
            return;
        }
    Nodes.append(entry);
}

QList<quint16> NodeFileData::Ports2() const
{
    // A Port2 of 0 is skipped, and a repeated port keeps its first position, so two nodes on the
    // same port give one entry.
    QList<quint16> ports;
    for (const auto& n : Nodes)
        if (n.Port2 != 0 && !ports.contains(n.Port2)) ports << n.Port2;
    return ports;
}

NodeFileData NodeFileRead(const QString& folder)
{
    NodeFileData d;
    const SmallFile file = ReadSmallFile(QDir(folder).filePath(QString::fromLatin1(kNodeFileName)), kMaxFileBytes);
    if (!file.Ok()) {
        d.ReadProblem = file.Error;
        return d;
    }
    for (const QString& line : SplitLines(file.Bytes, kMaxNodes + 64)) {
        const int eq = line.indexOf(QLatin1Char('='));
        // Lines with no '=' (eq is -1) or one that starts with '=' (eq is 0) are skipped. The
        // value keeps its spaces here, and each key trims it only where it needs to, so a name
        // keeps its spaces.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("network"))
            d.Wan = value.trimmed() == QLatin1String("WAN");
        else if (key == QLatin1String("publicIp"))
            d.PublicIp = value.trimmed();
        else if (key == QLatin1String("lowAddress"))
            d.LowAddress = int(std::clamp<qint64>(Val(value), 1, kMaxDevices));
        else if (key == QLatin1String("highAddress"))
            d.HighAddress = int(std::clamp<qint64>(Val(value), 1, kMaxDevices));
        else if (key == QLatin1String("discoverHi"))
            d.DiscoverHi = Val(value) != 0;
        else if (key == QLatin1String("forceMeters"))
            d.ForceMeters = Val(value) != 0;
        else if (key == QLatin1String("selected"))
            d.SelectedMac = value.trimmed();
        else if (key == QLatin1String("node") && d.Nodes.size() < kMaxNodes) {
            const QStringList f = value.split(QLatin1Char(','));
            // A line with fewer than six fields, or whose MAC gets a non-empty complaint from
            // CheckMac, is dropped whole.
            if (f.size() < 6 || !CheckMac(f[0]).isEmpty()) continue;
            NodeFileEntry e;
            e.Mac = f[0].toUpper();
            e.Ip = f[1].trimmed();
            // Numbers out of range are clamped, not rejected: a port of 70000 becomes 65535, 0
            // becomes 1, and a type of 9 becomes 4.
            e.Port2 = quint16(std::clamp<qint64>(Val(f[2]), 1, 65535));
            e.TcpPort = quint16(std::clamp<qint64>(Val(f[3]), 1, 65535));
            e.Type = int(std::clamp<qint64>(Val(f[4]), 0, 4));
            // Fields from the sixth on are joined back with commas, so a name such as "Pump 1,
            // east" survives the split; it is then cut to kMaxNameLength.
            e.Name = f.mid(5).join(QLatin1Char(',')).left(kMaxNameLength);
            d.Upsert(e);
        }
    }
    // A low address above the high one is pulled down to it: low 20 and high 10 give the range
    // 10..10.
    if (d.LowAddress > d.HighAddress) d.LowAddress = d.HighAddress;
    return d;
}

bool NodeFileWrite(const QString& folder, const NodeFileData& d, QString* error)
{
    QString text;
    text += QStringLiteral("network=%1\n").arg(d.Wan ? QStringLiteral("WAN") : QStringLiteral("LAN"));
    text += QStringLiteral("publicIp=%1\n").arg(clean(d.PublicIp));
    text += QStringLiteral("lowAddress=%1\nhighAddress=%2\n").arg(d.LowAddress).arg(d.HighAddress);
    text += QStringLiteral("discoverHi=%1\nforceMeters=%2\n").arg(d.DiscoverHi ? 1 : 0).arg(d.ForceMeters ? 1 : 0);
    text += QStringLiteral("selected=%1\n").arg(clean(d.SelectedMac));
    for (const auto& n : d.Nodes)
        text += QStringLiteral("node=%1,%2,%3,%4,%5,%6\n")
                    .arg(clean(n.Mac), clean(n.Ip))
                    .arg(n.Port2)
                    .arg(n.TcpPort)
                    .arg(n.Type)
                    .arg(clean(n.Name));
    return WriteFileAtomically(QDir(folder).filePath(QString::fromLatin1(kNodeFileName)), text.toLatin1(), error);
}

}  // namespace gs::node
