// The diagnosis after a failed attempt, one row per case, each from a whole
// attempt on a scripted line (the simulated meter and port on virtual time);
// and the status line of an attempt that ended on a Modbus exception.
#include "engine_rig.h"
#include "protocol/line_diagnosis.h"
#include "protocol/traffic_decoder.h"

#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using namespace gs;
using gs::sim::LineFault;
using gs::sim::MeterConfig;
using gs::sim::MeterProtocol;
using Case = gs::LineDiagnosis::Case;

// Registering Case as a metatype lets QTest::addColumn<Case> and QFETCH carry the enum through the
// data rows; Script gets the same treatment further down.
Q_DECLARE_METATYPE(gs::LineDiagnosis::Case)

namespace {

// One scripted line per test: the engine rig plus a temporary folder, a traffic recorder and an
// establish attempt. Members are built in declaration order, so folder exists before attempt reads
// its path. The constructor attaches the recorder to the engine, which lets DiagnoseLine and
// TrafficReportText read the attempt's traffic afterwards.
struct DiagnosisRig : test::EngineRig {
    QTemporaryDir folder;
    TrafficRecorder recorder;
    // Must stay declared after folder, because its initializer reads folder.path().
    EstablishAttempt attempt{eng, folder.path()};
    DiagnosisRig() { eng.SetRecorder(&recorder); }
};

using Script = std::function<void(DiagnosisRig&)>;

// Sets the simulated meter to Modbus RTU, keeping the other fields of m, and writes 1 into the
// Protocol setup field so the attempt speaks RTU too. The rows below pair 0 with CustomAscii and 2
// with ModbusAscii in the same way.
void rtu(DiagnosisRig& r, MeterConfig m = {})
{
    m.protocol = MeterProtocol::ModbusRtu;
    r.meter.Configure(m);
    r.setup.Write(SetupField::Protocol, 1);
}

// The time of the attempt's n-th write to a silent meter (virtual time makes
// it the same in every run), for a reply scripted just after it.
qint64 writeTime(int n, const Script& setUp)
{
    // A separate dry rig runs the same setup with nothing injected. Because the clock is virtual,
    // its write times match the real run's, so a reply can be timed against them.
    DiagnosisRig dry;
    setUp(dry);
    dry.attempt.Run();
    return dry.port.Writes().value(n).atMs;
}

// Bytes that arrive at a time of the attempt, whatever was sent; scheduled
// once the port is open (opening drops what was pending).
void inject(DiagnosisRig& r, qint64 atMs, const QByteArray& bytes)
{
    // The yield hook may fire many times, so a shared flag makes the injection happen once. The
    // shared_ptr keeps the flag alive for as long as the copied lambda lives, while r is captured
    // by reference and must outlive the clock.
    auto done = std::make_shared<bool>(false);
    r.clock.OnYield([&r, done, atMs, bytes] {
        // Until the port is open the hook returns without setting done and tries again on the next
        // yield, because opening drops bytes that were already pending.
        if (*done || !r.port.PortOpen()) return;
        *done = true;
        r.port.Inject(atMs, bytes);
    });
}

// A named function rather than a lambda, so the same steps can set up the rig and also be passed
// to writeTime for the dry run.
void silentRtu(DiagnosisRig& r)
{
    MeterConfig m;
    m.fault = LineFault::Silent;
    rtu(r, m);
}

}  // namespace

Q_DECLARE_METATYPE(Script)

class TestLineDiagnosis : public QObject {
    Q_OBJECT
private slots:
    // Each row has a script that shapes the line, the Case the diagnosis must name, and words that
    // the diagnosis sentence must contain as a substring.
    void diagnosis_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<Case>("expected");
        QTest::addColumn<QString>("words");

        QTest::newRow("nothing back") << Script([](DiagnosisRig& r) {
            MeterConfig m;
            m.fault = LineFault::Silent;
            rtu(r, m);
        }) << Case::NothingBack << "Nothing came back at all: check the wiring";
        // A silent meter behind an echoing adapter on the default link: only the adapter's own
        // bytes come back, and the advice is to pick half duplex.
        QTest::newRow("only echo, full duplex") << Script([](DiagnosisRig& r) {
            MeterConfig m;
            m.fault = LineFault::Silent;
            rtu(r, m);
            r.port.SetEcho(true);
        }) << Case::OnlyEcho << "the adapter echoes what it sends; choose RS-485 half duplex";
        // This is the same echo with half duplex already chosen. The case is still OnlyEcho, but
        // the sentence says that the meter did not answer rather than repeating the advice.
        QTest::newRow("only echo, half duplex") << Script([](DiagnosisRig& r) {
            MeterConfig m;
            m.fault = LineFault::Silent;
            rtu(r, m);
            r.port.SetEcho(true);
            r.setup.HalfDuplex = 1;
        }) << Case::OnlyEcho << "(the adapter's echo); the meter itself did not answer";
        // An echoing adapter on a link chosen without echo (RS-232), with a
        // meter that answers behind the echo: the echo is named, not the
        // protocol or the meter type.
        QTest::newRow("echo ahead of the answer, rtu on rs232")
            << Script([](DiagnosisRig& r) {
                   // The meter answers normally, so the echo arrives ahead of a real answer. The
                   // next two rows repeat this for the other two protocols and expect the same
                   // sentence.
                   rtu(r);
                   r.port.SetEcho(true);
               })
            << Case::EchoAhead
            << "the adapter echoes what it sends, as on a half-duplex (two-wire RS-485) link; choose RS-485 half "
               "duplex";
        QTest::newRow("echo ahead of the answer, custom ascii on rs232")
            << Script([](DiagnosisRig& r) {
                   MeterConfig m;
                   m.protocol = MeterProtocol::CustomAscii;
                   r.meter.Configure(m);
                   r.setup.Write(SetupField::Protocol, 0);
                   r.port.SetEcho(true);
               })
            << Case::EchoAhead
            << "the adapter echoes what it sends, as on a half-duplex (two-wire RS-485) link; choose RS-485 half "
               "duplex";
        QTest::newRow("echo ahead of the answer, modbus ascii on rs232")
            << Script([](DiagnosisRig& r) {
                   MeterConfig m;
                   m.protocol = MeterProtocol::ModbusAscii;
                   r.meter.Configure(m);
                   r.setup.Write(SetupField::Protocol, 2);
                   r.port.SetEcho(true);
               })
            << Case::EchoAhead
            << "the adapter echoes what it sends, as on a half-duplex (two-wire RS-485) link; choose RS-485 half "
               "duplex";
        // The meter sends bytes that never form a frame. This is diagnosed as a rate or parity
        // problem, not a silent line.
        QTest::newRow("garbage")
            << Script([](DiagnosisRig& r) {
                   MeterConfig m;
                   m.fault = LineFault::Garbage;
                   rtu(r, m);
               })
            << Case::NoValidFrame
            << "Bytes came back but never a valid frame: the rate or parity is probably wrong; try Find Meter";
        // Cut-off custom ASCII answers fall into the same NoValidFrame case as garbage.
        QTest::newRow("truncated custom ascii") << Script([](DiagnosisRig& r) {
            MeterConfig m;
            m.protocol = MeterProtocol::CustomAscii;
            m.fault = LineFault::Truncated;
            r.meter.Configure(m);
            r.setup.Write(SetupField::Protocol, 0);
        }) << Case::NoValidFrame << "never a valid frame";
        // Output that never pauses gets its own case, NeverQuiet, separate from garbage.
        QTest::newRow("continuous output") << Script([](DiagnosisRig& r) {
            MeterConfig m;
            m.protocol = MeterProtocol::CustomAscii;
            m.fault = LineFault::Continuous;
            r.meter.Configure(m);
            r.setup.Write(SetupField::Protocol, 0);
        }) << Case::NeverQuiet << "Bytes kept coming without a pause";
        // An exception reply is diagnosed with its code and a reason. The words here are the
        // sentence for code 2.
        QTest::newRow("exception 2") << Script([](DiagnosisRig& r) {
            MeterConfig m;
            m.exceptionCode = 2;
            rtu(r, m);
        }) << Case::Exception << "The meter answered with Modbus exception 2: the meter does not have that register.";
        QTest::newRow("exception 4, modbus ascii") << Script([](DiagnosisRig& r) {
            MeterConfig m;
            m.protocol = MeterProtocol::ModbusAscii;
            m.exceptionCode = 4;
            r.meter.Configure(m);
            r.setup.Write(SetupField::Protocol, 2);
        }) << Case::Exception << "exception 4: the meter failed while acting on the request";
        // A silent meter addressed as 01 on a multi-meter bus. The bytes injected 30 ms after
        // write index 1 come from another address, as the comment below says.
        QTest::newRow("other address") << Script([](DiagnosisRig& r) {
            // Kept as a value so that the rig and writeTime's dry run are set up by exactly the
            // same steps.
            const Script setUp = [](DiagnosisRig& s) {
                silentRtu(s);
                s.setup.MultiMeterBus = 1;
                s.setup.ModbusAddressHex = QStringLiteral("01");
            };
            setUp(r);
            // Address 2 answers the first read of type and revision.
            inject(r, writeTime(1, setUp) + 30, QByteArray::fromHex("0203040001004A1904"));
        }) << Case::OtherAddress << "A meter answered from address 2";
        // The same timing trick as the row above, on a plain silent RTU line.
        QTest::newRow("other crc table") << Script([](DiagnosisRig& r) {
            silentRtu(r);
            // The first read of type and revision, in the standard table, is
            // answered in the older firmware's; the second read goes unanswered.
            inject(r, writeTime(1, silentRtu) + 30, QByteArray::fromHex("010304000100ACA88E"));
        }) << Case::OtherCrcTable << "with the older firmware's CRC table";
        // The port fails after two writes, which is diagnosed as the port going away rather than
        // as a meter problem.
        QTest::newRow("port vanished") << Script([](DiagnosisRig& r) {
            rtu(r);
            r.port.FailWriteAfter(2);
        }) << Case::PortVanished << "The port went away during the attempt: the adapter was unplugged or reset.";
        // Both open failures, permission here and busy below, map to PortUnusable. Only the
        // sentence tells the two kinds apart.
        QTest::newRow("permission") << Script([](DiagnosisRig& r) {
            rtu(r);
            r.port.FailOpenWith(PortFailure::Kind::PermissionDenied);
        }) << Case::PortUnusable << "This user may not open the port.";
        QTest::newRow("busy") << Script([](DiagnosisRig& r) {
            rtu(r);
            r.port.FailOpenWith(PortFailure::Kind::InUse);
        }) << Case::PortUnusable
                              << "Another program holds the port: close it";
    }
    // For every row the attempt must fail. The diagnosis is then computed from the recorder's
    // entries for that attempt, and the full traffic report is printed if the case does not match.
    void diagnosis()
    {
        QFETCH(Script, script);
        QFETCH(Case, expected);
        QFETCH(QString, words);
        DiagnosisRig rig;
        script(rig);
        const EstablishReport report = rig.attempt.Run();
        QVERIFY(!report.Success);
        // AttemptEntries limits the diagnosis to this attempt's traffic.
        const LineDiagnosis d = DiagnoseLine(rig.recorder.AttemptEntries());
        const QString trace = TrafficReportText(rig.recorder);
        QVERIFY2(d.What == expected, qPrintable(d.Sentence + u'\n' + trace));
        QVERIFY2(d.Sentence.contains(words), qPrintable(d.Sentence));
        // The engine's own report must carry the very sentence that DiagnoseLine derives from the
        // same traffic.
        QCOMPARE(report.Diagnosis, d.Sentence);
        // The traffic's last line is the diagnosis.
        QVERIFY2(trace.trimmed().endsWith(d.Sentence), qPrintable(trace));
    }

    // A successful attempt has no diagnosis.
    void successSaysNothing()
    {
        // A default RTU meter answers, so the attempt succeeds and its report's Diagnosis stays
        // empty.
        DiagnosisRig rig;
        rtu(rig);
        const EstablishReport report = rig.attempt.Run();
        QVERIFY(report.Success);
        QVERIFY(report.Diagnosis.isEmpty());
    }

    // A Modbus exception keeps its result code, and the status line says the
    // meter answered with an exception and which, instead of the text of an
    // unrelated result.
    void exceptionStatusLine_data()
    {
        // protocol uses the setup values (1 for RTU, 2 for Modbus ASCII), code is the exception
        // the meter sends, and result is the expected CommResult. In every row result equals code.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("result");
        QTest::newRow("rtu 4") << 1 << 4 << 4;
        QTest::newRow("rtu 2") << 1 << 2 << 2;
        QTest::newRow("ascii 2") << 2 << 2 << 2;
        QTest::newRow("ascii 1") << 2 << 1 << 1;
    }
    void exceptionStatusLine()
    {
        QFETCH(int, protocol);
        QFETCH(int, code);
        QFETCH(int, result);
        // The whole check runs once with the recorder and once without, so the status line, colour
        // and codes cannot depend on whether traffic is recorded.
        for (bool withRecorder : {true, false}) {
            DiagnosisRig rig;
            // Undoes the recorder that the DiagnosisRig constructor attached.
            if (!withRecorder) rig.eng.SetRecorder(nullptr);
            MeterConfig m;
            m.protocol = protocol == 1 ? MeterProtocol::ModbusRtu : MeterProtocol::ModbusAscii;
            m.exceptionCode = code;
            rig.meter.Configure(m);
            rig.setup.Write(SetupField::Protocol, qint16(protocol));
            const EstablishReport r = rig.attempt.Run();
            QVERIFY(!r.Success);
            // The leading space is part of the expected status text.
            QCOMPARE(r.StatusText, QStringLiteral(" The Meter answered with Modbus exception %1.").arg(code));
            QCOMPARE(r.StatusColor, rig.tables.ColorFail);
            QCOMPARE(int(r.CommResult), result);
            QCOMPARE(int(r.ExceptionCode), code);
            // An exception is an answer from the meter, so it must not be reported as a port
            // fault.
            QVERIFY(!r.PortFault);
        }
    }

    // Worked rows: at 9600 with 9 bytes expected, 9 received gives no other rate, 18 received
    // gives 4800, and 2 received gives 38400 and 57600. An unknown expected count (-1) gives none.
    void fittingRates_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("received");
        QTest::addColumn<QList<qint32>>("rates");
        QTest::newRow("counts agree") << 9600 << 9 << 9 << QList<qint32>{};
        QTest::newRow("twice the bytes: half the rate") << 9600 << 9 << 18 << QList<qint32>{4800};
        QTest::newRow("a quarter: four times") << 9600 << 9 << 2 << QList<qint32>{38400, 57600};
        QTest::newRow("unknown reply") << 9600 << -1 << 7 << QList<qint32>{};
    }
    void fittingRates()
    {
        QFETCH(int, baud);
        QFETCH(int, expected);
        QFETCH(int, received);
        // QTEST compares the returned list with the row's "rates" column.
        QTEST(FittingRates(baud, expected, received), "rates");
    }
};

// Builds main around a QCoreApplication. The .moc include below is needed because the Q_OBJECT
// class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestLineDiagnosis)
#include "test_line_diagnosis.moc"
