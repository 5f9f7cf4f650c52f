#pragma once
// Runs `gaugeset establish` for real over pseudo-terminals: a simulated meter
// (or an independent Modbus peer) on one side, the program on the other.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

namespace gs::test {

inline QString binaryDir() { return qEnvironmentVariable("GS_BINARY_DIR"); }

inline QString gaugesetBinary() { return qEnvironmentVariable("GAUGESET_BINARY"); }

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A helper process that prints one line when it is ready (the meter
// simulator prints its device path). Ended by SIGTERM when destroyed.
class Peer {
public:
    ~Peer() { stop(); }

    // Starts the program and returns its first line ("" on failure).
    QString start(const QString& program, const QStringList& args)
    {
        m_proc.setProgram(program);
        m_proc.setArguments(args);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(5000)) return {};
        QElapsedTimer t;
        t.start();
        while (!m_proc.canReadLine() && t.elapsed() < 10000) m_proc.waitForReadyRead(200);
        return QString::fromLocal8Bit(m_proc.readLine()).trimmed();
    }

    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }

    QByteArray errors() { return m_proc.readAllStandardError(); }

private:
    QProcess m_proc;
};

// A meter simulator on a pseudo-terminal, mapped to a COM number in the
// folder's ComPorts.txt.
inline QString startMeter(Peer& peer, const QString& folder, int com, const QStringList& args)
{
    const QString device = peer.start(binaryDir() + QStringLiteral("/meter_sim"), args);
    if (!device.startsWith(u'/')) return {};
    writeFile(QDir(folder).filePath(QStringLiteral("ComPorts.txt")),
              QStringLiteral("COM%1=%2\n").arg(com).arg(device).toLocal8Bit());
    return device;
}

struct EstablishRun {
    int exitCode = -1;
    QStringList out;  // standard output, by line
    QString err;
    qint64 ms = 0;
};

// Runs `gaugeset COMMAND --folder FOLDER ARGS...` to its end (killed at the
// timeout, when exitCode stays -1). errFile: standard error goes there
// (/dev/full: every write to it fails) instead of into err.
inline EstablishRun runCommand(const QString& command, const QString& folder, const QStringList& args, int timeoutMs,
                               const QString& errFile = {})
{
    EstablishRun r;
    QProcess p;
    if (!errFile.isEmpty()) p.setStandardErrorFile(errFile, QIODevice::Append);
    p.setProgram(gaugesetBinary());
    p.setArguments(QStringList{command, QStringLiteral("--folder"), folder} + args);
    QElapsedTimer t;
    t.start();
    p.start();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        r.ms = t.elapsed();
        return r;
    }
    r.ms = t.elapsed();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (out.endsWith(u'\n')) out.chop(1);
    r.out = out.split(u'\n');
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

inline EstablishRun runEstablish(const QString& folder, const QStringList& args, int timeoutMs = 30000,
                                 const QString& errFile = {})
{
    return runCommand(QStringLiteral("establish"), folder, args, timeoutMs, errFile);
}

}  // namespace gs::test
