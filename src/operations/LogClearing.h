#pragma once

#include <cstdint>
#include <vector>

#include "operations/OperationContext.h"

namespace kerrova {

class ProbeDevice;

enum class ClearMode {
    HoldUntilPowerOn,  // ClearLog, then SuspendLogging: the probe logs again after a power-on
    RestartNow,        // ClearLog alone: the probe logs again at once
};

struct ClearLogResult {
    // What the view does next: request::LogClearedPowerDown or LogClearedRestart.
    int32_t viewRequest = 0;
    // The status line's text (on green) and the notice to show.
    const char* statusText = "";
    const char* notice = "";
    // Set the device's rereadLog once the notice is closed.
    bool rereadLog = false;
    // Opcodes of the commands that were not answered (the dialog shows the same
    // texts all the same).
    std::vector<uint8_t> failed;
    // Stopped by a cancel before anything was written; `forced` as well when a forced
    // end cut the series after the clearing (the probe may be half-written).
    bool cancelled = false;
    bool forced = false;
};

// Clears the device's log (the device is locked while it runs).
ClearLogResult clearLog(ProbeDevice& device, ClearMode mode, const OperationContext& context = {});

}  // namespace kerrova
