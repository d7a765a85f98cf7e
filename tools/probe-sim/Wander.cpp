/*
 * Computes drifting readings as sums of two sines around the base values in the state, so the same
 * time and settings give the same values. The voltage is also compared with its alarm limit, and
 * each crossing is logged once through a flag kept in the state.
 */
#include "Wander.h"

#include <cmath>

#include "SimLog.h"

namespace kerrova::sim {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr uint16_t kVoltageNormal = 16;
constexpr uint16_t kVoltageHighAlarm = 17;

double phase(const ProbeState& state, uint32_t now) {
    // The product is a double, so a large now cannot overflow; wanderSeconds must not be zero.
    // With 60, now = 15 gives a quarter turn.
    return kTwoPi * now / static_cast<double>(state.wanderSeconds);
}

// Two waves of different periods: peaks of different heights, the highest of them
// a little past 132 V with the default readings.
int64_t wave(double base, double a, double b, double p, double offset) {
    return std::llround(base + a * std::sin(p + offset) + b * std::sin(2.5 * p + 1.0 + offset));
}

}  // namespace

void wanderReadings(ProbeState& state, uint32_t now, int64_t& voltage, int64_t& frequency,
                    int64_t& temperature) {
    const double p = phase(state, now);
    voltage = wave(static_cast<double>(state.readingVoltage), 90, 45, p, 0.0);
    frequency = wave(static_cast<double>(state.readingFrequency), 5, 2, 1.3 * p, 2.0);
    temperature = wave(static_cast<double>(state.readingTemperature), 3, 1, 0.5 * p, 1.0);

    // Tenths of a volt are rounded to whole volts before comparing: with a limit of 132, 1324
    // gives 132 and stays normal, 1325 gives 133 and is high.
    const int64_t volts = (voltage + 5) / 10;
    const bool high = state.voltageAlarm != 0 && volts > state.voltageHigh;
    if (high != state.wanderVoltageHigh) {
        state.wanderVoltageHigh = high;
        logEvent(state, high ? kVoltageHighAlarm : kVoltageNormal, static_cast<uint16_t>(volts),
                 static_cast<uint16_t>(temperature));
    }
}

int64_t wanderExternal(const ProbeState& state, uint32_t now) {
    return wave(static_cast<double>(state.readingExternal), 5, 2, 0.8 * phase(state, now), 0.5);
}

}  // namespace kerrova::sim
