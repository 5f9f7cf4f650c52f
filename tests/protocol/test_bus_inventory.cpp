// The bus inventory on a simulated RS-485 line of several meters, on virtual
// time: the line's format, every meter's address, type and revision, late
// and colliding answers, and that nothing but reads ever reaches a meter.
#include "find_meter_rig.h"
#include "protocol/bus_inventory.h"

#include <QtTest>
#include <deque>

using namespace gs;
using namespace gs::findmeter;

namespace {

// One meter on the simulated bus, with its own delay before answering; the first drop's delay goes
// to the port itself, the others' go to AddMeter.
struct Drop {
    sim::MeterConfig config;
    int turnaroundMs = 5;
};

// A meter of a protocol at a rate, parity and address.
Drop At(int protocol, qint32 baud, int parity, int address, int turnaround = 5, int type = 1, int revision = 68)
{
    // Every address field gets the same number, so the meter answers at that address whichever
    // protocol it speaks; the high address word keeps 0x40 and the low five bits, e.g. address 40
    // gives 0x40 | 8 = 0x48, and 200 also gives 0x48.
    Drop d;
    d.config = test::MeterAt(protocol, baud, parity);
    d.config.modbusAddress = address;
    d.config.asciiAddress = address;
    d.config.addressWordLow = address;
    d.config.addressWordHigh = 0x40 | (address & 31);
    d.config.typeCode = type;
    d.config.revision = revision;
    d.turnaroundMs = turnaround;
    return d;
}

// The same mapping SimLine uses: Custom ASCII is always framed without parity, and the Modbus
// protocols take parity 0, 1 or 2 as 'n', 'o' or 'e'.
char frameParity(const sim::MeterConfig& c)
{
    return c.protocol == sim::MeterProtocol::CustomAscii ? 'n' : "noe"[c.parity & 3];
}
// Modbus ASCII travels in 7-bit characters; Custom ASCII and Modbus RTU in 8.
int frameBits(const sim::MeterConfig& c) { return c.protocol == sim::MeterProtocol::ModbusAscii ? 7 : 8; }

// One line with its meters; the first meter sits behind the port itself, the
// others share its line.
struct Bus {
    // One clock for the whole line: every meter's turnaround and every wait in the inventory run
    // on it.
    sim::VirtualClock clock;
    // All meters are emplaced before the port is built, so none moves after a reference to it has
    // been handed to the port.
    std::deque<sim::SimulatedMeter> meters;
    // Stands behind the port when the line has no drops, so the port always has a meter to talk to
    // and that meter never answers.
    sim::SimulatedMeter silent;
    // Built in the constructor body because the meter behind it is only known once the drops have
    // been read.
    std::unique_ptr<sim::SimulatedPort> port;

    explicit Bus(const QList<Drop>& drops, bool echo = false)
    {
        sim::MeterConfig quiet;
        quiet.fault = sim::LineFault::Silent;
        silent.Configure(quiet);
        for (const Drop& d : drops) meters.emplace_back(d.config);
        // An empty line gets no meter frame and no turnaround; only the echo setting below applies
        // to it.
        if (drops.isEmpty()) {
            port = std::make_unique<sim::SimulatedPort>(clock, silent);
        } else {
            // The first drop sits behind the port itself, with its turnaround and character frame;
            // each later drop joins the same line with its own.
            port = std::make_unique<sim::SimulatedPort>(clock, meters[0]);
            port->SetTurnaroundMs(drops[0].turnaroundMs);
            port->SetMeterFrame(frameParity(drops[0].config), frameBits(drops[0].config));
            for (int i = 1; i < drops.size(); ++i)
                port->AddMeter(meters[size_t(i)], drops[i].turnaroundMs, frameParity(drops[i].config),
                               frameBits(drops[i].config));
        }
        // Echo belongs to the line, not to a meter: it models an adapter that returns what was
        // sent, which the meters() rows pair with a half-duplex link.
        port->SetEcho(echo);
    }

    // Every request any meter received: only reads and wake-up lines.
    QStringList NotReads() const
    {
        // Returns the hex of each offending request; an empty list means no meter saw anything but
        // reads.
        QStringList bad;
        for (const sim::SimulatedMeter& m : meters)
            for (const QByteArray& r : m.Observed().requests) {
                // Custom ASCII: requests holding X16D or J232 pass, and so does anything not
                // starting with '*', such as a wake-up line.
                const bool ascii = m.Config().protocol == sim::MeterProtocol::CustomAscii;
                if (ascii) {
                    if (r.contains("X16D") || r.contains("J232") || !r.startsWith('*')) continue;
                } else if (m.Config().protocol == sim::MeterProtocol::ModbusRtu) {
                    // Modbus RTU: byte 1 must be function 3 and byte 0 a non-zero address, so a
                    // read sent to address 0 still counts as bad.
                    if (r.size() > 1 && quint8(r[1]) == 0x03 && quint8(r[0]) != 0) continue;
                } else if (r.size() > 4 && r.mid(3, 2) == "03" && r.mid(1, 2) != "00") {
                    continue;
                }
                bad << QString::fromLatin1(r.toHex());
            }
        return bad;
    }
};

// The search covers port 3 only, which is why every expected line begins "COM3"; parities stay at
// the BusSpace default unless a test sets them.
BusSpace Space(QList<qint32> rates, QList<qint16> protocols, Link link = Link::Rs485Full)
{
    BusSpace b;
    b.space.ports = {3};
    b.space.rates = rates;
    b.space.protocols = protocols;
    b.space.link = link;
    return b;
}

// Joins the found meters' lines so that a whole outcome compares as one string; the expected
// strings list meters by ascending address, not in drop order.
QString Lines(const BusOutcome& o)
{
    QStringList lines;
    for (const BusMeter& m : o.meters) lines << m.meter.Line();
    return lines.join(u'\n');
}

}  // namespace

// Lets QList<Drop> be used as a QTest data column.
Q_DECLARE_METATYPE(Drop)

class TestBusInventory : public QObject {
    Q_OBJECT
private slots:
    void meters_data()
    {
        // The collision column is the expected flag on the one format found, not a count.
        QTest::addColumn<QList<Drop>>("drops");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("collision");

        // Type codes 1, 2 and 3 read as DPM, Weight Meter and Counter in the expected lines;
        // turnarounds of 5, 9 and 14 ms all fall within the sweep's wait.
        QTest::newRow("three RTU meters at 19200")
            << QList<Drop>{At(1, 19200, 0, 40, 5, 1, 68), At(1, 19200, 0, 3, 9, 2, 54), At(1, 19200, 0, 12, 14, 3, 70)}
            << 1 << false
            << "COM3 19200 modbus-rtu none address 3: Weight Meter Revision 54\n"
               "COM3 19200 modbus-rtu none address 12: Counter Revision 70\n"
               "COM3 19200 modbus-rtu none address 40: DPM Revision 68"
            << true;
        // Parity 2 is "even"; address 200 checks that addresses above 127 are read.
        QTest::newRow("Modbus ASCII at 4800 even")
            << QList<Drop>{At(2, 4800, 2, 7, 5), At(2, 4800, 2, 200, 11, 3, 41)} << 2 << false
            << "COM3 4800 modbus-ascii even address 7: DPM Revision 68\n"
               "COM3 4800 modbus-ascii even address 200: Counter Revision 41"
            << true;
        // Replies without a check: answers that overlap can still read as one.
        QTest::newRow("Custom ASCII at 9600")
            << QList<Drop>{At(0, 9600, 0, 17, 5), At(0, 9600, 0, 2, 6, 2, 50), At(0, 9600, 0, 5, 8, 1, 60)} << 0
            << false
            << "COM3 9600 custom-ascii none address 2: Weight Meter Revision 50\n"
               "COM3 9600 custom-ascii none address 5: DPM Revision 60\n"
               "COM3 9600 custom-ascii none address 17: DPM Revision 68"
            << false;
        // The echo row is run on a half-duplex link (see meters()), where every request comes back
        // before the answer.
        QTest::newRow("one meter, half duplex echo") << QList<Drop>{At(1, 9600, 0, 9, 5)} << 1 << true
                                                     << "COM3 9600 modbus-rtu none address 9: DPM Revision 68" << false;
        // Slower than the sweep's allowance: its answer comes during the next
        // address's wait and is never credited to it.
        QTest::newRow("a late meter") << QList<Drop>{At(1, 19200, 0, 12, 120), At(1, 19200, 0, 30, 5, 2, 54)} << 1
                                      << false
                                      << "COM3 19200 modbus-rtu none address 12: DPM Revision 68\n"
                                         "COM3 19200 modbus-rtu none address 30: Weight Meter Revision 54"
                                      << false;
        // A single Custom ASCII meter at 90 ms is still listed once, at its own address.
        QTest::newRow("a late Custom ASCII meter") << QList<Drop>{At(0, 9600, 0, 4, 90)} << 0 << false
                                                   << "COM3 9600 custom-ascii none address 4: DPM Revision 68" << false;
    }
    void meters()
    {
        QFETCH(QList<Drop>, drops);
        QFETCH(int, protocol);
        QFETCH(bool, echo);
        QFETCH(QString, expected);
        QFETCH(bool, collision);
        Bus bus(drops, echo);
        // 9600 comes first in the rate list although most rows use another rate, so the sweep has
        // to move past formats where nobody answers.
        BusSpace space = Space({9600, 19200, 4800}, {qint16(protocol)}, echo ? Link::Rs485Half : Link::Rs485Full);
        // Parities none and even only; the 4800 row's meters are even.
        space.space.parities = {0, 2};
        BusInventory inventory(space, *bus.port, bus.clock);
        QList<BusProgress> progress;
        inventory.OnProgress([&](const BusProgress& p) { progress << p; });
        const BusOutcome out = inventory.Run();
        QCOMPARE(Lines(out), expected);
        // The inventory stops after the first format that answered, so exactly one format is
        // recorded.
        QCOMPARE(out.formats.size(), 1);
        QCOMPARE(out.formats[0].collision, collision);
        QVERIFY(!out.cancelled);
        // No write, broadcast or other non-read reached any meter during the whole search.
        QCOMPARE(bus.NotReads(), QStringList());
        // Progress ends at its total with nothing left.
        QVERIFY(!progress.isEmpty());
        // The last progress report must close the bar: done equals total and no time is left.
        QCOMPARE(progress.last().done, progress.last().total);
        QCOMPARE(progress.last().leftMs, 0);
    }

    void summary()
    {
        // The drops are given in the order 40, 3, 12; the summary lists the addresses ascending.
        Bus bus({At(1, 19200, 0, 40), At(1, 19200, 0, 3, 9), At(1, 19200, 0, 12, 14)});
        const BusOutcome out = BusInventory(Space({19200}, {1}), *bus.port, bus.clock).Run();
        QCOMPARE(out.Summary(), QStringList{"3 meters at 19200 modbus-rtu none; addresses 3, 12, 40"});
    }

    // A meter set to another rate than its neighbours: found only when every
    // format is taken.
    void anotherRate()
    {
        const QList<Drop> drops{At(1, 9600, 0, 5), At(1, 9600, 0, 6, 9), At(1, 19200, 0, 7)};
        {
            Bus bus(drops);
            // By default the search ends at 9600, where two meters answer, so the meter at 19200
            // is missed.
            const BusOutcome out = BusInventory(Space({9600, 19200}, {1}), *bus.port, bus.clock).Run();
            QCOMPARE(out.meters.size(), 2);
            QCOMPARE(out.formats.size(), 1);
        }
        {
            Bus bus(drops);
            BusSpace space = Space({9600, 19200}, {1});
            // With allFormats the search goes on to 19200 and finds the third meter in a second
            // format.
            space.allFormats = true;
            space.space.parities = {0};
            const BusOutcome out = BusInventory(space, *bus.port, bus.clock).Run();
            QCOMPARE(Lines(out), QString("COM3 9600 modbus-rtu none address 5: DPM Revision 68\n"
                                         "COM3 9600 modbus-rtu none address 6: DPM Revision 68\n"
                                         "COM3 19200 modbus-rtu none address 7: DPM Revision 68"));
            QCOMPARE(out.formats.size(), 2);
            QCOMPARE(bus.NotReads(), QStringList());
        }
    }

    void emptyLine()
    {
        // No drops, so only the silent meter is on the line.
        Bus bus({});
        const BusOutcome out = BusInventory(Space({9600, 19200}, {0, 1, 2}), *bus.port, bus.clock).Run();
        QVERIFY(out.meters.isEmpty());
        QVERIFY(out.formats.isEmpty());
        // 2 rates: Custom ASCII once, each Modbus protocol at three parities.
        QCOMPARE(out.tried.size(), 14);
        // The reason quotes the same count as the tried list.
        QCOMPARE(out.reason, QString("no meter answered at any of 14 formats"));
    }

    void cancel()
    {
        // The only meter is at address 200, past the address where the test cancels.
        Bus bus({At(1, 9600, 0, 200)});
        std::atomic<bool> stop{false};
        BusInventory inventory(Space({9600}, {1}), *bus.port, bus.clock);
        inventory.OnProgress([&](const BusProgress& p) {
            // Raises the flag when stage 2 reports address 50; the flag is read by Run through the
            // pointer passed below.
            if (p.stage == 2 && p.address == 50) stop = true;
        });
        const BusOutcome out = inventory.Run(&stop);
        QVERIFY(out.cancelled);
        // Cancelling before address 200 leaves no meter found.
        QVERIFY(out.meters.isEmpty());
        // A cancelled run still closes the port.
        QVERIFY(!bus.port->PortOpen());
    }
};

// Runs without a GUI application; the .moc include is needed because the Q_OBJECT class is
// declared in this file.
QTEST_GUILESS_MAIN(TestBusInventory)
#include "test_bus_inventory.moc"
