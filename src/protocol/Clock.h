#pragma once

#include <ctime>

namespace kerrova {

// The computer's clock as the protocol reads it; tests put a fixed time in its place.
using NowSource = std::time_t (*)();

// Seconds since 1970-01-01 UTC, or -1 when the clock cannot be read.
std::time_t currentTime();
// nullptr restores the real clock.
void setNowSource(NowSource source);

// Seconds from 1970-01-01 to 2000-01-01, the start of the probe's time stamps.
constexpr std::time_t kProbeEpoch = 946684800;

}  // namespace kerrova
