#pragma once
// The search space a setup makes: what Find Meter, the Bus window and the
// scan and bus commands start from before the operator's own choices.
#include "protocol/find_meter.h"
#include "setup/setup_state.h"

namespace gs::findmeter {

// From the setup: the rates of its device choice, the link its HalfDuplex
// says (RS-485 half duplex, else RS-232), the bus address for a bus of
// several meters (the wildcard for one meter), the device type, stop-bit
// option and revision the stop bits and Custom ASCII lines depend on, and the
// combination the setup string records (its rate, protocol and parity), tried
// first.
SearchSpace SearchSpaceFromSetup(const SetupState& setup);

}  // namespace gs::findmeter
