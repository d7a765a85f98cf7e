#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "operations/OperationContext.h"

namespace kerrova {

class ProbeDevice;

// The recorded extremes as the Max/Min dialog shows them: voltage max and min,
// frequency max and min, temperature max and min.
struct MaxMinValues {
    static constexpr size_t kCount = 6;
    // "131 at 03/14/2014 02:05:09 PM"; empty when the read failed or its time stamp
    // could not be made into text.
    std::array<std::string, kCount> texts;
    std::array<bool, kCount> read{};
    bool cancelled = false;

    bool allRead() const;
};

// The dialog's labels, in the order of MaxMinValues.
extern const std::array<const char*, MaxMinValues::kCount> kMaxMinLabels;

// GetVoltageMax .. GetTemperatureMin in order (the device is locked while it runs).
MaxMinValues readMaxMin(ProbeDevice& device, const OperationContext& context = {});

// ResetMaxMin; the protocol's result (0 answered).
int resetMaxMin(ProbeDevice& device, const OperationContext& context = {});

}  // namespace kerrova
