#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "ProbeState.h"

namespace kerrova::sim {

// The probe clock now: the computer's clock moved by what SetTime asked for.
uint32_t probeNow(const ProbeState& state);

// A small fast pseudo-random step (xorshift), for varied readings and events.
uint32_t nextRandom(uint32_t& seed);

// One plausible event of the model's log at the given time.
SimLogEntry makeEvent(const ProbeState& state, uint32_t& seed, uint32_t timeStamp);

// Replaces the log with count generated events ending now, the first one a
// "log has been cleared".
void generateLog(ProbeState& state, size_t count);

// Drops the oldest records until at most keep are left; both read positions stay
// at the record they stood at (or at the new oldest one when theirs was dropped).
void dropOldestRecords(ProbeState& state, size_t keep);

// Appends a record to the running probe's log and tells the journal; a full log
// drops its oldest record first.
void addRecord(ProbeState& state, const SimLogEntry& entry);

// Empties the log and leaves one "log has been cleared" record, stamped now.
void clearLogNow(ProbeState& state);

// Appends a record unless logging is suspended.
void logEvent(ProbeState& state, uint16_t code, uint16_t value, uint16_t temperature);

// With eventEverySeconds set: appends the events that have fallen due by now.
void appendDueEvents(ProbeState& state, std::time_t now);

// Reads a replay file (format in kLogFileHelp); false with a message naming the line.
bool loadLogFile(const std::string& path, std::vector<SimLogEntry>& log, std::string& error);

extern const char* const kLogFileHelp;

}  // namespace kerrova::sim
