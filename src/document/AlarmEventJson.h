#pragma once

#include <cstdint>
#include <string>

#include "document/AlarmWatch.h"

namespace kerrova {

// One event of a watch as a single-line JSON object: device, serial, location,
// time (ISO 8601 UTC), code, text, value and unit. A connection event has no code,
// value or unit, and the time it was noticed (nowMs). `device` is UTF-8 already, the
// probe's texts are converted from Latin-1; asciiOnly escapes every character past
// ASCII, for a reader whose encoding is not UTF-8.
std::string alarmEventJsonLine(const AlarmEvent& event, const std::string& device, int64_t nowMs,
                               bool asciiOnly = false);

// The event's time as ISO 8601 UTC: the record's, or nowMs for a connection event.
std::string alarmEventTime(const AlarmEvent& event, int64_t nowMs);

}  // namespace kerrova
