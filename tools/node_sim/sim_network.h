#pragma once
// A simulated network in one process, on virtual time: the simulated side of
// the node transport (ethernet/node_transport.h). The node client and the
// simulated nodes both run on it; datagrams and stream bytes go from object to
// object by address and port without the system's sockets, so tests need no
// free ports and no time passes while nothing happens.
//
// Time: every delivery, connection step and timer is an event at a virtual
// millisecond. The network runs its events from the Qt event loop (any wait:
// QEventLoop, QTest::qWaitFor, NodeClient::Wait): first everything due now,
// then, once the events of that instant are done and Qt has handled what they
// posted, it moves time on to the next event. With no event left it stays
// idle. Deliveries take DeliveryMs (0 by default: next turn of the loop).
//
// Addresses: a socket bound to 0.0.0.0 sends from 127.0.0.1 and receives on
// any address; a datagram goes to every socket bound to its address and port
// (a broadcast address is an address like any other here). Port 0 picks a
// free port from 40000 up.
//
// Receive buffers: a datagram socket holds what has arrived and not been
// read up to its receive buffer, as the system's sockets do on loopback
// (212992 bytes unless the socket asks for more, capped at 4 MiB, each
// datagram costing its bytes plus about a kilobyte); what finds it full is
// lost. A burst answered in one instant lands before the reader runs.
#include "ethernet/node_transport.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>

namespace gs::nodesim {

class SimDatagramSocket;
class SimStreamSocket;
class SimListener;

class SimNetwork final : public QObject, public gs::node::Transport {
    Q_OBJECT
public:
    explicit SimNetwork(QObject* parent = nullptr);
    ~SimNetwork() override;

    gs::node::DatagramSocket* NewDatagramSocket(QObject* parent) override;
    gs::node::StreamSocket* NewStreamSocket(QObject* parent) override;
    gs::node::StreamListener* NewListener(QObject* parent) override;
    gs::node::Timer* NewTimer(QObject* parent) override;
    void SingleShot(int ms, QObject* context, std::function<void()> f) override;
    qint64 NowMs() override { return m_now; }

    // Runs `f` at now + ms on virtual time (the primitive of everything else),
    // unless `context` is gone by then or the event is cancelled.
    using EventKey = std::pair<qint64, quint64>;
    EventKey Schedule(qint64 ms, QObject* context, std::function<void()> f);
    void Cancel(const EventKey& key) { m_events.erase(key); }
    // Runs due events and moves time on until `done` or until virtual time
    // passes `limitMs` from now or nothing is left; true when done.
    bool RunUntil(const std::function<bool()>& done, qint64 limitMs);
    bool Idle() const { return m_events.empty(); }

    void SetDeliveryMs(qint64 ms) { m_deliveryMs = ms; }
    qint64 DeliveryMs() const { return m_deliveryMs; }
    // Datagrams and connections so far (for tests and figures).
    qint64 DatagramsSent() const { return m_datagrams; }
    // Datagrams lost to a full receive buffer.
    qint64 DatagramsDropped() const { return m_dropped; }
    // The cap on what a socket may ask for (net.core.rmem_max).
    void SetReceiveBufferMax(qint64 bytes) { m_receiveBufferMax = bytes; }
    static constexpr qint64 kReceiveBufferDefault = 212992;
    // What a datagram of `size` bytes takes of a receive buffer on loopback.
    static constexpr qint64 DatagramCost(qint64 size) { return size + 1024; }

private:
    friend class SimDatagramSocket;
    friend class SimStreamSocket;
    friend class SimListener;
    struct Event {
        QPointer<QObject> Context;
        bool HasContext = false;
        std::function<void()> Run;
    };
    void step();
    void wake();
    quint16 freePort();
    bool portTaken(const QHostAddress& address, quint16 port, bool stream) const;
    void deliver(const QByteArray& data, const QHostAddress& from, quint16 fromPort, const QHostAddress& to,
                 quint16 port);
    SimListener* listenerAt(const QHostAddress& address, quint16 port) const;

    qint64 m_now = 0;
    qint64 m_deliveryMs = 0;
    quint64 m_seq = 0;
    std::map<EventKey, Event> m_events;
    QTimer m_pump;
    QHash<quint16, QList<QPointer<SimDatagramSocket>>> m_datagramSockets;  // by port
    QList<QPointer<SimListener>> m_listeners;
    quint16 m_nextPort = 40000;
    qint64 m_datagrams = 0;
    qint64 m_dropped = 0;
    qint64 m_receiveBufferMax = 4194304;
};

}  // namespace gs::nodesim
