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

// A log that wraps under the watch: a full log drops its oldest record for each one
// added, so its first record changes all the time; the watch stays exact across it,
// also when the probe restarts after the wrap (read position kept or reset).
struct WrapCase {
    const char* name;
    int capacity;
    int records;      // in the log at the first contact
    int before;       // added (and polled) before the restart
    int restart;      // 0 none, 1 read position kept, 2 reset
    int after;        // added after it
    int spread = 3;   // probe seconds between two records (0: all in one second)
    int setBack = 0;  // the clock set back this many seconds half way through `before`
};

void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

class AlarmWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(AlarmWrap, EveryRecordIsAnnouncedOnceAcrossTheWrap) {
    const WrapCase& c = GetParam();
    model::JournaledProbe probe(2001, static_cast<size_t>(c.records), 5);
    probe.simulator.setLogCapacity(static_cast<size_t>(c.capacity));
    AlarmWatch watch;
    std::vector<ProbeDevice*> devices{probe.device.get()};
    std::vector<model::Told> told;
    auto poll = [&] {
        for (const AlarmEvent& e : watch.poll(devices))
            if (e.kind == AlarmEvent::Kind::Logged) told.push_back({model::keyOf(e), 0});
    };
    for (int i = 0; i < 40 && !(watch.positioned(devices[0]) && !watch.looks(devices)[0].settling);
         ++i)
        poll();
    ASSERT_TRUE(watch.positioned(devices[0]));
    {
        std::lock_guard lock(probe.mutex);
        probe.grey = false;
    }
    uint16_t value = 500;
    // A record every few seconds of the probe's clock, as a probe logs them.
    auto log = [&](uint16_t code) {
        std::string error;
        probe.simulator.control("clock " + std::to_string(c.spread), error);
        probe.log(code, value++);
    };
    // In bursts of a few records, each poll reading them; then the restart.
    for (int i = 0; i < c.before; i += 5) {
        if (c.setBack != 0 && i == c.before / 2) {
            std::string error;
            probe.simulator.control("clock -" + std::to_string(c.setBack), error);
        }
        for (int k = 0; k < 5 && i + k < c.before; ++k) log(17);
        poll();
    }
    if (c.restart != 0) probe.simulator.restart(c.restart == 1);
    for (int i = 0; i < c.after; i += 5) {
        for (int k = 0; k < 5 && i + k < c.after; ++k) log(18);
        poll();
    }
    for (int i = 0; i < 40 && (i < 3 || watch.looks(devices)[0].settling); ++i) poll();
    model::Verdict verdict;
    model::judge(probe.journal(), told, {}, -1, verdict);
    std::string notes;
    for (const std::string& note : verdict.notes) notes += "\n  " + note;
    EXPECT_TRUE(verdict.clean()) << verdict.line() << notes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmWrap,
    testing::Values(WrapCase{"FullAtContact", 40, 40, 60, 0, 0},
                    WrapCase{"FillsWhileWatched", 40, 10, 80, 0, 0},
                    WrapCase{"RestartKeepsItsPlaceAfterTheWrap", 40, 40, 60, 1, 20},
                    WrapCase{"RestartReadsFromTheStartAfterTheWrap", 40, 40, 60, 2, 20},
                    WrapCase{"RestartResetThenTheLogGoesRound", 30, 30, 0, 2, 45},
                    WrapCase{"RestartResetAfterAWrapOfOneSecond", 40, 40, 60, 2, 20, 0},
                    WrapCase{"RestartResetAfterAClockSetBackAndAWrap", 40, 40, 60, 2, 20, 3, 7200},
                    WrapCase{"RestartKeptAfterAClockSetBackAndAWrap", 40, 40, 60, 1, 20, 3, 7200}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

}  // namespace
