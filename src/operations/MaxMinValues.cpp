/*
 * Reads a probe's stored extremes as texts, and resets them, each under the device lock. The reads
 * run through one table in a loop; a failed one leaves its flag false and the rest go on. A cancel
 * ends the loop with the earlier values kept.
 */
#include "operations/MaxMinValues.h"

#include <mutex>

#include "devices/ProbeDevice.h"
#include "operations/OperationTexts.h"
#include "operations/WriteSeries.h"

namespace kerrova {

const std::array<const char*, MaxMinValues::kCount> kMaxMinLabels = {
    optext::VoltageMaxLabel,   optext::VoltageMinLabel,     optext::FrequencyMaxLabel,
    optext::FrequencyMinLabel, optext::TemperatureMaxLabel, optext::TemperatureMinLabel};

bool MaxMinValues::allRead() const {
    for (bool r : read)
        if (!r) return false;
    return true;
}

MaxMinValues readMaxMin(ProbeDevice& device, const OperationContext& context) {
    using Get = int (ProbeProtocol::*)(char*, size_t);
    // Same order as kMaxMinLabels: index 3 is the frequency minimum in both, so a change to one
    // must be made in the other.
    static constexpr Get kReads[MaxMinValues::kCount] = {
        &ProbeProtocol::GetVoltageMax,     &ProbeProtocol::GetVoltageMin,
        &ProbeProtocol::GetFrequencyMax,   &ProbeProtocol::GetFrequencyMin,
        &ProbeProtocol::GetTemperatureMax, &ProbeProtocol::GetTemperatureMin};
    std::lock_guard guard(device.lock);
    MaxMinValues v;
    for (size_t i = 0; i < MaxMinValues::kCount; ++i) {
        if (context.cancelled()) {
            v.cancelled = true;
            break;
        }
        char text[128] = {};
        v.read[i] = (device.protocol.*kReads[i])(text, sizeof text) == 0;
        if (v.read[i]) v.texts[i] = text;
    }
    return v;
}

int resetMaxMin(ProbeDevice& device, const OperationContext& context) {
    std::lock_guard guard(device.lock);
    WriteSeries series(context);
    // Nonzero, so a reset that was never sent is not taken for an answered one.
    if (series.stopped()) return 1;
    series.beginWrite();
    return device.protocol.ResetMaxMin();
}

}  // namespace kerrova
