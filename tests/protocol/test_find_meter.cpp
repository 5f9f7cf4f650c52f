// The Find Meter search on simulated ports and virtual time: the order of
// the probes, meters at many combinations, the lines that go wrong, cancel
// and several ports at once.
#include "codec/frames.h"
#include "codec/result_codes.h"
#include "find_meter_rig.h"
#include "protocol/framing.h"
#include "protocol/meter_queries.h"

#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

using namespace gs;
using namespace gs::findmeter;
using gs::test::LineSpec;
using gs::test::MeterAt;

namespace {

SearchSpace Space(QList<qint16> ports = {3})
{
    SearchSpace s;
    s.ports = ports;
    s.rates = DefaultRates(0);
    return s;
}

PortOutcome RunOne(gs::test::SimLine& line, const SearchSpace& space, PortSearch** keep = nullptr)
{
    static std::unique_ptr<PortSearch> last;
    last = std::make_unique<PortSearch>(space.ports.value(0, 3), space, line.port, line.clock);
    if (keep) *keep = last.get();
    return last->Run();
}

}  // namespace

class TestFindMeter : public QObject {
    Q_OBJECT
private slots:
    void planOrder()
    {
        SearchSpace s = Space();
        s.recorded = Combination{19200, 1, 2};
        const QList<Combination> plan = OrderedPlan(s);
        // 7 rates x (Custom ASCII + 2 Modbus protocols x 3 parities).
        QCOMPARE(plan.size(), 7 * 7);
        QCOMPARE(plan[0], (Combination{19200, 1, 2}));
        QCOMPARE(plan[1], (Combination{9600, 0, 0}));
        QCOMPARE(plan[2], (Combination{9600, 1, 0}));
        QCOMPARE(plan[3], (Combination{9600, 2, 0}));
        QCOMPARE(plan[4], (Combination{9600, 1, 2}));  // then even, then odd
        QCOMPARE(plan.last().baud, 300);
        for (const Combination& c : plan) QVERIFY(c.protocol != 0 || c.parity == 0);
        // A recorded combination outside the chosen space is not tried.
        s.protocols = {0};
        s.rates = {4800, 2400};
        s.recorded = Combination{19200, 1, 2};
        const QList<Combination> small = OrderedPlan(s);
        QCOMPARE(small, (QList<Combination>{{4800, 0, 0}, {2400, 0, 0}}));
    }

    void settingsText_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("parity");
        QTest::addColumn<QString>("text");
        QTest::newRow("custom ascii") << 0 << 0 << "9600,n,8,1";
        QTest::newRow("rtu none") << 1 << 0 << "9600,n,8,2";
        QTest::newRow("rtu even") << 1 << 2 << "9600,e,8,1";
        QTest::newRow("ascii odd") << 2 << 1 << "9600,o,7,1";
    }
    void settingsText()
    {
        QFETCH(int, protocol);
        QFETCH(int, parity);
        QFETCH(QString, text);
        QCOMPARE(SettingsText({9600, qint16(protocol), qint16(parity)}, Space()), text);
    }

    // A table of meters at different combinations: each is found with its
    // settings, its type and revision, and nothing is written to it.
    void findsMeters_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("address");  // -1: one meter on the bus
        QTest::addColumn<bool>("variantCrc");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("line");
        QTest::newRow("custom ascii 9600")
            << 0 << 9600 << 0 << -1 << false << 1 << 68 << "COM3 9600 custom-ascii none address 1: DPM Revision 68";
        QTest::newRow("custom ascii 300")
            << 0 << 300 << 0 << -1 << false << 3 << 70 << "COM3 300 custom-ascii none address 1: Counter Revision 70";
        QTest::newRow("rtu 19200 even") << 1 << 19200 << 2 << -1 << false << 2 << 66
                                        << "COM3 19200 modbus-rtu even address 1: Weight Meter Revision 66";
        QTest::newRow("rtu 4800 odd old crc")
            << 1 << 4800 << 1 << -1 << true << 1 << 40 << "COM3 4800 modbus-rtu odd address 1: DPM Revision 40";
        QTest::newRow("rtu 2400 at address 17")
            << 1 << 2400 << 0 << 17 << false << 5 << 68 << "COM3 2400 modbus-rtu none address 17: DPM Revision 68";
        QTest::newRow("ascii 1200 odd") << 2 << 1200 << 1 << -1 << false << 1 << 68
                                        << "COM3 1200 modbus-ascii odd address 1: DPM Revision 68";
        QTest::newRow("ascii 600 even") << 2 << 600 << 2 << -1 << false << 6 << 69
                                        << "COM3 600 modbus-ascii even address 1: Weight Meter Revision 69";
    }
    void findsMeters()
    {
        QFETCH(int, protocol);
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, address);
        QFETCH(bool, variantCrc);
        QFETCH(int, type);
        QFETCH(int, revision);
        QFETCH(QString, line);
        LineSpec spec;
        spec.config = MeterAt(protocol, baud, parity);
        spec.config.variantCrcOnly = variantCrc;
        spec.config.typeCode = type;
        spec.config.revision = revision;
        if (address > 0) spec.config.modbusAddress = address;
        gs::test::SimLine sim(spec);
        SearchSpace s = Space();
        s.address = address;
        const PortOutcome out = RunOne(sim, s);
        QVERIFY2(out.found, qPrintable(out.reason));
        QCOMPARE(out.meter.line, (Combination{baud, qint16(protocol), qint16(parity)}));
        QCOMPARE(out.meter.type, type);
        QCOMPARE(out.meter.revision, revision);
        // The type read's CRC is the same with both tables: older firmware
        // answers the first request, and its reply checks with either.
        QVERIFY(!out.meter.variantCrc || variantCrc);
        QVERIFY2(out.tried <= OrderedPlan(s).size(), "found in the short pass");
        QCOMPARE(out.meter.Line(), line);
        QVERIFY(!out.echo);
        QVERIFY(gs::test::OnlyReads(sim.meter));
        QVERIFY(!sim.port.PortOpen());
    }

    // Meters that answer late, on a line that tells parities apart and on one
    // that cannot (a pseudo-terminal): found at their own format and address,
    // never by a late answer taken for a later try's.
    void slowMeters_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("turnaround");
        QTest::addColumn<bool>("frameBlind");
        QTest::addColumn<QString>("line");
        const char* const lines[] = {"COM3 19200 custom-ascii none address 7: DPM Revision 68",
                                     "COM3 19200 modbus-rtu none address 7: DPM Revision 68",
                                     "COM3 19200 modbus-ascii even address 7: DPM Revision 68"};
        for (int protocol = 0; protocol <= 2; ++protocol)
            for (int turnaround : {0, 60, 120, 200, 400})
                for (bool blind : {false, true}) {
                    if (protocol == 0 && blind) continue;  // Custom ASCII has one frame
                    QTest::addRow("%s %d ms%s", qPrintable(ProtocolWord(protocol)), turnaround,
                                  blind ? " blind line" : "")
                        << protocol << (protocol == 2 ? 2 : 0) << turnaround << blind << lines[protocol];
                }
    }
    void slowMeters()
    {
        QFETCH(int, protocol);
        QFETCH(int, parity);
        QFETCH(int, turnaround);
        QFETCH(bool, frameBlind);
        QFETCH(QString, line);
        LineSpec spec;
        spec.config = MeterAt(protocol, 19200, parity);
        spec.config.modbusAddress = 7;
        spec.config.asciiAddress = 7;
        spec.turnaroundMs = turnaround;
        spec.frameBlind = frameBlind;
        gs::test::SimLine sim(spec);
        const PortOutcome out = RunOne(sim, Space());
        QVERIFY2(out.found, qPrintable(out.reason));
        QCOMPARE(out.meter.Line(), line);
        QVERIFY(gs::test::OnlyReads(sim.meter));
    }

    // Several meters on the line all answer the read every meter answers:
    // their replies mix, and the port's result says it is a bus (take a bus
    // inventory) instead of that no meter answered.
    void busOfSeveralMeters()
    {
        LineSpec spec;
        spec.config = MeterAt(1, 19200, 0);
        spec.config.modbusAddress = 3;
        sim::MeterConfig second = MeterAt(1, 19200, 0);
        second.modbusAddress = 12;
        second.typeCode = 2;
        spec.others = {{second, 7}};
        gs::test::SimLine sim(spec);
        SearchSpace s = Space();
        s.protocols = {1};
        const PortOutcome out = RunOne(sim, s);
        QVERIFY2(!out.found, qPrintable(out.meter.Line()));
        QCOMPARE(out.bus, std::optional<Combination>(Combination{19200, 1, 0}));
        QCOMPARE(out.reason, QString("several meters answer at 19200 modbus-rtu none: a bus of several meters "
                                     "\u2014 take a bus inventory"));
        QVERIFY(gs::test::OnlyReads(sim.meter));
    }

    // The reply to a one-register read is one register: a two-register reply
    // (the type read's, arriving late) does not answer it.
    void twoRegistersForOneRefused()
    {
        const QByteArray ownAddressRead = ModbusRequest(1, queries::kOwnAddress.Hex(255), codec::CrcTable::Standard);
        QByteArray reply = QByteArray::fromHex("FF03040001 0044");
        reply = codec::RtuFrame(QString::fromLatin1(reply.toHex().toUpper()), codec::CrcTable::Standard);
        const CheckedReply r = FramingForProtocol(1).Check(codec::CrcTable::Standard, ownAddressRead, reply);
        QCOMPARE(r.result, comm_result::InvalidReply);
        QVERIFY(!queries::OwnAddressOf(r.payload));
        const QByteArray one = codec::RtuFrame(QStringLiteral("FF03020007"), codec::CrcTable::Standard);
        const CheckedReply good = FramingForProtocol(1).Check(codec::CrcTable::Standard, ownAddressRead, one);
        QVERIFY(good.Good());
        QCOMPARE(queries::OwnAddressOf(good.payload).value_or(-1), 7);
    }

    // The port opens once and only its line format changes between tries,
    // each request going at its own try's format; a port that cannot change
    // while open is opened again for each format instead.
    void opensOncePerSearch_data()
    {
        QTest::addColumn<bool>("refuseChange");
        QTest::newRow("changes while open") << false;
        QTest::newRow("refuses changes while open") << true;
    }
    void opensOncePerSearch()
    {
        QFETCH(bool, refuseChange);
        LineSpec spec;
        spec.config = MeterAt(2, 1200, 1);
        gs::test::SimLine sim(spec);
        sim.port.RefuseChangeWhileOpen(refuseChange);
        const SearchSpace s = Space();
        const PortOutcome out = RunOne(sim, s);
        QVERIFY2(out.found, qPrintable(out.reason));
        QCOMPARE(out.meter.line, (Combination{1200, 2, 1}));
        QCOMPARE(sim.port.Opens(), refuseChange ? out.tried : 1);
        QStringList formats;
        for (const auto& w : sim.port.Writes())
            if (formats.isEmpty() || formats.last() != w.settings.Text()) formats << w.settings.Text();
        QStringList planned;
        for (const Combination& c : OrderedPlan(s).first(out.tried)) planned << SettingsText(c, s);
        QCOMPARE(formats, planned);
        QVERIFY(!sim.port.PortOpen());
    }

    // Every probe's traffic is handed over when it ends, from a recorder the
    // search clears at each probe: the found meter's request and reply, a
    // silent line's request and timeout, an echo recognised, a streaming
    // line bounded per probe.
    void probeTraffic_data()
    {
        QTest::addColumn<int>("line");             // 0 meter, 1 silent, 2 echo without meter, 3 streaming
        QTest::addColumn<QString>("lastWaitEnd");  // empty: not checked
        QTest::addColumn<QString>("lastNote");
        QTest::newRow("meter") << 0 << "whole reply"
                               << "found: COM3 19200 modbus-rtu even";
        QTest::newRow("silent") << 1 << "timeout"
                                << "no reply at this format";
        QTest::newRow("echo") << 2 << "timeout, only the echo came back"
                              << "only the request's own echo came back";
        QTest::newRow("streaming") << 3 << QString() << "bytes came back, but no reply at this format";
    }
    void probeTraffic()
    {
        QFETCH(int, line);
        QFETCH(QString, lastWaitEnd);
        QFETCH(QString, lastNote);
        LineSpec spec;
        spec.config = MeterAt(1, 19200, 2);
        spec.meter = line == 0 || line == 3;
        spec.echo = line == 2;
        if (line == 3) spec.config.fault = sim::LineFault::Continuous;
        gs::test::SimLine sim(spec);
        TrafficRecorder recorder(kProbeTrafficCapacity);
        PortSearch search(3, Space(), sim.port, sim.clock);
        QList<ProbeTraffic> probes;
        search.RecordTraffic(&recorder, [&](const ProbeTraffic& t) { probes << t; });
        const PortOutcome out = search.Run();
        QCOMPARE(probes.size(), out.tried);
        QCOMPARE(probes.last().index, out.tried);
        QCOMPARE(probes.last().found, out.found);
        for (const ProbeTraffic& t : probes) {
            // Whole: it begins with the probe and nothing was dropped.
            QVERIFY(!t.entries.isEmpty() && t.entries.size() < kProbeTrafficCapacity);
            QCOMPARE(t.entries.first().Ev, TrafficEntry::Event::AttemptBegan);
            QCOMPARE(t.entries.first().Ms, 0);
        }
        const QList<TrafficEntry>& last = probes.last().entries;
        QString waitEnd;
        for (const TrafficEntry& e : last)
            if (e.Ev == TrafficEntry::Event::WaitEnded) waitEnd = e.Detail;
        if (!lastWaitEnd.isEmpty()) QCOMPARE(waitEnd, lastWaitEnd);
        QVERIFY2(last.last().Detail.startsWith(lastNote), qPrintable(last.last().Detail));
        QCOMPARE(last.last().Code, out.found ? 0 : 1);
        const auto has = [&](TrafficEntry::Kind kind) {
            return std::any_of(last.begin(), last.end(), [&](const TrafficEntry& e) { return e.What == kind; });
        };
        QVERIFY(has(TrafficEntry::Kind::Sent));
        QCOMPARE(has(TrafficEntry::Kind::Received), line != 1);
        const bool echoed = std::any_of(last.begin(), last.end(), [](const TrafficEntry& e) {
            return e.Ev == TrafficEntry::Event::EchoRecognised;
        });
        QCOMPARE(echoed, line == 2);
        QVERIFY(recorder.Size() <= kProbeTrafficCapacity);
    }

    void recordedSettingsComeFirst()
    {
        LineSpec spec;
        spec.config = MeterAt(1, 1200, 2);
        gs::test::SimLine sim(spec);
        SearchSpace s = Space();
        s.recorded = Combination{1200, 1, 2};
        const PortOutcome out = RunOne(sim, s);
        QVERIFY(out.found);
        QCOMPARE(out.tried, 1);
    }

    void silentPort()
    {
        LineSpec spec;
        spec.meter = false;
        gs::test::SimLine sim(spec);
        PortSearch* search = nullptr;
        const PortOutcome out = RunOne(sim, Space(), &search);
        QVERIFY(!out.found);
        QVERIFY(!out.portFault);
        QCOMPARE(out.tried, 2 * 49);  // the short pass, then the full pass
        QVERIFY(out.reason.contains("no meter answered at any of 49 combinations"));
        // Each probe kept within its known cost (a little clock slack).
        for (const ProbeRecord& r : search->Records())
            QVERIFY2(r.tookMs <= search->ProbeCostMs(r.line, r.pass) + 5,
                     qPrintable(QString("%1 took %2").arg(r.line.baud).arg(r.tookMs)));
    }

    void echoingAdapter()
    {
        // No meter: the echo is never taken for a reply, and the result says
        // what to choose.
        LineSpec spec;
        spec.meter = false;
        spec.echo = true;
        gs::test::SimLine silent(spec);
        PortOutcome out = RunOne(silent, Space());
        QVERIFY(!out.found);
        QVERIFY(out.echo);
        QVERIFY2(out.reason.contains(QString::fromLatin1(kEchoAdvice)), qPrintable(out.reason));

        // With a meter behind it, the meter is found after its echo.
        spec.meter = true;
        spec.config = MeterAt(1, 19200, 0);
        gs::test::SimLine withMeter(spec);
        out = RunOne(withMeter, Space());
        QVERIFY(out.found);
        QVERIFY(out.echo);
        QCOMPARE(out.meter.line, (Combination{19200, 1, 0}));
        QVERIFY(out.reason.contains(QString::fromLatin1(kEchoAdvice)));

        // On a half-duplex link the echo is expected: no advice.
        gs::test::SimLine halfDuplex(spec);
        SearchSpace s = Space();
        s.link = Link::Rs485Half;
        out = RunOne(halfDuplex, s);
        QVERIFY(out.found);
        QVERIFY(out.reason.isEmpty());
    }

    void streamingLine()
    {
        LineSpec spec;
        spec.config.fault = sim::LineFault::Continuous;
        gs::test::SimLine sim(spec);
        PortSearch* search = nullptr;
        const PortOutcome out = RunOne(sim, Space(), &search);
        QVERIFY(!out.found);
        QVERIFY2(out.reason.contains("continuous output"), qPrintable(out.reason));
        // Bounded per probe: never longer than its wait plus the longest reply.
        for (const ProbeRecord& r : search->Records()) QVERIFY(r.tookMs <= search->ProbeCostMs(r.line, 2) + 2000);
    }

    void garbageLine()
    {
        LineSpec spec;
        spec.config = MeterAt(1, 9600);
        spec.config.fault = sim::LineFault::Garbage;
        gs::test::SimLine sim(spec);
        const PortOutcome out = RunOne(sim, Space());
        QVERIFY(!out.found);
        QVERIFY(out.reason.contains("noise"));
    }

    void portVanishes()
    {
        LineSpec spec;
        spec.meter = false;
        gs::test::SimLine sim(spec);
        sim.port.FailWriteAfter(6);
        const PortOutcome out = RunOne(sim, Space());
        QVERIFY(!out.found);
        QVERIFY(out.portFault);
        QVERIFY2(out.reason.contains("COM3"), qPrintable(out.reason));
        QVERIFY(out.tried < 6);
    }

    void missingPort()
    {
        LineSpec spec;
        gs::test::SimLine sim(spec);
        sim.port.SetPresentPorts({1});
        const PortOutcome out = RunOne(sim, Space());
        QVERIFY(out.portFault);
        QCOMPARE(out.tried, 1);
    }

    // Cancel stops a port within one probe's wait and closes it.
    void cancelWithinOneProbe()
    {
        LineSpec spec;
        spec.meter = false;
        gs::test::SimLine sim(spec);
        std::atomic<bool> cancel{false};
        qint64 cancelledAt = -1;
        const qint64 at = 20000;  // deep in the full pass
        sim.clock.OnYield([&] {
            if (cancelledAt < 0 && sim.clock.NowMs() >= at) {
                cancelledAt = sim.clock.NowMs();
                cancel = true;
            }
        });
        PortSearch search(3, Space(), sim.port, sim.clock);
        const PortOutcome out = search.Run(&cancel);
        QVERIFY(out.cancelled);
        QVERIFY(!sim.port.PortOpen());
        QVERIFY(cancelledAt >= 0);
        QVERIFY2(sim.clock.NowMs() - cancelledAt <= 1000, qPrintable(QString::number(sim.clock.NowMs() - cancelledAt)));
    }

    // Three ports at once, each its own worker thread: one with a Custom
    // ASCII meter, one with a Modbus ASCII meter at odd parity, one silent;
    // a fourth port does not exist.
    void threePortsAtOnce()
    {
        gs::test::SimPorts ports;
        LineSpec a;
        a.config = MeterAt(0, 2400);
        LineSpec b;
        b.config = MeterAt(2, 19200, 1);
        LineSpec c;
        c.meter = false;
        ports.lines.insert(1, a);
        ports.lines.insert(2, b);
        ports.lines.insert(5, c);
        QHash<qint16, Qt::HANDLE> threads;
        QMutex mutex;
        ports.onYield = [&](qint16 port, sim::VirtualClock&) {
            QMutexLocker lock(&mutex);
            threads.insert(port, QThread::currentThreadId());
        };
        FindMeterSearch search(ports.Factory());
        QSignalSpy found(&search, &FindMeterSearch::found);
        QSignalSpy progress(&search, &FindMeterSearch::progress);
        QSignalSpy finished(&search, &FindMeterSearch::finished);
        search.Start(Space({1, 2, 5, 7}));
        QVERIFY(search.Running());
        QCOMPARE(search.BusyPorts(), (QList<qint16>{1, 2, 5, 7}));
        QVERIFY(finished.wait(20000));
        QVERIFY(!search.Running());
        QVERIFY(search.BusyPorts().isEmpty());
        QCOMPARE(found.size(), 2);
        QVERIFY(progress.size() > 0);
        const QList<PortOutcome>& outs = search.Outcomes();
        QCOMPARE(outs.size(), 4);
        QVERIFY(outs[0].found);
        QCOMPARE(outs[0].meter.line, (Combination{2400, 0, 0}));
        QVERIFY(outs[1].found);
        QCOMPARE(outs[1].meter.line, (Combination{19200, 2, 1}));
        QVERIFY(!outs[2].found && !outs[2].portFault);
        QVERIFY(outs[3].portFault);
        // The three ports that exist ran in worker threads, never in this one.
        QCOMPARE(threads.size(), 3);
        for (Qt::HANDLE t : threads) QVERIFY(t != QThread::currentThreadId());
        for (qint16 p : {1, 2, 5}) QVERIFY(!ports.made(p)->port.PortOpen());
    }

    // Cancel from the caller's thread stops every worker and closes every port.
    void cancelAllWorkers()
    {
        gs::test::SimPorts ports;
        LineSpec silent;
        silent.meter = false;
        for (qint16 p : {1, 2, 3}) ports.lines.insert(p, silent);
        // Slow the virtual clocks down so the search is still running.
        ports.onYield = [](qint16, sim::VirtualClock&) { QThread::usleep(20); };
        FindMeterSearch search(ports.Factory());
        QSignalSpy finished(&search, &FindMeterSearch::finished);
        search.Start(Space({1, 2, 3}));
        QTest::qWait(100);
        QVERIFY(search.Running());
        search.Cancel();
        QVERIFY(finished.wait(10000));
        for (const PortOutcome& o : search.Outcomes()) {
            QVERIFY(o.cancelled);
            QVERIFY(!ports.made(o.port)->port.PortOpen());
        }
    }

    // 300 ports through a factory that counts what is open: every port is
    // reported once, never more than the pool's ports are open at once, and
    // the others are told as waiting.
    void boundedPoolOfManyPorts()
    {
        gs::test::SimPorts ports;
        QList<qint16> numbers;
        for (int p = 1; p <= 300; ++p) {
            LineSpec spec;
            spec.meter = p % 50 == 0;
            spec.config = MeterAt(1, 9600);
            ports.lines.insert(qint16(p), spec);
            numbers << qint16(p);
        }
        std::atomic<int> open{0}, most{0}, made{0};
        const PortFactory inner = ports.Factory();
        const PortFactory counting = [&](qint16 port) {
            PortResources r = inner(port);
            ++made;
            const int now = ++open;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            r.cleanup = [&open] { --open; };
            return r;
        };
        FindMeterSearch search(counting);
        QSignalSpy finished(&search, &FindMeterSearch::finished);
        SearchSpace space = Space(numbers);
        space.rates = {9600};
        space.protocols = {1};
        space.parities = {0};
        search.Start(space);
        QVERIFY(search.PortsAtOnceUsed() >= 1 && search.PortsAtOnceUsed() <= kMaxPortsAtOnce);
        QVERIFY(search.Waiting() > 0);
        QVERIFY(finished.wait(120000));
        QCOMPARE(search.Outcomes().size(), 300);
        QSet<qint16> reported;
        int meters = 0;
        for (const PortOutcome& o : search.Outcomes()) {
            reported.insert(o.port);
            meters += o.found;
        }
        QCOMPARE(reported.size(), 300);
        QCOMPARE(meters, 6);
        QCOMPARE(made.load(), 300);
        QCOMPARE(open.load(), 0);
        QVERIFY2(most.load() <= search.PortsAtOnceUsed(), qPrintable(QString::number(most.load())));
        QCOMPARE(search.Waiting(), 0);
    }

    // The ports at once under an open-file limit: the pool's bound, lowered
    // to what the free files hold, never below one.
    void portsAtOnceUnderFileLimit_data()
    {
        QTest::addColumn<quint64>("limit");
        QTest::addColumn<int>("inUse");
        QTest::addColumn<int>("expected");
        QTest::newRow("no limit") << quint64(0) << 10 << kMaxPortsAtOnce;
        QTest::newRow("1024") << quint64(1024) << 10 << kMaxPortsAtOnce;
        QTest::newRow("128") << quint64(128) << 12 << (128 - 12 - kFilesKept) / kFilesPerPort;
        QTest::newRow("nearly used up") << quint64(80) << 70 << 1;
    }
    void portsAtOnceUnderFileLimit()
    {
        QFETCH(quint64, limit);
        QFETCH(int, inUse);
        QFETCH(int, expected);
        QCOMPARE(PortsAtOnce(limit, inUse), expected);
    }

    // Two numbers that reach one device: the device is searched once, under
    // the first number; the other says which it is and is never opened.
    void oneDeviceUnderTwoNumbers()
    {
        gs::test::SimPorts ports;
        LineSpec a;
        a.config = MeterAt(0, 9600);
        ports.lines.insert(3, a);
        ports.lines.insert(4, a);
        FindMeterSearch search(ports.Factory());
        search.SetIdentity([](qint16 port) {
            DeviceIdentity id;
            id.known = port != 6;
            id.dev = 5;
            id.ino = port == 5 ? 99 : 42;
            id.device = QStringLiteral("/dev/name%1").arg(port);
            return id;
        });
        QSignalSpy finished(&search, &FindMeterSearch::finished);
        search.Start(Space({3, 4, 5, 6}));
        QVERIFY(finished.wait(20000));
        const QList<PortOutcome>& outs = search.Outcomes();
        QCOMPARE(outs.size(), 4);
        QVERIFY(outs[0].found);
        QCOMPARE(outs[1].sameAs, qint16(3));
        QVERIFY(!outs[1].found);
        QCOMPARE(outs[1].reason, QStringLiteral("the same device as COM3 (/dev/name4 is /dev/name3)"));
        QVERIFY(!ports.made(4));
        QCOMPARE(outs[2].sameAs, qint16(0));  // another device
        QCOMPARE(outs[3].sameAs, qint16(0));  // not resolved: searched on its own
    }
};

QTEST_MAIN(TestFindMeter)
#include "test_find_meter.moc"
