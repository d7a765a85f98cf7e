// A log read whose answer never came is sent again, as it was, before any other request.
#include <gtest/gtest.h>

#include "protocol/Opcodes.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

sim::SimOptions withLog() {
    sim::SimOptions options = SimulatorFixture::recorded();
    for (uint32_t i = 0; i < 5; ++i) options.initial.log.push_back({1000 + i, 20, 130, 75});
    return options;
}

TEST(CutRead, IsSentAgainWithItsSequenceNumberAndItsRecordIsNotSkipped) {
    SimulatorFixture fixture(withLog());
    ProbeProtocol& probe = *fixture.protocol;
    probe.timeoutMs = 50;
    LogRecord record;
    ASSERT_EQ(probe.ReadLogRecord(record), 0);
    ASSERT_EQ(record.timeStamp, 1000u);

    // The next read is carried out by the probe, but no answer comes back.
    sim::Faults faults;
    faults.loseFirst = ProbeProtocol::kDefaultRetries;
    fixture.simulator.setFaults(faults);
    ASSERT_EQ(probe.ReadLogRecord(record), 1);
    EXPECT_TRUE(probe.readCut());
    const std::vector<Frame> cut = fixture.receivedSettled(1);
    ASSERT_FALSE(cut.empty());

    // Another command comes first: the cut read goes before it, the same frame.
    int32_t serial = 0;
    ASSERT_EQ(probe.GetSerialNumber(serial), 0);
    const std::vector<Frame> sent = fixture.receivedSettled(cut.size() + 2);
    ASSERT_GE(sent.size(), cut.size() + 2);
    EXPECT_EQ(sent[cut.size()], cut.front()) << "the same request, sequence number and all";
    EXPECT_EQ(sent.back()[kOpcodeByte], opcode::GetSerialNumber);
    EXPECT_FALSE(probe.readCut());

    // The record it was given is the next read's; nothing is skipped or read twice.
    for (uint32_t expected : {1001u, 1002u, 1003u, 1004u}) {
        ASSERT_EQ(probe.ReadLogRecord(record), 0);
        EXPECT_EQ(record.timeStamp, expected);
    }
    EXPECT_FALSE(probe.takeCutReadLost());
}

TEST(CutRead, ARewindForgetsIt) {
    SimulatorFixture fixture(withLog());
    ProbeProtocol& probe = *fixture.protocol;
    probe.timeoutMs = 50;
    sim::Faults silent;
    silent.silent = true;
    fixture.openThenFault(silent);
    LogRecord record;
    ASSERT_EQ(probe.ReadLogRecord(record), 1);
    EXPECT_TRUE(probe.readCut());
    fixture.simulator.setSilent(false);
    ASSERT_EQ(probe.RewindLog(), 0);
    EXPECT_FALSE(probe.readCut());
    ASSERT_EQ(probe.ReadLogRecord(record), 0);
    EXPECT_EQ(record.timeStamp, 1000u);
}

// A probe that never answers a log read (a boot loader) must not hold every other
// command: the command goes once the resend is given up, and the loss is told.
TEST(CutRead, AProbeThatNeverAnswersItDoesNotHoldOtherCommands) {
    SimulatorFixture fixture(withLog());
    ProbeProtocol& probe = *fixture.protocol;
    probe.timeoutMs = 50;
    sim::Faults faults;
    faults.lose = {opcode::ReadLogRecord};
    fixture.openThenFault(faults);
    LogRecord record;
    ASSERT_EQ(probe.ReadLogRecord(record), 1);
    int32_t serial = 0;
    EXPECT_EQ(probe.GetSerialNumber(serial), 0);
    EXPECT_EQ(serial, 12345);
    EXPECT_FALSE(probe.readCut());
    EXPECT_TRUE(probe.takeCutReadLost());
    EXPECT_FALSE(probe.takeCutReadLost()) << "told once";
}

}  // namespace
