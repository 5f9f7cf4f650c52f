/*
 * Builds the simulated transport's datagram sockets, stream sockets, listener and timer on one
 * ordered event map, keyed by virtual millisecond and then by sequence number. Every send,
 * connection step, stream write, close and timer start becomes a Schedule call. step() takes the
 * due events off the map and runs them, and a zero-interval QTimer pump keeps calling step() from
 * the Qt event loop while events remain. Datagram sockets register by port so deliver() can fan
 * each datagram out to every matching socket, and listeners register in a list that connection
 * attempts search. Events hold a QPointer context, so an event whose object was deleted is
 * dropped.
 */
#include "sim_network.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <deque>

namespace gs::nodesim {

using gs::node::Datagram;

namespace {

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

// A null address counts as unspecified too, so a socket bound with a default QHostAddress receives
// on every address.
bool isAny(const QHostAddress& a) { return a == QHostAddress(QHostAddress::AnyIPv4) || a.isNull(); }

// Receives on `bound` what is sent to `to`.
bool reaches(const QHostAddress& bound, const QHostAddress& to)
{
    return isAny(bound) || bound.toIPv4Address() == to.toIPv4Address();
}

}  // namespace

// ------------------------------------------------------------------ datagrams

class SimDatagramSocket final : public gs::node::DatagramSocket {
public:
    SimDatagramSocket(SimNetwork* net, QObject* parent) : DatagramSocket(parent), m_net(net) {}

    bool Bind(const QHostAddress& address, quint16 port) override
    {
        // A second Bind fails and leaves the socket registered under its first port.
        if (m_bound) return fail(QStringLiteral("The socket is bound already"));
        if (port == 0) port = m_net->freePort();
        // Only datagram sockets are checked here, so a datagram socket and a listener may hold the
        // same port number.
        if (m_net->portTaken(address, port, false)) return fail(QStringLiteral("The bound address is already in use"));
        m_address = QHostAddress(address.toIPv4Address());
        m_port = port;
        m_bound = true;
        // This registration is what deliver() searches. Entries are QPointers, so a deleted socket
        // leaves a null entry that is skipped.
        m_net->m_datagramSockets[port].append(this);
        return true;
    }
    quint16 LocalPort() const override { return m_port; }
    QString ErrorText() const override { return m_error; }
    // Bind is the only place that records an error, so any recorded error reports as
    // address-in-use; -1 means none.
    int ErrorCode() const override { return m_error.isEmpty() ? -1 : int(QAbstractSocket::AddressInUseError); }
    qint64 Send(const QByteArray& data, const QHostAddress& to, quint16 port) override
    {
        // An unbound sender binds itself to the any address and a free port, so replies have a
        // port to come back to.
        if (!m_bound) Bind(QHostAddress(QHostAddress::AnyIPv4), 0);
        m_net->deliver(data, isAny(m_address) ? kLoopback : m_address, m_port, to, port);
        // Reports the whole size as sent, even when no socket is bound at the destination or the
        // receiver's buffer drops it.
        return data.size();
    }
    bool HasPending() const override { return !m_queue.empty(); }
    Datagram Receive(qint64 maxSize) override
    {
        // An empty queue yields a default-constructed Datagram.
        if (m_queue.empty()) return {};
        Datagram d = m_queue.front();
        m_queue.pop_front();
        // Gives back exactly what arrive() charged: for a 100-byte datagram, 1124 bytes of buffer.
        m_queued -= SimNetwork::DatagramCost(d.Data.size());
        // Bytes past maxSize are discarded, not kept for a later read. A negative maxSize reads
        // the whole datagram.
        if (maxSize >= 0 && d.Data.size() > maxSize) d.Data.truncate(maxSize);
        return d;
    }
    int SetBufferSizes(int receiveBytes, int) override
    {
        // As Linux does: twice the size asked for, capped by the network's maximum.
        if (receiveBytes > 0) m_capacity = 2 * qMin<qint64>(receiveBytes, m_net->m_receiveBufferMax);
        return int(m_capacity);
    }

    // A datagram that finds the buffer full is lost; the reader hears of
    // arrivals once per turn of the event loop, as a process woken by the
    // system reads what came in meanwhile.
    void arrive(const Datagram& d)
    {
        const qint64 cost = SimNetwork::DatagramCost(d.Data.size());
        // With the default 212992-byte capacity, 208 empty datagrams fit (208 × 1024). The 209th
        // is dropped until the reader drains the queue.
        if (m_queued + cost > m_capacity) {
            ++m_net->m_dropped;
            return;
        }
        m_queue.push_back(d);
        m_queued += cost;
        // Only one notification is posted per batch of arrivals, not one per datagram.
        if (m_notifyPosted) return;
        m_notifyPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_notifyPosted = false;
                // A Receive made before this posted call runs may already have emptied the queue;
                // then no signal goes out.
                if (!m_queue.empty()) emit readyRead();
            },
            Qt::QueuedConnection);
    }
    bool bound() const { return m_bound; }
    const QHostAddress& address() const { return m_address; }

private:
    bool fail(const QString& text)
    {
        m_error = text;
        return false;
    }

    SimNetwork* m_net;
    QHostAddress m_address;
    quint16 m_port = 0;
    bool m_bound = false;
    QString m_error;
    std::deque<Datagram> m_queue;
    qint64 m_queued = 0;
    qint64 m_capacity = SimNetwork::kReceiveBufferDefault;
    bool m_notifyPosted = false;
};

// ------------------------------------------------------------------ streams

class SimStreamSocket final : public gs::node::StreamSocket {
public:
    SimStreamSocket(SimNetwork* net, QObject* parent) : StreamSocket(parent), m_net(net) {}

    void ConnectTo(const QHostAddress& address, quint16 port) override
    {
        // A ConnectTo while connecting or connected is ignored.
        if (m_state != QAbstractSocket::UnconnectedState) return;
        setState(QAbstractSocket::HostLookupState);
        setState(QAbstractSocket::ConnectingState);
        // Tags this try, so that a close() or a newer attempt made before the scheduled step makes
        // the step return without effect.
        const int attempt = ++m_attempt;
        // The connection settles after one delivery delay. With no listener at address:port, the
        // socket returns to unconnected and reports ConnectionRefusedError.
        m_net->Schedule(m_net->m_deliveryMs, this, [this, address, port, attempt] {
            if (attempt != m_attempt || m_state != QAbstractSocket::ConnectingState) return;
            SimListener* listener = m_net->listenerAt(address, port);
            if (!listener) {
                setState(QAbstractSocket::UnconnectedState);
                emit errorOccurred(QAbstractSocket::ConnectionRefusedError);
                return;
            }
            accepted(listener);
        });
    }
    qint64 Write(const QByteArray& data) override
    {
        // Returns -1 and sends nothing unless connected.
        if (m_state != QAbstractSocket::ConnectedState) return -1;
        QPointer<SimStreamSocket> peer = m_peer;
        // Each Write arrives at the peer as one chunk after the delivery delay. If the peer is
        // closed by then, the bytes are lost, and if it is deleted the event is dropped.
        m_net->Schedule(m_net->m_deliveryMs, peer, [peer, data] {
            if (peer && peer->m_state == QAbstractSocket::ConnectedState) {
                peer->m_buffer += data;
                emit peer->readyRead();
            }
        });
        return data.size();
    }
    void Flush() override {}
    QByteArray ReadAll() override
    {
        QByteArray out;
        // The swap hands over the whole buffer and leaves this socket's buffer empty.
        out.swap(m_buffer);
        return out;
    }
    QAbstractSocket::SocketState State() const override { return m_state; }
    void Abort() override { close(); }
    void DisconnectFromHost() override { close(); }

    // Pairs a new connection (this, the client) with a socket of the listener.
    void accepted(SimListener* listener);
    void pair(SimStreamSocket* peer) { m_peer = peer; }
    void enterConnected()
    {
        setState(QAbstractSocket::ConnectedState);
        emit connected();
    }

private:
    void setState(QAbstractSocket::SocketState s)
    {
        // Setting the same state again emits nothing, so callers can set states without checking
        // first.
        if (m_state == s) return;
        m_state = s;
        emit stateChanged(s);
    }
    // The other end went away: what is already here stays readable.
    void peerClosed()
    {
        // Only a connected socket reacts, so a late second notice does nothing.
        if (m_state != QAbstractSocket::ConnectedState) return;
        emit errorOccurred(QAbstractSocket::RemoteHostClosedError);
        // A handler of errorOccurred may already have closed the socket; close() has then changed
        // the state and sent the signals.
        if (m_state != QAbstractSocket::ConnectedState) return;
        // m_buffer is left alone, so bytes that arrived before the close stay readable through
        // ReadAll.
        m_peer = nullptr;
        setState(QAbstractSocket::ClosingState);
        setState(QAbstractSocket::UnconnectedState);
        emit disconnected();
    }
    void close()
    {
        // Bumping the attempt voids any connection step ConnectTo still has scheduled.
        ++m_attempt;
        const QAbstractSocket::SocketState was = m_state;
        if (was == QAbstractSocket::UnconnectedState) return;
        QPointer<SimStreamSocket> peer = m_peer;
        m_peer = nullptr;
        // Only an established connection tells its peer, after the delivery delay, and passes
        // through ClosingState. A socket that was still connecting goes straight to unconnected
        // without emitting disconnected().
        if (was == QAbstractSocket::ConnectedState) {
            if (peer)
                m_net->Schedule(m_net->m_deliveryMs, peer, [peer] {
                    if (peer) peer->peerClosed();
                });
            setState(QAbstractSocket::ClosingState);
        }
        setState(QAbstractSocket::UnconnectedState);
        if (was == QAbstractSocket::ConnectedState) emit disconnected();
    }

    SimNetwork* m_net;
    QAbstractSocket::SocketState m_state = QAbstractSocket::UnconnectedState;
    QPointer<SimStreamSocket> m_peer;
    QByteArray m_buffer;
    int m_attempt = 0;
};

class SimListener final : public gs::node::StreamListener {
public:
    SimListener(SimNetwork* net, QObject* parent) : StreamListener(parent), m_net(net) {}

    bool Listen(const QHostAddress& address, quint16 port) override
    {
        // A free port here is checked against both kinds of socket by freePort, while the clash
        // test below checks listeners only.
        if (port == 0) port = m_net->freePort();
        if (m_net->portTaken(address, port, true)) {
            m_error = QStringLiteral("The bound address is already in use");
            return false;
        }
        m_address = QHostAddress(address.toIPv4Address());
        m_port = port;
        m_listening = true;
        // The list keeps QPointers, so a deleted listener becomes a null entry that listenerAt and
        // portTaken skip.
        m_net->m_listeners.append(this);
        return true;
    }
    quint16 LocalPort() const override { return m_port; }
    QString ErrorText() const override { return m_error; }
    gs::node::StreamSocket* NextPending() override
    {
        while (!m_pending.isEmpty()) {
            // Sockets deleted before they were taken are skipped.
            QPointer<SimStreamSocket> s = m_pending.takeFirst();
            if (s) return s;
        }
        return nullptr;
    }

    void add(SimStreamSocket* s)
    {
        m_pending.append(s);
        emit newConnection();
    }
    bool listening() const { return m_listening; }
    const QHostAddress& address() const { return m_address; }
    quint16 port() const { return m_port; }

private:
    SimNetwork* m_net;
    QHostAddress m_address;
    quint16 m_port = 0;
    bool m_listening = false;
    QString m_error;
    QList<QPointer<SimStreamSocket>> m_pending;
};

// The server end is a child of the listener and starts connected without signals. Both ends are
// paired before the listener emits newConnection, and that emit runs the server side's handlers
// before the client emits connected().
void SimStreamSocket::accepted(SimListener* listener)
{
    auto* server = new SimStreamSocket(m_net, listener);
    server->m_state = QAbstractSocket::ConnectedState;
    server->pair(this);
    pair(server);
    listener->add(server);
    // If a newConnection handler deleted the server socket, m_peer is now null and the client
    // stays in ConnectingState.
    if (m_peer) enterConnected();
}

// ------------------------------------------------------------------ timers

class SimTimer final : public gs::node::Timer {
public:
    SimTimer(SimNetwork* net, QObject* parent) : Timer(parent), m_net(net) {}
    // Removes a pending event from the map, so no timeout can reach a deleted timer.
    ~SimTimer() override { Stop(); }
    void Start(int ms) override
    {
        // Cancels the previous event, so after a restart only the latest Start fires.
        Stop();
        m_active = true;
        // A negative interval is clamped to 0, which fires at a later step, never inside Start.
        m_key = m_net->Schedule(qMax(0, ms), this, [this] {
            m_active = false;
            emit timeout();
        });
    }
    void Stop() override
    {
        if (m_active) m_net->Cancel(m_key);
        m_active = false;
    }
    bool IsActive() const override { return m_active; }
    void SetPrecise(bool) override {}

private:
    SimNetwork* m_net;
    SimNetwork::EventKey m_key;
    bool m_active = false;
};

// ------------------------------------------------------------------ network

SimNetwork::SimNetwork(QObject* parent) : QObject(parent)
{
    // The zero interval runs step() on each turn of the event loop while events are pending.
    m_pump.setInterval(0);
    connect(&m_pump, &QTimer::timeout, this, &SimNetwork::step);
}

SimNetwork::~SimNetwork() = default;

gs::node::DatagramSocket* SimNetwork::NewDatagramSocket(QObject* parent) { return new SimDatagramSocket(this, parent); }

gs::node::StreamSocket* SimNetwork::NewStreamSocket(QObject* parent) { return new SimStreamSocket(this, parent); }

gs::node::StreamListener* SimNetwork::NewListener(QObject* parent) { return new SimListener(this, parent); }

gs::node::Timer* SimNetwork::NewTimer(QObject* parent) { return new SimTimer(this, parent); }

void SimNetwork::SingleShot(int ms, QObject* context, std::function<void()> f)
{
    Schedule(qMax(0, ms), context, std::move(f));
}

SimNetwork::EventKey SimNetwork::Schedule(qint64 ms, QObject* context, std::function<void()> f)
{
    Event e;
    e.Context = context;
    // Tells an event whose context has since been deleted apart from one scheduled with no
    // context, which always runs.
    e.HasContext = context != nullptr;
    e.Run = std::move(f);
    // Keys sort by due time, then by scheduling order, so events due at the same millisecond run
    // first-in first-out. For example, two zero-delay events scheduled at now = 5 get keys (5, n)
    // and (5, n+1).
    const EventKey key(m_now + qMax<qint64>(0, ms), m_seq++);
    m_events.emplace(key, std::move(e));
    wake();
    return key;
}

void SimNetwork::wake()
{
    // The pump is only started when stopped, so scheduling does not keep restarting it.
    if (!m_pump.isActive()) m_pump.start();
}

void SimNetwork::step()
{
    // Stale timers (stopped or restarted) are dropped without moving time.
    while (!m_events.empty()) {
        const Event& e = m_events.begin()->second;
        if (e.HasContext && !e.Context)
            m_events.erase(m_events.begin());
        else
            break;
    }
    if (m_events.empty()) {
        // Stops the pump; the next Schedule restarts it through wake().
        m_pump.stop();
        return;
    }
    const qint64 first = m_events.begin()->first.first;
    // Time only moves forward, and only as far as the earliest event, never past it.
    if (first > m_now) m_now = first;
    // What was due at the start of this step runs now; what it schedules for
    // the same instant runs at the next step, after Qt's posted events.
    const quint64 limit = m_seq;
    while (!m_events.empty()) {
        auto it = m_events.begin();
        // For example, if the limit is 8 and the event (10, 7) schedules a zero-delay event, that
        // event gets key (10, 8). It is already due but waits for the next step.
        if (it->first.first > m_now || it->first.second >= limit) break;
        Event e = std::move(it->second);
        m_events.erase(it);
        // Skips an event whose context was deleted by an earlier event of this same step.
        if (e.HasContext && !e.Context) continue;
        // Run may add or erase events; the loop takes begin() afresh on every pass and never
        // reuses an erased iterator.
        e.Run();
    }
}

bool SimNetwork::RunUntil(const std::function<bool()>& done, qint64 limitMs)
{
    // limitMs counts virtual time, while the 60-second deadline bounds real time.
    const qint64 end = m_now + limitMs;
    QDeadlineTimer realLimit(60000);
    while (!done()) {
        // Returns without stepping when nothing is left, when the next event lies past end, or
        // when the real deadline has passed, so virtual time never moves beyond end. done() is
        // checked once more before returning.
        if (m_events.empty() || m_events.begin()->first.first > end || realLimit.hasExpired()) return done();
        step();
        // Posted events, such as readyRead notifications and deferred deletes, are flushed after
        // each step, so their effects land before the next step when RunUntil drives the network
        // itself.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

quint16 SimNetwork::freePort()
{
    // Hands ports out round-robin from the last one given, wrapping from 60000 back to 40000. A
    // port is free only if neither a datagram socket nor a listener holds it on any address.
    // Returns 0 if 20000 tries find none.
    for (int i = 0; i < 20000; ++i) {
        const quint16 p = m_nextPort;
        m_nextPort = m_nextPort >= 60000 ? 40000 : quint16(m_nextPort + 1);
        if (!portTaken(QHostAddress(QHostAddress::AnyIPv4), p, false) &&
            !portTaken(QHostAddress(QHostAddress::AnyIPv4), p, true))
            return p;
    }
    return 0;
}

bool SimNetwork::portTaken(const QHostAddress& address, quint16 port, bool stream) const
{
    const auto clash = [&](const QHostAddress& a) {
        return isAny(a) || isAny(address) || a.toIPv4Address() == address.toIPv4Address();
    };
    if (stream) {
        for (const auto& l : m_listeners)
            if (l && l->listening() && l->port() == port && clash(l->address())) return true;
        return false;
    }
    for (const auto& s : m_datagramSockets.value(port))
        if (s && s->bound() && clash(s->address())) return true;
    return false;
}

void SimNetwork::deliver(const QByteArray& data, const QHostAddress& from, quint16 fromPort, const QHostAddress& to,
                         quint16 port)
{
    // Counts every send, whether or not any socket receives it.
    ++m_datagrams;
    const Datagram d{data, from, fromPort};
    // Each bound socket on the port whose address matches gets its own copy, as a separate event
    // after the delivery delay.
    for (const auto& s : m_datagramSockets.value(port)) {
        if (!s || !s->bound() || !reaches(s->address(), to)) continue;
        QPointer<SimDatagramSocket> target = s;
        Schedule(m_deliveryMs, target, [target, d] {
            if (target) target->arrive(d);
        });
    }
}

SimListener* SimNetwork::listenerAt(const QHostAddress& address, quint16 port) const
{
    // Returns the first matching listener in registration order.
    for (const auto& l : m_listeners)
        if (l && l->listening() && l->port() == port && reaches(l->address(), address)) return l;
    return nullptr;
}

}  // namespace gs::nodesim
