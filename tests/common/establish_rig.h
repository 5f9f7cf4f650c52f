#pragma once
// The establish screen over one simulated meter on virtual time, in a working
// folder of its own, with a device folder that holds no serial devices (only
// ComPorts.txt maps COM numbers). The screen tests and the picture tools share
// it: construct it with the setup string the communications setup screen
// left, set whatever else that screen would have set, then open() the screen
// (or create() it, to connect to it before it shows).
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "meter_sim/virtual_clock.h"
#include "protocol/serial_engine.h"
#include "ui/establish/frm_ec.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <memory>

namespace gs::test {

// Sink: the MessageSink the engine and the screen tell the operator through.
template <typename Sink>
struct EstablishRig {
    QTemporaryDir dir;
    QTemporaryDir devRoot;
    QString devRootPath = devRoot.path();  // a test may point it elsewhere before create()
    AppShell shell;
    SetupState setup;
    EngineState engineState;
    sim::VirtualClock clock;
    sim::SimulatedMeter meter;
    sim::SimulatedPort port{clock, meter};
    Sink sink;
    std::unique_ptr<SerialEngine> engine;
    QPointer<ui::frmEC> screen;

    explicit EstablishRig(const QString& line)
    {
        shell.Folder = dir.path();
        shell.Tables = SharedTables::Build();
        setup.SetupString = line;
        setup.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
        setup.MeterRevision = QStringLiteral("0");
        // The screen stays live: every yield of the engine's waits runs the
        // event loop, as the real clock does.
        clock.OnYield([] { QCoreApplication::processEvents(); });
        engine = std::make_unique<SerialEngine>(engineState, setup, shell.Tables, clock, port, sink);
    }
    // A screen still loaded goes before the engine.
    ~EstablishRig() { delete screen.data(); }
    EstablishRig(const EstablishRig&) = delete;
    EstablishRig& operator=(const EstablishRig&) = delete;

    // The screen, loaded but not shown.
    ui::frmEC* create(ui::EstablishHooks hooks = {})
    {
        screen = new ui::frmEC(
            ui::EstablishContext{shell, setup, *engine, SystemProgramLauncher(), sink, std::move(hooks), devRootPath});
        return screen;
    }
    // The screen, loaded and shown.
    ui::frmEC* open(ui::EstablishHooks hooks = {})
    {
        create(std::move(hooks));
        screen->ShowScreen();
        return screen;
    }
};

}  // namespace gs::test
