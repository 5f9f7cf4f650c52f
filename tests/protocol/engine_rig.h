#pragma once
// A protocol engine with a simulated meter behind a simulated port, on
// virtual time: the test fixture of the engine and attempt tests.
#include "app/message_sink.h"
#include "common/recording_sink.h"
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "meter_sim/virtual_clock.h"
#include "protocol/establish_attempt.h"
#include "protocol/serial_engine.h"
#include "setup/setup_state.h"

#include <QStringList>

namespace gs::test {

struct EngineRig {
    SharedTables tables = SharedTables::Build();
    EngineState engine;
    SetupState setup;
    sim::VirtualClock clock;
    sim::SimulatedMeter meter;
    sim::SimulatedPort port{clock, meter};
    RecordingSink messages;
    SerialEngine eng{engine, setup, tables, clock, port, messages};

    EngineRig()
    {
        setup.SetupString = QString::fromLatin1(kDefaultSetupString);
        setup.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
        setup.CommPort = 3;
        setup.MeterRevision = QStringLiteral("0");
    }

    // The working values an attempt copies before identifying.
    void useProtocol(int protocol, int parity = 0)
    {
        setup.Write(SetupField::Protocol, qint16(protocol));
        setup.Write(SetupField::Parity, qint16(parity));
        engine.Protocol = qint16(protocol);
        engine.Parity = qint16(parity);
    }
};

}  // namespace gs::test
