/*
 * Polls one probe and works out from which line of the document a caller should print. Each tick
 * connects if it must, then reads either the whole log or just its new entries and refreshes the
 * reading, all while holding the device's lock. shown_ keeps its own copy of the lines reported so
 * far, because the document's lines are emptied on an outage.
 */
#include "LogFollower.h"

#include <mutex>

namespace kerrova {

LogFollower::LogFollower(CKerrovaDoc& document, ProbeDevice& device)
    : document_(document), device_(device) {}

// True when earlier is a prefix of now: with 3 lines shown and 5 read, printing resumes at index
// 3, while one differing line restarts it at 0.
bool LogFollower::continues(const LineStore& earlier, const LineStore& now) {
    if (earlier.size() > now.size()) return false;
    for (size_t i = 0; i < earlier.size(); ++i)
        if (earlier[i] != now[i]) return false;
    return true;
}

void LogFollower::remember(size_t from) {
    const LineStore& lines = document_.lines;
    if (from == 0) shown_.clear();
    for (size_t i = from; i < lines.size(); ++i) shown_.push_back(lines[i]);
}

LogFollower::Tick LogFollower::tick() {
    Tick result;
    const bool wasConnected = device_.status == ConnectionStatus::Connected;
    std::lock_guard lock(device_.lock);
    if (device_.status != ConnectionStatus::Connected && !device_.suspended) {
        device_.logReadable = true;
        device_.connect();
    }
    LineStore& lines = document_.lines;
    result.firstNewLine = lines.size();
    if (device_.suspended) return result;

    const bool connected = device_.status == ConnectionStatus::Connected;
    if (!connected) {
        document_.clearLines();
        result.firstNewLine = 0;
        result.lostConnection = !reportedDown_;
        reportedDown_ = true;
        return result;
    }
    reportedDown_ = false;
    // A connection made in this very tick empties the lines, which sends the code below into the
    // full read.
    if (!wasConnected) document_.clearLines();

    if (device_.rereadLog || lines.empty()) {
        device_.rereadLog = false;
        document_.getLogEntries();
        if (lines.empty()) {
            // As the monitor's tick does: the reading still runs, a second connect
            // attempt in the same tick.
            document_.updateReading(&device_);
            return result;
        }
        result.firstNewLine = continues(shown_, lines) ? shown_.size() : 0;
    } else {
        size_t added = static_cast<size_t>(document_.readNewEntries(false));
        // A cleared log empties the lines; the next tick reads it anew.
        if (lines.empty()) return result;
        result.firstNewLine = added <= lines.size() ? lines.size() - added : lines.size();
    }
    remember(result.firstNewLine);
    document_.updateReading(&device_);
    return result;
}

}  // namespace kerrova
