// The search space a setup makes for Find Meter, the Bus window and the
// scan and bus commands.
#include "codec/rates.h"
#include "protocol/setup_search.h"

#include <QtTest>

using namespace gs;
using namespace gs::findmeter;

namespace {

// A setup as the user enters it. The defaults (rate index 5, protocol 1, parity 0, device choice
// 0) are expected to yield the recorded combination 9600 baud, protocol 1, parity 0. Rows change
// only the fields they test.
struct Setup {
    qint16 deviceChoice = 0, rateIndex = 5, protocol = 1, parity = 0, stopBits = 0;
    qint16 halfDuplex = 0, multiMeterBus = 0, meterAddress = 0, deviceType = 1;
    QString asciiAddress, revision;

    // Builds the state in two ways. The five serial fields go through
    // SetupRecord::FormatSetupString, so SearchSpaceFromSetup must parse them back out of the
    // string. The bus, address, type and revision fields are set on SetupState directly.
    SetupState state() const
    {
        SetupRecord r;
        r.DeviceChoice = deviceChoice;
        r.RateIndex = rateIndex;
        r.Protocol = protocol;
        r.Parity = parity;
        r.StopBitsOption = stopBits;
        SetupState s;
        s.SetupString = r.FormatSetupString();
        s.HalfDuplex = halfDuplex;
        s.MultiMeterBus = multiMeterBus;
        s.MeterAddress = meterAddress;
        s.AsciiAddressChar = asciiAddress;
        s.DeviceType = deviceType;
        s.MeterRevision = revision;
        return s;
    }
};

}  // namespace

// Needed so QTest::addColumn and QFETCH accept Setup and the optional Combination as column types.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(std::optional<gs::findmeter::Combination>)

class TestSetupSearch : public QObject {
    Q_OBJECT
private slots:
    void fromSetup_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("address");
        QTest::addColumn<std::optional<Combination>>("recorded");

        // The default setup gives an RS-232 link and the wildcard address -1, since it is not a
        // multi-meter bus.
        QTest::newRow("RS-232, the recorded 9600 RTU none")
            << Setup{} << int(Link::Rs232) << -1 << std::optional(Combination{9600, 1, 0});
        Setup choiceOne;
        choiceOne.deviceChoice = 1;
        choiceOne.rateIndex = 9;
        choiceOne.protocol = 2;
        choiceOne.parity = 2;
        choiceOne.halfDuplex = 1;
        // Device choice 1 takes its rate from codec::kChoiceOneRates. Index 9 is the entry the row
        // name calls its last. Half duplex turns the link into Rs485Half.
        QTest::newRow("device choice 1, half duplex, its last rate")
            << choiceOne << int(Link::Rs485Half) << -1 << std::optional(Combination{codec::kChoiceOneRates[9], 2, 2});
        Setup modbusBus;
        modbusBus.multiMeterBus = 1;
        modbusBus.meterAddress = 17;
        modbusBus.halfDuplex = 1;
        // A Modbus protocol with multiMeterBus set uses the entered meterAddress, 17, as the
        // search address.
        QTest::newRow("a Modbus bus of several meters: the entered address")
            << modbusBus << int(Link::Rs485Half) << 17 << std::optional(Combination{9600, 1, 0});
        Setup asciiBus;
        asciiBus.protocol = 0;
        asciiBus.multiMeterBus = 1;
        asciiBus.asciiAddress = "b";
        // With protocol 0 the address comes from the address character instead. This row expects
        // 11 for "b".
        QTest::newRow("a Custom ASCII bus: the address character, a letter")
            << asciiBus << int(Link::Rs232) << 11 << std::optional(Combination{9600, 0, 0});
        Setup asciiNone = asciiBus;
        asciiNone.asciiAddress.clear();
        // An empty address character gives address 0, not the wildcard.
        QTest::newRow("a Custom ASCII bus without a character: 0")
            << asciiNone << int(Link::Rs232) << 0 << std::optional(Combination{9600, 0, 0});
        Setup oneMeter = modbusBus;
        oneMeter.multiMeterBus = 0;
        // This row keeps meterAddress 17 from the Modbus bus row. Clearing multiMeterBus still
        // yields -1, so the entered address is ignored when only one meter is on the bus.
        QTest::newRow("one meter on the bus: the wildcard")
            << oneMeter << int(Link::Rs485Half) << -1 << std::optional(Combination{9600, 1, 0});
    }
    void fromSetup()
    {
        QFETCH(Setup, setup);
        QFETCH(int, link);
        QFETCH(int, address);
        QFETCH(std::optional<Combination>, recorded);
        const SearchSpace space = SearchSpaceFromSetup(setup.state());
        // The rates are compared with DefaultRates for the device choice alone, so the rate list
        // never depends on rateIndex. The chosen rate shows up only in the recorded combination.
        QCOMPARE(space.rates, DefaultRates(setup.deviceChoice));
        QCOMPARE(int(space.link), link);
        QCOMPARE(space.address, address);
        // Presence is compared first. A mismatch fails and returns here, so the dereferences below
        // run only when both sides hold a value.
        QCOMPARE(space.recorded.has_value(), recorded.has_value());
        if (recorded) {
            QCOMPARE(space.recorded->baud, recorded->baud);
            QCOMPARE(space.recorded->protocol, recorded->protocol);
            QCOMPARE(space.recorded->parity, recorded->parity);
        }
        // The search itself stays open: every protocol and parity.
        QCOMPARE(space.protocols, (QList<qint16>{0, 1, 2}));
        // The recorded combination is only where the search starts; it does not narrow the
        // protocol or parity lists.
        QCOMPARE(space.parities, (QList<qint16>{0, 1, 2}));
    }

    // The meter's values the stop bits and Custom ASCII lines depend on.
    void meterValues()
    {
        // The device type, stop-bits option and revision must pass through unchanged from the
        // setup state into the search space.
        Setup s;
        s.deviceType = 4;
        s.stopBits = 2;
        s.revision = "47";
        const SearchSpace space = SearchSpaceFromSetup(s.state());
        QCOMPARE(space.deviceType, qint16(4));
        QCOMPARE(space.stopBits, qint16(2));
        QCOMPARE(space.meterRevision, QString("47"));
    }
};

// The tests run without a GUI. The .moc include is needed because the Q_OBJECT class is declared
// in this .cpp.
QTEST_GUILESS_MAIN(TestSetupSearch)
#include "test_setup_search.moc"
