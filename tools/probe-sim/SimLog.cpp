/*
 * Fills and keeps the list of event records that a simulated probe holds. Records come from a
 * pseudo-random generator, from single events logged while running, or from a replay file. Those
 * added while running go through addRecord, which applies the capacity and calls onRecordAdded;
 * generateLog writes the list directly and does neither. The log shares ProbeState with two read
 * positions, logCursor and flashCursor, which are indexes into it, so code that empties or
 * shortens the log here adjusts both. loadLogFile fills a vector of the caller's and touches no
 * state.
 */
#include "SimLog.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/Clock.h"
#include "protocol/EventTexts.h"

namespace kerrova::sim {

namespace {

// Codes the generator draws from, per model.
constexpr uint16_t kNetCodes[] = {16, 17, 18, 20, 24, 32, 33, 34, 36,  40,  48,  49,
                                  50, 52, 56, 64, 66, 96, 97, 98, 100, 104, 108, 255};
// Has no codes from 96 to 108, so with this table makeEvent never reaches its external reading
// branch.
constexpr uint16_t kOriginalCodes[] = {16, 17, 18, 20, 24, 32, 33, 34, 36,
                                       40, 48, 49, 50, 52, 56, 64, 66, 255};

constexpr uint32_t kDefaultGap = 600;  // seconds between generated events
constexpr int kMaxCatchUp = 1000;      // events appended at once after a long pause

// How far from the base reading each code of a quantity lies.
int64_t offsetFor(uint16_t code, int64_t step) {
    // The low four bits give direction and distance: 17 leaves 1, one step up, and 24 leaves 8,
    // two steps down. Other remainders, such as 0 for code 16, stay at the base.
    switch (code & 0x0F) {
        case 1:
            return step;
        case 2:
            return -step;
        case 4:
            return 2 * step;
        case 8:
            return -2 * step;
        default:
            return 0;
    }
}

// Saturates instead of wrapping: -3 becomes 0 and 70000 becomes 65535.
uint16_t clampWord(int64_t v) {
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
}

bool parseTime(const std::string& text, uint32_t& stamp) {
    int y, mo, d, h, mi, s;
    char tail;
    // The final %c catches text after the seconds, which makes the count 7 instead of 6. Such text
    // then fails the plain number form below too, because strtoull stops at the first dash.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail) == 6) {
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
        std::time_t t = utcTime(y, mo, d, h, mi, s) - kProbeEpoch;
        // The same ceiling as in probeNow, so 0xFFFFFFFF is not accepted as a time; moments before
        // the epoch come out negative and are refused.
        if (t < 0 || t > 0xFFFFFFFEll) return false;
        stamp = static_cast<uint32_t>(t);
        return true;
    }
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // An empty text needs its own test, since it leaves end on the terminator as a good number
    // does. An overflowing number comes back as the largest value and fails the limit.
    if (text.empty() || *end != '\0' || v > 0xFFFFFFFEull) return false;
    stamp = static_cast<uint32_t>(v);
    return true;
}

bool parseWord(const std::string& text, uint16_t& value) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > 65535) return false;
    value = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

const char* const kLogFileHelp =
    "Log replay file (--log): one record per line, fields separated by blanks:\n"
    "  TIME CODE VALUE TEMPERATURE\n"
    "TIME is UTC as YYYY-MM-DDTHH:MM:SS or seconds since 2000-01-01 00:00:00 UTC;\n"
    "CODE the event code (e.g. 17 voltage high alarm, 64 power on, 80 log cleared);\n"
    "VALUE volts, tenths of a hertz or the external temperature, as the event has it;\n"
    "TEMPERATURE degrees Fahrenheit (0-65535). Blank lines and lines starting with #\n"
    "are skipped. Example:\n"
    "  2013-03-15T14:30:05 17 132 75\n";

uint32_t nextRandom(uint32_t& seed) {
    // Shifts and xors turn zero into zero, so a zero seed would repeat for good without this
    // replacement.
    if (seed == 0) seed = 0x9E3779B9u;
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

uint32_t probeNow(const ProbeState& state) {
    // Added up in 64 bits so that a clock set back before the epoch gives 0 rather than wrapping
    // to a late time.
    int64_t t = static_cast<int64_t>(currentTime()) - kProbeEpoch + state.clockOffset;
    return static_cast<uint32_t>(std::clamp<int64_t>(t, 0, 0xFFFFFFFEll));
}

SimLogEntry makeEvent(const ProbeState& state, uint32_t& seed, uint32_t timeStamp) {
    const bool net = state.model == SimModel::Net;
    const uint16_t* codes = net ? kNetCodes : kOriginalCodes;
    const size_t count = net ? std::size(kNetCodes) : std::size(kOriginalCodes);
    // One draw serves twice: the remainder picks the code and the bits from 8 up give a wobble of
    // -2 to 2. With the NET table, 769 picks index 1, code 17, and a wobble of 1; at 120 volts the
    // value is then 120 + 12 + 1 = 133.
    const uint32_t r = nextRandom(seed);
    SimLogEntry e;
    e.timeStamp = timeStamp;
    e.eventCode = codes[r % count];
    const int64_t wobble = static_cast<int64_t>((r >> 8) % 5) - 2;
    int64_t temperature = state.readingTemperature + wobble;
    // Rounds tenths to the nearest whole volt: 1195 gives 120.
    const int64_t volts = (state.readingVoltage + 5) / 10;
    switch (e.eventCode & 0xF0) {
        case 16:
            e.value = clampWord(volts + offsetFor(e.eventCode, 12) + wobble);
            break;
        case 32:
            e.value = clampWord(state.readingFrequency + offsetFor(e.eventCode, 10) + wobble);
            break;
        case 48:
            temperature += offsetFor(e.eventCode, 25);
            break;
        case 96:
            // A reading of 65535 is not used as a base; the value is then about 70, whatever the
            // code.
            e.value = clampWord(state.readingExternal == 65535
                                    ? 70 + wobble
                                    : state.readingExternal + offsetFor(e.eventCode, 20));
            break;
        default:
            break;
    }
    // 255 masks to 240 and so falls to the default case above; its voltage is set here.
    if (e.eventCode == 255) e.value = clampWord(volts + wobble);
    e.temperature = clampWord(temperature);
    return e;
}

void generateLog(ProbeState& state, size_t count) {
    state.log.clear();
    state.logCursor = state.flashCursor = 0;
    if (count == 0) return;
    state.log.reserve(count);
    const uint32_t now = probeNow(state);
    // Shrinks the spacing when the clock is too young for 600 second gaps. With now at 1000 and
    // count 4, the gap is 1000 / 5 = 200 and the records stand at 200, 400, 600 and 800.
    const uint32_t gap = std::max<uint32_t>(
        1, std::min<uint64_t>(kDefaultGap, now / static_cast<uint64_t>(count + 1)));
    uint32_t t = now - static_cast<uint32_t>(std::min<uint64_t>(now, uint64_t{gap} * count));
    uint32_t seed = state.eventSeed;
    state.log.push_back({t, event::LogCleared, 0, static_cast<uint16_t>(state.readingTemperature)});
    for (size_t i = 1; i < count; ++i) {
        t += gap;
        state.log.push_back(makeEvent(state, seed, t));
    }
    state.eventSeed = seed;
}

void dropOldestRecords(ProbeState& state, size_t keep) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (state.log.size() <= keep) return;
    const size_t dropped = state.log.size() - keep;
    state.log.erase(state.log.begin(), state.log.begin() + static_cast<std::ptrdiff_t>(dropped));
    // A reader goes on at the same record; one at a dropped record, at the new oldest.
    state.logCursor -= std::min(state.logCursor, dropped);
    // With 3 records dropped, a position of 5 becomes 2 and a position of 1 becomes 0; the min
    // stops it from wrapping.
    state.flashCursor -= std::min(state.flashCursor, dropped);
}

void addRecord(ProbeState& state, const SimLogEntry& entry) {
    // A capacity of 0 means no limit. Room is made before the append, so a log within its capacity
    // never exceeds it.
    if (state.logCapacity > 0 && state.log.size() >= state.logCapacity)
        dropOldestRecords(state, state.logCapacity - 1);
    state.log.push_back(entry);
    if (state.onRecordAdded) state.onRecordAdded(state, entry);
}

void clearLogNow(ProbeState& state) {
    state.log.clear();
    state.logCursor = state.flashCursor = 0;
    // Bypasses logEvent, so the record is left even while logging is suspended.
    addRecord(state, {probeNow(state), event::LogCleared, 0,
                      static_cast<uint16_t>(state.readingTemperature)});
}

void logEvent(ProbeState& state, uint16_t code, uint16_t value, uint16_t temperature) {
    if (state.loggingSuspended) return;
    addRecord(state, {probeNow(state), code, value, temperature});
}

void appendDueEvents(ProbeState& state, std::time_t now) {
    if (state.eventEverySeconds <= 0) return;
    // Zero means not yet scheduled: the first call only sets the time, and the first event comes
    // one interval later.
    if (state.nextEventAt == 0) state.nextEventAt = now + state.eventEverySeconds;
    for (int i = 0; i < kMaxCatchUp && now >= state.nextEventAt; ++i) {
        // Moves on before the suspension test, so events due during a suspension are skipped, not
        // saved up.
        state.nextEventAt += state.eventEverySeconds;
        if (state.loggingSuspended) continue;
        addRecord(state, makeEvent(state, state.eventSeed, probeNow(state)));
    }
    // Still behind after kMaxCatchUp steps: the rest of the backlog is given up. With an event
    // each second and a pause of 5000 seconds, 1000 are handled and the next is due a second from
    // now.
    if (now >= state.nextEventAt) state.nextEventAt = now + state.eventEverySeconds;
}

bool loadLogFile(const std::string& path, std::vector<SimLogEntry>& log, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // Cleared only once the file is open. After a bad line, the records read before it remain in
    // log although the result is false.
    log.clear();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string time, code, value, temperature, extra;
        if (!(fields >> time) || time[0] == '#') continue;
        SimLogEntry e;
        fields >> code >> value >> temperature;
        // Missing fields stay empty and are refused by parseWord; a fifth field is an error as
        // well.
        if (fields >> extra || !parseTime(time, e.timeStamp) || !parseWord(code, e.eventCode) ||
            !parseWord(value, e.value) || !parseWord(temperature, e.temperature)) {
            error = path + ":" + std::to_string(number) + ": expected TIME CODE VALUE TEMPERATURE";
            return false;
        }
        log.push_back(e);
    }
    return true;
}

}  // namespace kerrova::sim
