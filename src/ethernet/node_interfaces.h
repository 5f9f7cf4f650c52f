#pragma once
// Which broadcast addresses node discovery asks, and which network interface
// a node answered on.
//
// The setting (Gaugeset.ini [network] interfaces=, or --interface on the node
// command) is one of:
//   all        the configured broadcast address and the broadcast address of
//              every IPv4 interface that is up and can broadcast (loopback
//              interfaces left out). This is the default: a PC with a plant
//              card and an office card finds the nodes on both without being
//              told. When the configured broadcast address is a loopback
//              address the program is on a test rig, and "all" is that
//              address alone: nothing goes onto a real network from it.
//   configured the configured broadcast address alone (the behaviour before
//              interfaces were searched).
//   NAME,NAME  the broadcast addresses of the named interfaces only.
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>

namespace gs::node {

// One IPv4 address of an interface that is up.
struct InterfaceAddress {
    QHostAddress Ip;
    int PrefixLength = 32;
    QHostAddress Broadcast;  // null where the interface cannot broadcast
};

struct LocalInterface {
    QString Name;
    int Index = 0;  // the system's interface index (0: unknown)
    bool Loopback = false;
    bool CanBroadcast = false;
    QList<InterfaceAddress> Addresses;
};

// The IPv4 interfaces of this machine that are up.
QList<LocalInterface> SystemInterfaces();
using InterfaceLister = std::function<QList<LocalInterface>()>;

// One address discovery sends to; Interface names its interface (empty for
// the configured address).
struct DiscoveryTarget {
    QHostAddress Address;
    QString Interface;
};

// At most this many addresses are asked in one discovery.
inline constexpr int kMaxDiscoveryTargets = 16;

// The addresses the setting names, the configured one first and each address
// once. False with *error set when the setting names an interface that is not
// up or cannot broadcast, or is not understood.
bool DiscoveryTargets(const QString& setting, const QHostAddress& configured, const QList<LocalInterface>& interfaces,
                      QList<DiscoveryTarget>* targets, QString* error);

// The interface an answer came in on: the one with the system's index when
// the socket told it, else the one whose subnet holds the sender; empty when
// neither tells.
QString InterfaceOf(const QHostAddress& sender, int interfaceIndex, const QList<LocalInterface>& interfaces);

}  // namespace gs::node
