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
    // The answer at resentAt, if any, comes on the resend of its read.
    void readAll(const std::vector<Frame>& log, size_t resentAt = SIZE_MAX) {
        place.rewound(stream);
        for (size_t i = 0; i < log.size(); ++i) {
            if (i == resentAt) place.resent();
            place.handedOut(probe, stream, log[i]);
        }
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

// A read from the start on a lossy link has some answer come on its resend. A power
// cycle logged after it, among what is new, may have made the probe forget that read
// and read on past a record: the read begins again, and holds on the next attempt,
// which comes after that power cycle. The power-ons of the old log cannot: on a lossy
// link with a long log, a read that began again for them would never end.
struct PowerCycleCase {
    const char* name;
    bool inTheOldLog;  // else among the records logged since the place was known
    bool cutOnce;
};

class ResentReadFromTheStart : public ::testing::TestWithParam<PowerCycleCase> {};

TEST_P(ResentReadFromTheStart, BeginsAgainOnlyForAPowerCycleAfterTheResend) {
    const PowerCycleCase& c = GetParam();
    Feeder f(LogStream::Records);
    std::vector<Frame> log;
    for (uint32_t i = 0; i < 40; ++i)
        log.push_back(netRecord(1000 + i, c.inTheOldLog && i == 30 ? event::PowerOn : kVoltageHigh, 120));
    f.readAll(log);
    ASSERT_TRUE(f.place.take().records.empty());

    // The full log drops its oldest record for each one added, so the place is found
    // one record earlier, at the read's end.
    std::vector<Frame> added = {netRecord(2000, kVoltageHigh, 130),
                                netRecord(2001, c.inTheOldLog ? kVoltageHigh : event::PowerOn, 0),
                                netRecord(2002, kVoltageHigh, 131)};
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(added.size()));
    log.insert(log.end(), added.begin(), added.end());
    f.place.positionLost();
    for (int attempt = 0; attempt < 3 && f.place.needsRewind(); ++attempt) {
        f.readAll(log, 5);
        if (attempt == 0) {
            EXPECT_EQ(f.place.needsRewind(), c.cutOnce) << "after the first attempt";
            if (c.cutOnce) {
                EXPECT_TRUE(f.place.take().records.empty()) << "nothing taken from it";
            }
        }
    }
    ASSERT_FALSE(f.place.needsRewind()) << "the read never ends";
    const LogPlace::Taking taking = f.place.take();
    ASSERT_EQ(taking.records.size(), added.size());
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(taking.records[i].answer, added[i]);
}

INSTANTIATE_TEST_SUITE_P(
    , ResentReadFromTheStart,
    ::testing::Values(PowerCycleCase{"PowerOnInTheOldLog", true, false},
                      PowerCycleCase{"PowerOnAmongTheNewRecords", false, true}),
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
