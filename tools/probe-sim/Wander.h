#pragma once

#include <cstdint>

#include "ProbeState.h"

namespace kerrova::sim {

// With wanderSeconds set, the readings drift in slow overlapping waves of about that
// period instead of only jittering, and the voltage now and then rises past its high
// alarm limit; the probe logs the alarm and the return to normal as it would.
void wanderReadings(ProbeState& state, uint32_t now, int64_t& voltage, int64_t& frequency,
                    int64_t& temperature);
int64_t wanderExternal(const ProbeState& state, uint32_t now);

}  // namespace kerrova::sim
