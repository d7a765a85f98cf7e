// Clear log, current values and max/min.
#include <gtest/gtest.h>

#include "SimLog.h"
#include "base/Clock.h"
#include "operations/CurrentValues.h"
#include "operations/LogClearing.h"
#include "operations/MaxMinValues.h"
#include "operations/OperationsFixture.h"
#include "operations/PendingViewRequest.h"
#include "protocol/EventTexts.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The suspend has to follow the clear: the probe then holds an emptied log and records nothing
// more until it is powered on again.
TEST(ClearLog, HoldSendsClearThenSuspend) {
    OperationsFixture f;
    ClearLogResult r = clearLog(*f.device, ClearMode::HoldUntilPowerOn);
    EXPECT_EQ(f.series(), (std::vector<int>{3, 204}));
    EXPECT_EQ(r.viewRequest, request::LogClearedPowerDown);
    EXPECT_STREQ(r.notice, "Probe log has been cleared. The probe may now be powered off.");
    EXPECT_STREQ(r.statusText, "Probe is ready to be powered down.");
    EXPECT_FALSE(r.rereadLog);
    EXPECT_TRUE(r.failed.empty());
    f.state([](sim::ProbeState& s) {
        EXPECT_TRUE(s.loggingSuspended);
        // An assertion and not an expectation, because the next line reads the first record and
        // must not run on an empty log. The one record left is the note of the clearing itself.
        ASSERT_EQ(s.log.size(), 1u);
        EXPECT_EQ(s.log[0].eventCode, event::LogCleared);
    });
}

// Without the suspend the probe goes on logging, so the caller is told to read the log again.
TEST(ClearLog, NowSendsClearAloneAndAsksForTheLogAgain) {
    OperationsFixture f;
    ClearLogResult r = clearLog(*f.device, ClearMode::RestartNow);
    EXPECT_EQ(f.series(), (std::vector<int>{3}));
    EXPECT_EQ(r.viewRequest, request::LogClearedRestart);
    EXPECT_STREQ(r.notice, "Reinitializing probe. This may take a few seconds...");
    EXPECT_STREQ(r.statusText, r.notice);
    EXPECT_TRUE(r.rereadLog);
    f.state([](sim::ProbeState& s) { EXPECT_FALSE(s.loggingSuspended); });
}

TEST(ClearLog, AFailedClearIsReported) {
    OperationsFixture f;
    // The clear is sent but never answered, so it counts as failed under its opcode.
    f.lose({3});
    ClearLogResult r = clearLog(*f.device, ClearMode::HoldUntilPowerOn);
    EXPECT_EQ(r.failed, (std::vector<uint8_t>{3}));
    // The notice and request are the same: the view's polls show the real state.
    EXPECT_EQ(r.viewRequest, request::LogClearedPowerDown);
}

// Voltage and frequency are in tenths, so 1203 is 120.3 V and 600 is 60.0 Hz; the temperatures are
// whole degrees.
sim::ProbeState readingsState(int64_t volts, int64_t hertz, int64_t temperature, int64_t external) {
    sim::ProbeState s = OperationsFixture::steadyState(ProbeModel::Net);
    s.readingVoltage = volts;
    s.readingFrequency = hertz;
    s.readingTemperature = temperature;
    s.readingExternal = external;
    return s;
}

TEST(CurrentValues, TextsAndSeriesOfBothModels) {
    struct Case {
        ProbeModel model;
        sim::ProbeState state;
        std::set<uint8_t> lost;
        std::vector<std::string> texts;
        bool allRead;
        // Opcode 12 stands three times because each reading is a request with its own sequence
        // number. Resends of an unanswered request keep their number and are counted once.
        std::vector<int> series;
    };
    // An external reading of 65535 means that no sensor is connected and shows N/C, which still
    // counts as read. A lost answer shows -1 instead and clears allRead. The Original model is not
    // asked for 77 at all, shows N/C, and counts as fully read.
    const Case cases[] = {
        {ProbeModel::Net,
         readingsState(1203, 600, -5, 72),
         {},
         {"120.3", "60.0", "-5", "72"},
         true,
         {12, 12, 12, 77}},
        {ProbeModel::Net,
         readingsState(1203, 600, 75, 65535),
         {},
         {"120.3", "60.0", "75", "N/C"},
         true,
         {12, 12, 12, 77}},
        {ProbeModel::Net,
         readingsState(1203, 600, 75, 72),
         {77},
         {"120.3", "60.0", "75", "-1"},
         false,
         {12, 12, 12, 77}},
        {ProbeModel::Net,
         readingsState(1203, 600, 75, 72),
         {12},
         {"-0.1", "-0.1", "-1", "72"},
         false,
         {12, 12, 12, 77}},
        {ProbeModel::Original,
         readingsState(1150, 599, 70, 72),
         {},
         {"115.0", "59.9", "70", "N/C"},
         true,
         {12, 12, 12}},
    };
    for (const Case& c : cases) {
        OperationsFixture f(c.model, c.state);
        // With an empty set this only restarts the record; otherwise it also shortens the timeout,
        // so lost answers are given up quickly.
        f.lose(c.lost);
        CurrentValues v = readCurrentValues(*f.device);
        EXPECT_EQ((std::vector<std::string>{v.volts, v.frequency, v.temperature, v.external}),
                  c.texts);
        EXPECT_EQ(v.allRead(), c.allRead);
        EXPECT_EQ(f.series(), c.series);
    }
}

sim::ProbeState extremesState() {
    sim::ProbeState s = OperationsFixture::steadyState(ProbeModel::Net);
    // The probe counts seconds from its own epoch, so the calendar time is shifted before it is
    // stored in 32 bits.
    const uint32_t at = static_cast<uint32_t>(utcTime(2014, 3, 14, 14, 5, 9) - kProbeEpoch);
    s.extremesValid = true;
    s.voltageMax = {at, 131};
    // A minute later than the others: 02:06:09 in the expected text shows that each extreme
    // carries its own time.
    s.voltageMin = {at + 60, 104};
    s.frequencyMax = {at, 612};
    s.frequencyMin = {at, 588};
    // Expected back as 65531, the unsigned reading of these 16 bits.
    s.temperatureMax = {at, 0xFFFB};
    s.temperatureMin = {at, 33};
    return s;
}

TEST(MaxMin, SixReadsWithTheirTimes) {
    OperationsFixture f(ProbeModel::Net, extremesState());
    MaxMinValues v = readMaxMin(*f.device);
    EXPECT_TRUE(v.allRead());
    // Maximum before minimum, for voltage, frequency and temperature in turn, the same order as
    // opcodes 30 to 35. Frequencies are again tenths: 612 becomes 61.2.
    const std::array<std::string, 6> expected = {
        "131 at 03/14/2014 02:05:09 PM",   "104 at 03/14/2014 02:06:09 PM",
        "61.2 at 03/14/2014 02:05:09 PM",  "58.8 at 03/14/2014 02:05:09 PM",
        "65531 at 03/14/2014 02:05:09 PM", "33 at 03/14/2014 02:05:09 PM"};
    EXPECT_EQ(v.texts, expected);
    EXPECT_EQ(f.series(), (std::vector<int>{30, 31, 32, 33, 34, 35}));
    EXPECT_EQ(resetMaxMin(*f.device), 0);
    // The record was not restarted, so the reset appears as 36 behind the six reads.
    EXPECT_EQ(f.series(), (std::vector<int>{30, 31, 32, 33, 34, 35, 36}));
}

TEST(MaxMin, AFailedReadLeavesItsFieldEmpty) {
    OperationsFixture f(ProbeModel::Net, extremesState());
    // Opcode 31 is the second read, so it belongs to index 1.
    f.lose({31});
    MaxMinValues v = readMaxMin(*f.device);
    EXPECT_FALSE(v.allRead());
    // A failed extreme leaves an empty text, unlike the current values, which show a failure
    // number.
    EXPECT_EQ(v.texts[1], "");
    EXPECT_FALSE(v.read[1]);
    EXPECT_EQ(v.texts[0], "131 at 03/14/2014 02:05:09 PM");
    // The last field is filled, so the reads after the failed one were still made.
    EXPECT_EQ(v.texts[5], "33 at 03/14/2014 02:05:09 PM");
}

}  // namespace
