// What a read from the log's start holds of each answer, fed to the place-keeper
// the way the exchange tells it, without a probe: the answers must come out as they
// went in, and the read must hold far less than the answers' whole frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/ByteOrder.h"
#include "devices/LogPlace.h"
#include "protocol/EventTexts.h"
#include "protocol/LogRecord.h"
#include "protocol/ProbeProtocol.h"
#include "support/AlarmModel.h"

using namespace kerrova;

namespace {

constexpr uint16_t kVoltageHigh = 17;

Frame netRecord(uint32_t stamp, uint16_t code, uint16_t value) {
    LogRecord record;
    record.timeStamp = stamp;
    record.eventCode = code;
    record.value = value;
    record.temperature = 75;
    Frame answer{};
    answer[kOpcodeByte] = 62;
    encodeLogRecord(record, answer);
    return answer;
}

Frame flashEntry(uint32_t stamp, uint8_t code, uint16_t value, uint8_t temperature) {
    Frame answer{};
    answer[kOpcodeByte] = flash::kEntryAnswer;
    uint8_t* p = answer.data();
    putU32(p + flash::kTimeStamp, stamp);
    p[flash::kEventCode] = code;
    putU16(p + flash::kValue, value);
    p[flash::kTemperature] = temperature;
    return answer;
}

Frame endOfLog(LogStream stream) {
    return stream == LogStream::Records ? netRecord(kEndOfLog, 0, 0)
                                        : flashEntry(kEndOfLog, 0, 0, 0);
}

struct Feeder {
    explicit Feeder(LogStream s) : stream(s) {
        place.keep(stream);
        place.identify(4711, stream);
    }
    void readAll(const std::vector<Frame>& log) {
        place.rewound(stream);
        for (const Frame& answer : log) place.handedOut(probe, stream, answer);
        place.handedOut(probe, stream, endOfLog(stream));
    }

    LogStream stream;
    LogPlace place;
    // Never asked: the clock is asked only at the end of a first contact that read it.
    ProbeProtocol probe{nullptr};
};

struct AnswerCase {
    const char* name;
    LogStream stream;
};

class ReadFromTheStart : public ::testing::TestWithParam<AnswerCase> {};

// A full log drops its oldest record for each one it adds, so the place is found one
// record earlier than it was, and what follows it comes out of the read's own store.
TEST_P(ReadFromTheStart, AnnouncesEachAnswerByteForByte) {
    Feeder f(GetParam().stream);
    const bool net = f.stream == LogStream::Records;
    auto entry = [&](uint32_t stamp, uint16_t value) {
        return net ? netRecord(stamp, kVoltageHigh, value)
                   : flashEntry(stamp, kVoltageHigh, value, 75);
    };
    std::vector<Frame> log;
    for (uint32_t i = 0; i < 40; ++i) log.push_back(entry(1000 + i, 120));
    f.readAll(log);  // a first contact without the clock: all of it is old
    ASSERT_TRUE(f.place.take().records.empty());

    std::vector<Frame> added;
    Frame zeros = entry(2000, 0);  // a value of 0 and nothing after the stamp but the code
    zeros[3] = 0;
    added.push_back(zeros);
    Frame full = entry(2001, 0x0100);  // zeros inside, the last byte set
    full[40] = 0xA5;
    full[kFrameSize - 1] = 0x5A;
    added.push_back(full);
    Frame incomplete = net ? entry(2002, 130) : flashEntry(2002, kVoltageHigh, 130, flash::kIncomplete);
    incomplete[30] = 0x11;
    added.push_back(incomplete);
    added.push_back(entry(2003, 140));

    log.erase(log.begin());
    log.insert(log.end(), added.begin(), added.end());
    f.place.positionLost();
    ASSERT_TRUE(f.place.needsRewind());
    f.readAll(log);

    std::vector<Frame> expected = added;
    if (!net) expected.erase(expected.begin() + 2);  // an incomplete entry only counts
    const LogPlace::Taking taking = f.place.take();
    ASSERT_EQ(taking.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(taking.records[i].answer, expected[i]) << "answer " << i;
        EXPECT_EQ(taking.records[i].serial, 4711);
    }
}

INSTANTIATE_TEST_SUITE_P(, ReadFromTheStart,
                         ::testing::Values(AnswerCase{"NetRecords", LogStream::Records},
                                           AnswerCase{"OriginalEntries", LogStream::Entries}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read under way holds every record it has brought: a long log is read a few
// dozen bytes a record, room for growing included, not the 66-byte frame of each.
TEST(ReadFromTheStartMemory, HoldsAFewDozenBytesARecord) {
    Feeder f(LogStream::Records);
    constexpr size_t kRecords = 5000;
    f.place.rewound(f.stream);
    for (uint32_t i = 0; i < kRecords; ++i)
        f.place.handedOut(f.probe, f.stream, netRecord(1000 + i, kVoltageHigh, 120));
    const LogPlace::Memory during = f.place.memory();
    EXPECT_GT(during.scan, kRecords * 12);
    EXPECT_LT(during.scan, kRecords * 40);  // a first contact: when each came, too
    f.place.handedOut(f.probe, f.stream, endOfLog(f.stream));
    EXPECT_EQ(f.place.memory().scan, 0u);
}

// A first contact takes as new only what was stamped no later than the probe's clock
// read when the probe handed it out: an old record stamped ahead of the clock stays
// old, however far the clock has gone when the read ends.
TEST(FirstContactRead, AnOldRecordStampedAheadOfTheClockStaysOldWhenTheClockCatchesUp) {
    model::JournaledProbe sim(4711, 0, 7);
    ProbeProtocol& probe = sim.device->protocol;
    LogPlace place;
    place.keep(LogStream::Records);
    place.identify(4711, LogStream::Records);
    place.takeContactClock(probe);
    uint32_t contact = 0;  // the second the clock has just turned to
    ASSERT_EQ(probe.GetClock(contact), 0);

    place.rewound(LogStream::Records);
    for (uint32_t i = 0; i < 20; ++i)
        place.handedOut(probe, LogStream::Records, netRecord(contact - 100 + i, kVoltageHigh, 120));
    // Handed out at once, stamped three seconds ahead of the clock.
    place.handedOut(probe, LogStream::Records, netRecord(contact + 3, kVoltageHigh, 121));
    std::this_thread::sleep_for(std::chrono::milliseconds(5200));
    // Handed out five seconds on: logged a second ago, as far as its stamp tells.
    place.handedOut(probe, LogStream::Records, netRecord(contact + 4, kVoltageHigh, 122));
    place.handedOut(probe, LogStream::Records, endOfLog(LogStream::Records));

    const LogPlace::Taking taking = place.take();
    ASSERT_EQ(taking.records.size(), 1u);
    EXPECT_EQ(taking.records[0].record.value, 122);
    EXPECT_TRUE(place.look().contacted);
}

}  // namespace
