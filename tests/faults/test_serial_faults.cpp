// The serial line under faults, on real pseudo-terminals in real time: the
// device goes away in the middle of an attempt, a reply is cut short, the
// line carries garbage or never goes quiet, the user may not open the port.
// Each attempt ends within a bounded time with a failure report, the port is
// closed, and the next attempt on the same engine works.
#include "other_user.h"

#include "app/clock.h"
#include "app/message_sink.h"
#include "common/recording_sink.h"
#include "protocol/establish_attempt.h"
#include "protocol/qt_serial_control.h"

#include <unistd.h>
#include <QtTest>
#include <csignal>

namespace {

using gs::test::RecordingSink;

// One meter_sim process; its pseudo-terminal goes away with it.
class Meter {
public:
    ~Meter() { kill(); }
    QString start(const QStringList& args)
    {
        m_proc.setProgram(QDir(qEnvironmentVariable("GS_BINARY_DIR")).filePath("meter_sim"));
        m_proc.setArguments(args);
        m_proc.start();
        if (!m_proc.waitForStarted(5000)) return {};
        QByteArray line;
        for (int i = 0; i < 200 && !line.contains('\n'); ++i) {
            m_proc.waitForReadyRead(50);
            line += m_proc.readAllStandardOutput();
        }
        return QString::fromLocal8Bit(line.split('\n').value(0).trimmed());
    }
    void kill()
    {
        if (m_proc.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_proc.processId()), SIGKILL);
        m_proc.waitForFinished(3000);
    }

private:
    QProcess m_proc;
};

void mapCom1(const QString& folder, const QString& device)
{
    QFile f(QDir(folder).filePath("ComPorts.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("COM1=" + device.toLocal8Bit() + "\n");
}

// The program-wide values of one running program, on the real clock and a
// real port.
struct Program {
    explicit Program(const QString& folder) : port(folder), attempt(engine, folder)
    {
        setup.SetupString = QString::fromLatin1(gs::kDefaultSetupString);
        setup.SetupLine2 = QString::fromLatin1(gs::kDefaultSetupLine2);
        setup.CommPort = 1;
        setup.Write(gs::SetupField::Protocol, 1);  // Modbus RTU
        setup.Write(gs::SetupField::Parity, 0);
        setup.Write(gs::SetupField::StopBitsOption, 1);
        setup.DeviceType = 1;
        setup.MeterRevision = QStringLiteral("0");
        setup.ModbusAddressHex = QStringLiteral("FF");
    }
    gs::SharedTables tables = gs::SharedTables::Build();
    gs::EngineState state;
    gs::SetupState setup;
    RecordingSink messages;
    gs::QtSerialControl port;
    gs::SerialEngine engine{state, setup, tables, gs::SystemClock(), port, messages};
    gs::EstablishAttempt attempt;
};

}  // namespace

class TestSerialFaults : public QObject {
    Q_OBJECT
private slots:
    void lineFaults_data()
    {
        QTest::addColumn<QStringList>("meterArgs");
        QTest::addColumn<int>("killAfterMs");  // 0: the meter stays
        QTest::newRow("device goes away mid-attempt") << QStringList{"--protocol", "modbus-rtu"} << 1500;
        QTest::newRow("reply cut short") << QStringList{"--protocol", "modbus-rtu", "--fault", "truncated"} << 0;
        QTest::newRow("garbage") << QStringList{"--protocol", "modbus-rtu", "--fault", "garbage"} << 0;
        QTest::newRow("line never quiet") << QStringList{"--protocol", "modbus-rtu", "--fault", "continuous"} << 0;
    }
    void lineFaults()
    {
        QFETCH(QStringList, meterArgs);
        QFETCH(int, killAfterMs);
        QTemporaryDir dir;
        Meter faulty;
        const QString device = faulty.start(meterArgs);
        QVERIFY2(device.startsWith('/'), qPrintable(device));
        mapCom1(dir.path(), device);

        Program program(dir.path());
        if (killAfterMs > 0) QTimer::singleShot(killAfterMs, [&] { faulty.kill(); });
        QElapsedTimer took;
        took.start();
        const gs::EstablishReport failed = program.attempt.Run();
        const qint64 ms = took.elapsed();
        qInfo("attempt ended after %lld ms: %s", ms, qPrintable(failed.StatusText));
        QVERIFY(failed.Ran);
        QVERIFY(!failed.Success);
        QVERIFY(!failed.StatusText.trimmed().isEmpty());
        QVERIFY2(ms < 30000, "the attempt must end within a bounded time");
        QVERIFY(!program.port.PortOpen());
        QVERIFY(!QFile::exists(dir.filePath("Settings.SSS")));  // nothing saved by a failure
        faulty.kill();

        // The same program, a good meter: the next attempt works.
        Meter good;
        const QString second = good.start({"--protocol", "modbus-rtu"});
        QVERIFY(second.startsWith('/'));
        mapCom1(dir.path(), second);
        const gs::EstablishReport ok = program.attempt.Run();
        QVERIFY2(ok.Success, qPrintable(ok.StatusText));
        QCOMPARE(ok.StatusText,
                 QString(" Communication Established on Com  1, Baud = 9600, MODBUS RTU Address =  1, Parity = None"));
    }

    void permissionDeniedSaysHowToFixIt()
    {
        if (::geteuid() != 0) QSKIP("needs root to run the program as another user");
        if (QStandardPaths::findExecutable("setpriv").isEmpty()) QSKIP("needs setpriv");
        QTemporaryDir dir;
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        Meter meter;
        const QString device = meter.start({"--protocol", "modbus-rtu"});
        QVERIFY(device.startsWith('/'));
        QFile::setPermissions(device, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        mapCom1(dir.path(), device);
        gs::test::OtherUserKit kit;
        const QString binary = kit.Program(qEnvironmentVariable("GAUGESET_BINARY"));
        if (!kit.Problem().isEmpty()) QSKIP(qPrintable(kit.Problem()));
        QProcess p;
        p.setProcessEnvironment(kit.Environment());
        p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", binary, "establish", "--folder",
                            dir.path(), "--port", "1", "--baud", "9600", "--protocol", "modbus-rtu"});
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()) + err;
        QCOMPARE(p.exitCode(), 1);
        // Said once on standard error, not again in the port doctor's words.
        QVERIFY2(err.count("may not be opened by") == 1, qPrintable(err));
        // The advice follows from the device: a pseudo-terminal of root is
        // opened by starting its far end as this user, not by a group.
        QVERIFY2(
            out.contains("the pseudo-terminal belongs to root") && out.contains("Start the program at its far end"),
            qPrintable(out));
        QVERIFY2(!out.contains("dialout"), qPrintable(out));
        QVERIFY(!QFile::exists(dir.filePath("Settings.SSS.tmp")));
    }
};

QTEST_GUILESS_MAIN(TestSerialFaults)
#include "test_serial_faults.moc"
