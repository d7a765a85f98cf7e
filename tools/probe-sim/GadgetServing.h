#pragma once

#include <functional>

#include "ProbeSimulator.h"
#include "SimCommandLine.h"

namespace kerrova::sim {

// Serves the simulator as the device side of the USB gadget the command line names
// (--hid-gadget or --bridge-gadget) until waitForStop returns; the exit status.
int serveGadget(ProbeSimulator& simulator, const SimCommandLine& line,
                const std::function<void()>& waitForStop);

}  // namespace kerrova::sim
