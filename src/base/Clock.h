#pragma once

#include <ctime>

namespace kerrova {

// The computer's clock as the protocol reads it; tests put a fixed time in its place.
using NowSource = std::time_t (*)();

// Seconds since 1970-01-01 UTC, or -1 when the clock cannot be read.
std::time_t currentTime();
// nullptr restores the real clock.
void setNowSource(NowSource source);

// Seconds since 1970-01-01 of a UTC calendar date and time (month 1-12).
std::time_t utcTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Seconds from 1970-01-01 to 2000-01-01, the start of the probe's time stamps.
constexpr std::time_t kProbeEpoch = 946684800;

}  // namespace kerrova
