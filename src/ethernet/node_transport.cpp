/*
 * Supplies the Qt side of the transport seam. Each wrapper owns its Qt object as a child, forwards
 * each call to it one for one and re-emits its signals as the interface's own, so code written
 * against the interfaces runs unchanged on real sockets. QtTransport creates the wrappers with the
 * caller's parent and measures time on one QElapsedTimer started when it is built. RealTransport
 * hands out a single function-local instance, and DefaultTransport returns whatever
 * SetDefaultTransport last installed, or that instance while the pointer is null.
 */
#include "node_transport.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#endif

namespace gs::node {

Q_LOGGING_CATEGORY(lcNodeNet, "gaugeset.node.net")

namespace {

class QtDatagramSocket final : public DatagramSocket {
public:
    explicit QtDatagramSocket(QObject* parent) : DatagramSocket(parent), m_socket(new QUdpSocket(this))
    {
        // Signal-to-signal connection: the wrapper's readyRead fires whenever the Qt socket's
        // does, with no slot in between.
        connect(m_socket, &QUdpSocket::readyRead, this, &DatagramSocket::readyRead);
    }
    bool Bind(const QHostAddress& address, quint16 port) override { return m_socket->bind(address, port); }
    quint16 LocalPort() const override { return m_socket->localPort(); }
    QString ErrorText() const override { return m_socket->errorString(); }
    int ErrorCode() const override { return int(m_socket->error()); }
    qint64 Send(const QByteArray& data, const QHostAddress& to, quint16 port) override
    {
        return m_socket->writeDatagram(data, to, port);
    }
    bool HasPending() const override { return m_socket->hasPendingDatagrams(); }
    Datagram Receive(qint64 maxSize) override
    {
        const QNetworkDatagram d = m_socket->receiveDatagram(maxSize);
        // QNetworkDatagram gives the sender port as an int, which is narrowed to quint16 here, and
        // gives the interface index as an unsigned value that becomes int, 0 where the system
        // reported none.
        return {d.data(), d.senderAddress(), quint16(d.senderPort()), int(d.interfaceIndex())};
    }
    int SetBufferSizes(int receiveBytes, int sendBytes) override
    {
        // A size of 0 or less leaves that buffer as it is; the send side is set first and its
        // result is not read back.
        if (sendBytes > 0) m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBytes);
        // With no receive size asked for, only the receive buffer currently in force is reported.
        if (receiveBytes <= 0) return receiveBuffer();
        // The ordinary option is capped by the system (net.core.rmem_max on
        // Linux); root may go past the cap. Neither is needed for the program
        // to work: a smaller buffer only risks losing answers of a big burst.
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBytes);
        // This is compared with the size asked for. Linux reads back twice what it granted, so a
        // cap of half the request already reads back as the full request and skips the forced
        // attempt below.
        int got = receiveBuffer();
#if defined(Q_OS_LINUX) && defined(SO_RCVBUFFORCE)
        // Only tried once the socket has a descriptor (after Bind); before that socketDescriptor
        // is -1.
        if (got < receiveBytes && m_socket->socketDescriptor() >= 0) {
            const int want = receiveBytes;
            // A refused forced setting is ignored, and got keeps the capped value.
            if (::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) == 0)
                got = receiveBuffer();
        }
#endif
        // A shortfall is only logged at info level; the caller still gets the size in force.
        if (got < receiveBytes)
            qCInfo(lcNodeNet).noquote() << QStringLiteral(
                                               "UDP receive buffer: %1 bytes of the %2 asked for; a burst of "
                                               "answers beyond it may be lost (raise net.core.rmem_max)")
                                               .arg(got)
                                               .arg(receiveBytes);
        return got;
    }

private:
    // Asks the system for the option's current value rather than keeping the value that was set.
    int receiveBuffer() { return m_socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt(); }

    QUdpSocket* m_socket;
};

class QtStreamSocket final : public StreamSocket {
public:
    // Wraps `socket` (a new one when null) and owns it.
    QtStreamSocket(QTcpSocket* socket, QObject* parent)
        : StreamSocket(parent), m_socket(socket ? socket : new QTcpSocket(this))
    {
        // Reparenting makes the wrapper own a socket handed over by a QTcpServer as well as one it
        // created itself, so deleting the wrapper deletes the socket.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::connected, this, &StreamSocket::connected);
        connect(m_socket, &QTcpSocket::disconnected, this, &StreamSocket::disconnected);
        connect(m_socket, &QTcpSocket::readyRead, this, &StreamSocket::readyRead);
        connect(m_socket, &QTcpSocket::stateChanged, this, &StreamSocket::stateChanged);
        connect(m_socket, &QTcpSocket::errorOccurred, this, &StreamSocket::errorOccurred);
    }
    void ConnectTo(const QHostAddress& address, quint16 port) override { m_socket->connectToHost(address, port); }
    qint64 Write(const QByteArray& data) override { return m_socket->write(data); }
    void Flush() override { m_socket->flush(); }
    QByteArray ReadAll() override { return m_socket->readAll(); }
    QAbstractSocket::SocketState State() const override { return m_socket->state(); }
    void Abort() override { m_socket->abort(); }
    void DisconnectFromHost() override { m_socket->disconnectFromHost(); }

private:
    QTcpSocket* m_socket;
};

class QtListener final : public StreamListener {
public:
    explicit QtListener(QObject* parent) : StreamListener(parent), m_server(new QTcpServer(this))
    {
        connect(m_server, &QTcpServer::newConnection, this, &StreamListener::newConnection);
    }
    bool Listen(const QHostAddress& address, quint16 port) override { return m_server->listen(address, port); }
    quint16 LocalPort() const override { return m_server->serverPort(); }
    QString ErrorText() const override { return m_server->errorString(); }
    StreamSocket* NextPending() override
    {
        QTcpSocket* s = m_server->nextPendingConnection();
        // The accepted socket is wrapped with the listener as its parent, so it lives until the
        // caller reparents or deletes it, or the listener is destroyed.
        return s ? new QtStreamSocket(s, this) : nullptr;
    }

private:
    QTcpServer* m_server;
};

class QtTimer final : public Timer {
public:
    explicit QtTimer(QObject* parent) : Timer(parent)
    {
        // Every Timer here is single-shot; calling Start on a running timer restarts it with the
        // new interval.
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
    }
    void Start(int ms) override { m_timer.start(ms); }
    void Stop() override { m_timer.stop(); }
    bool IsActive() const override { return m_timer.isActive(); }
    void SetPrecise(bool precise) override { m_timer.setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer); }

private:
    QTimer m_timer;
};

class QtTransport final : public Transport {
public:
    // The clock starts when the transport is built, so NowMs counts from the first call of
    // RealTransport.
    QtTransport() { m_clock.start(); }
    DatagramSocket* NewDatagramSocket(QObject* parent) override { return new QtDatagramSocket(parent); }
    StreamSocket* NewStreamSocket(QObject* parent) override { return new QtStreamSocket(nullptr, parent); }
    StreamListener* NewListener(QObject* parent) override { return new QtListener(parent); }
    Timer* NewTimer(QObject* parent) override { return new QtTimer(parent); }
    void SingleShot(int ms, QObject* context, std::function<void()> f) override
    {
        // Qt drops the call if context is destroyed before the delay elapses, and runs f in
        // context's thread.
        QTimer::singleShot(ms, context, std::move(f));
    }
    qint64 NowMs() override { return m_clock.elapsed(); }

private:
    QElapsedTimer m_clock;
};

}  // namespace

Transport& RealTransport()
{
    // Function-local static: built on first use, one for the process.
    static QtTransport transport;
    return transport;
}

namespace {
// Not owned: a transport installed here has to stay alive until it is replaced or reset to null.
Transport* g_default = nullptr;
}

Transport& DefaultTransport() { return g_default ? *g_default : RealTransport(); }

void SetDefaultTransport(Transport* transport) { g_default = transport; }

}  // namespace gs::node
