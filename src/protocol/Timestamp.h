#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kerrova {

// -1, 0 or 1 as version text a orders before, equal to, or after b.
int compareVersions(const std::string& a, const std::string& b);

// Whether a probe with this firmware version needs its time stamps moved back a day.
bool needsDayCorrection(const std::string& firmwareVersion);

// Local-time text "%m/%d/%Y %I:%M:%S %p" of a probe time stamp (seconds since
// 2000-01-01 UTC), with the day correction when asked for. 0, or -1 when the time
// cannot be broken down.
int timestampText(uint32_t timeStamp, bool dayCorrection, std::string& text);

// The moment a probe time stamp stands for, with the day correction of a probe with
// this firmware version: the time its log line shows. 0, or -1 when it cannot be
// broken down.
int timestampTime(uint32_t timeStamp, const std::string& firmwareVersion, std::time_t& time);

// The same for a probe with this firmware version.
int formatTimestamp(uint32_t timeStamp, const std::string& firmwareVersion, std::string& text);

}  // namespace kerrova
