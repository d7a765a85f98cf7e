#pragma once

#include <cstdint>
#include <string>

#include "operations/OperationContext.h"

namespace kerrova {

class ProbeDevice;

// The present values as the Current Values dialog shows them.
struct CurrentValues {
    // "%3.1f" volts and hertz, "%d" temperatures; "N/C" for no external probe (and
    // always for the original model). A failed read shows -0.1 or -1.
    std::string volts, frequency, temperature, external;
    bool voltsRead = false, frequencyRead = false, temperatureRead = false, externalRead = false;
    bool cancelled = false;

    bool allRead() const { return voltsRead && frequencyRead && temperatureRead && externalRead; }
};

// GetReadings three times (voltage, frequency, temperature, one from each), then
// GetExternalTemperature for the NET model. The device is locked while it runs.
CurrentValues readCurrentValues(ProbeDevice& device, const OperationContext& context = {});

// "%d", or "N/C" for 65535 (no external probe attached).
std::string externalTemperatureText(int32_t fahrenheit);

}  // namespace kerrova
