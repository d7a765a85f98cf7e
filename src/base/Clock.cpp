/*
 * Reads the time through a replaceable source and converts UTC calendar fields to seconds.
 */
#include "base/Clock.h"

#include <atomic>

namespace kerrova {

namespace {
std::atomic<NowSource> nowSource{nullptr};
}  // namespace

std::time_t currentTime() {
    // Loaded once, so a concurrent reset to nullptr cannot come between test and call.
    NowSource source = nowSource.load();
    return source != nullptr ? source() : std::time(nullptr);
}

std::time_t utcTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Out-of-range fields carry over: month 13 becomes the next year's January.
    return timegm(&fields);
}

void setNowSource(NowSource source) {
    nowSource.store(source);
}

}  // namespace kerrova
