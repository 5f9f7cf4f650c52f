#pragma once
// The transport-and-clock seam under the node client and the simulated
// nodes: datagram sockets, stream sockets and their listener, single-shot
// timers and a millisecond clock, each behind an interface.
//
// Two sides:
//   - RealTransport(): Qt's sockets and timers, the monotonic clock. The
//     program runs on it; what goes on the wire is exactly what the Qt
//     sockets are given.
//   - SimNetwork (tools/node_sim/sim_network.h): an in-process network on
//     virtual time, for tests. Datagrams and stream bytes go from object to
//     object by address and port; time jumps to the next timer when nothing
//     else is left to do.
//
// The objects a transport makes are QObjects with the given parent; their
// signals carry the same meaning as those of the Qt classes they stand for.
#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <functional>

namespace gs::node {

// One datagram as received: the bytes and where they came from.
struct Datagram {
    QByteArray Data;
    QHostAddress Sender;
    quint16 SenderPort = 0;
    int InterfaceIndex = 0;  // the system's index of the interface it came in on (0: not told)
};

class DatagramSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Binds to address:port (port 0: a free port is chosen; LocalPort tells it).
    virtual bool Bind(const QHostAddress& address, quint16 port) = 0;
    virtual quint16 LocalPort() const = 0;
    virtual QString ErrorText() const = 0;
    virtual int ErrorCode() const = 0;
    virtual qint64 Send(const QByteArray& data, const QHostAddress& to, quint16 port) = 0;
    virtual bool HasPending() const = 0;
    virtual Datagram Receive(qint64 maxSize) = 0;
    // Socket buffer sizes for bursts of datagrams (0: leave as is). Returns
    // the receive buffer in force afterwards, in bytes as the system counts
    // them (a datagram costs its bytes plus the system's bookkeeping; Linux
    // reports twice the size asked for). Datagrams that arrive while it is
    // full are lost, so a burst of answers needs room for all of them.
    virtual int SetBufferSizes(int receiveBytes, int sendBytes) = 0;

signals:
    void readyRead();
};

class StreamSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void ConnectTo(const QHostAddress& address, quint16 port) = 0;
    virtual qint64 Write(const QByteArray& data) = 0;
    virtual void Flush() = 0;
    virtual QByteArray ReadAll() = 0;
    virtual QAbstractSocket::SocketState State() const = 0;
    virtual void Abort() = 0;
    virtual void DisconnectFromHost() = 0;

signals:
    void connected();
    void disconnected();
    void readyRead();
    void stateChanged(QAbstractSocket::SocketState state);
    void errorOccurred(QAbstractSocket::SocketError error);
};

class StreamListener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool Listen(const QHostAddress& address, quint16 port) = 0;
    virtual quint16 LocalPort() const = 0;
    virtual QString ErrorText() const = 0;
    // The next accepted connection (parented to the listener), or null.
    virtual StreamSocket* NextPending() = 0;

signals:
    void newConnection();
};

// A single-shot timer.
class Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void Start(int ms) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    // A precise timer keeps to the millisecond; a coarse one may be a few
    // percent late (and costs the system less).
    virtual void SetPrecise(bool precise) = 0;

signals:
    void timeout();
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual DatagramSocket* NewDatagramSocket(QObject* parent) = 0;
    virtual StreamSocket* NewStreamSocket(QObject* parent) = 0;
    virtual StreamListener* NewListener(QObject* parent) = 0;
    virtual Timer* NewTimer(QObject* parent) = 0;
    // Runs `f` once after `ms`, unless `context` is gone by then.
    virtual void SingleShot(int ms, QObject* context, std::function<void()> f) = 0;
    // The monotonic millisecond clock every timeout is measured on.
    virtual qint64 NowMs() = 0;
};

// Qt's sockets and timers (one for the process).
Transport& RealTransport();
// The transport of a node client given none: the real one, unless a test
// that drives the whole program set another (null: back to the real one).
Transport& DefaultTransport();
void SetDefaultTransport(Transport* transport);

}  // namespace gs::node
