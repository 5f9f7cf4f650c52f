/*
 * Lists the machine's up IPv4 interfaces, turns the interfaces setting into the broadcast
 * addresses discovery sends to, and maps an answer back to an interface name. DiscoveryTargets and
 * InterfaceOf take the interface list as an argument instead of asking the system. The add helper
 * keeps the target list free of null and repeated addresses and no longer than
 * kMaxDiscoveryTargets.
 */
#include "node_interfaces.h"

#include <QNetworkInterface>

namespace gs::node {

QList<LocalInterface> SystemInterfaces()
{
    QList<LocalInterface> out;
    for (const QNetworkInterface& ni : QNetworkInterface::allInterfaces()) {
        // Down interfaces are dropped, and so are those left with no IPv4 address once the filter
        // below has run.
        if (!ni.flags().testFlag(QNetworkInterface::IsUp)) continue;
        LocalInterface li;
        li.Name = ni.name();
        li.Index = ni.index();
        li.Loopback = ni.flags().testFlag(QNetworkInterface::IsLoopBack);
        li.CanBroadcast = ni.flags().testFlag(QNetworkInterface::CanBroadcast);
        for (const QNetworkAddressEntry& e : ni.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            // The broadcast entry is whatever Qt reports, null where there is none; add skips null
            // broadcasts later.
            li.Addresses.append({e.ip(), e.prefixLength(), e.broadcast()});
        }
        if (!li.Addresses.isEmpty()) out.append(li);
    }
    return out;
}

namespace {

bool usable(const LocalInterface& li) { return li.CanBroadcast && !li.Loopback; }

void add(QList<DiscoveryTarget>* targets, const QHostAddress& address, const QString& name)
{
    // Once the list is full, further addresses are silently dropped; a repeated address keeps its
    // first interface name.
    if (address.isNull() || targets->size() >= kMaxDiscoveryTargets) return;
    for (const DiscoveryTarget& t : *targets)
        if (t.Address == address) return;
    targets->append({address, name});
}

void addInterface(QList<DiscoveryTarget>* targets, const LocalInterface& li)
{
    for (const InterfaceAddress& a : li.Addresses) add(targets, a.Broadcast, li.Name);
}

}  // namespace

bool DiscoveryTargets(const QString& setting, const QHostAddress& configured, const QList<LocalInterface>& interfaces,
                      QList<DiscoveryTarget>* targets, QString* error)
{
    targets->clear();
    const QString s = setting.trimmed();
    if (s.isEmpty() || s.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        add(targets, configured, QString());
        // A loopback configured address ends the "all" case here, so no interface broadcast is
        // added to it.
        if (configured.isLoopback()) return true;
        for (const LocalInterface& li : interfaces)
            if (usable(li)) addInterface(targets, li);
        return true;
    }
    if (s.compare(QLatin1String("configured"), Qt::CaseInsensitive) == 0) {
        add(targets, configured, QString());
        return true;
    }
    // Each name must match a listed interface that can broadcast and is not loopback. One bad name
    // fails the whole setting, even when the other names are good.
    for (const QString& raw : s.split(u',')) {
        const QString name = raw.trimmed();
        if (name.isEmpty()) continue;
        const LocalInterface* found = nullptr;
        for (const LocalInterface& li : interfaces)
            if (li.Name == name) found = &li;
        if (!found || !usable(*found)) {
            *error = QStringLiteral(
                         "No IPv4 interface %1 that is up and can broadcast (interfaces: all, "
                         "configured or names such as eth0,eth1).")
                         .arg(name);
            return false;
        }
        addInterface(targets, *found);
    }
    // The named interfaces can all be usable yet carry no broadcast address, which leaves nothing
    // to send to.
    if (targets->isEmpty()) {
        *error = QStringLiteral("No broadcast address on the interfaces %1.").arg(s);
        return false;
    }
    return true;
}

QString InterfaceOf(const QHostAddress& sender, int interfaceIndex, const QList<LocalInterface>& interfaces)
{
    // An index from the socket wins over the subnet test; an index of 0 or below falls through to
    // the subnet test.
    if (interfaceIndex > 0)
        for (const LocalInterface& li : interfaces)
            if (li.Index == interfaceIndex) return li.Name;
    for (const LocalInterface& li : interfaces)
        for (const InterfaceAddress& a : li.Addresses)
            if (sender.isInSubnet(a.Ip, a.PrefixLength)) return li.Name;
    return QString();
}

}  // namespace gs::node
