#include <gtest/gtest.h>

#include <cstdlib>

#include "support/AlarmModel.h"

using namespace kerrova;

namespace {

// A random schedule against three simulated probes, judged by their journals. The
// seed is fixed so that a run repeats; KERROVA_ALARM_SEED tries another one.
TEST(AlarmModel, EveryLoggedEventIsAnnouncedOnceAndInTime) {
    model::ModelOptions options;
    options.seed = 20261214;
    if (const char* seed = std::getenv("KERROVA_ALARM_SEED"))
        options.seed = static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
    options.seconds = 55;
    const model::Verdict verdict = model::runAlarmModel(options);
    std::string notes;
    for (const std::string& note : verdict.notes) notes += "\n  " + note;
    EXPECT_TRUE(verdict.clean()) << "seed " << options.seed << ": " << verdict.line() << notes;
    EXPECT_GT(verdict.expected, 50) << verdict.line();
}

}  // namespace
