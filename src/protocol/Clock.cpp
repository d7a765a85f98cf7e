/*
 * Gives the time from a replaceable source, or from std::time when none is set.
 */
#include "protocol/Clock.h"

#include <atomic>

namespace kerrova {

namespace {
std::atomic<NowSource> nowSource{nullptr};
}  // namespace

std::time_t currentTime() {
    // Loaded once, so that a source reset by another thread after the check cannot become a null
    // call.
    NowSource source = nowSource.load();
    return source != nullptr ? source() : std::time(nullptr);
}

void setNowSource(NowSource source) {
    nowSource.store(source);
}

}  // namespace kerrova
