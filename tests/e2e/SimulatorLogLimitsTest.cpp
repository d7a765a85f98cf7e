// The simulator's log capacity, its stalls and its replacements, which the alarm
// watch's models act out: they must do what a probe does, or the models judge
// against a wrong truth.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include "ProbeSimulator.h"
#include "SimLog.h"
#include "UdpProbeServer.h"
#include "base/ByteOrder.h"
#include "base/UniqueFd.h"
#include "protocol/LogRecord.h"
#include "protocol/Opcodes.h"

using namespace kerrova;

namespace {

constexpr uint32_t kMarch15 = 416673005;  // 2013-03-15 14:30:05 UTC in probe seconds

sim::SimOptions logOf(sim::SimModel model, int records) {
    sim::SimOptions options;
    options.initial.model = model;
    for (int i = 0; i < records; ++i)
        options.initial.log.push_back(
            {kMarch15 + 60 * static_cast<uint32_t>(i), 20, static_cast<uint16_t>(100 + i), 75});
    return options;
}

// Asks the simulator directly, each request a new one.
struct Asker {
    explicit Asker(sim::ProbeSimulator& s) : simulator(s) {}
    Frame ask(uint8_t op) {
        Frame request{}, out[2];
        request[kOpcodeByte] = op;
        request[kSequenceByte] = ++sequence;
        EXPECT_EQ(simulator.respond(request, out), 1);
        return out[0];
    }
    // The value of the next record (the values number the records), -1 at the end.
    int next(sim::SimModel model) {
        if (model == sim::SimModel::Net) {
            const LogRecord r = decodeLogRecord(ask(opcode::ReadLogRecord));
            return r.timeStamp == kEndOfLog ? -1 : r.value;
        }
        const Frame answer = ask(opcode::ReadFlashEntry);
        if (getU32(&answer[flash::kTimeStamp]) == kEndOfLog) return -1;
        return getU16(&answer[flash::kValue]);
    }
    sim::ProbeSimulator& simulator;
    uint8_t sequence = 0;
};

struct WrapCase {
    const char* name;
    sim::SimModel model;
    int records;            // 100, 101, ... in the log
    int capacity;           // set before the reads
    int readFirst;          // records read before the new ones are added
    int added;              // records added (values 900, 901, ...)
    std::vector<int> then;  // what the reader takes next, to the end of the log
};

void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

class LogCapacity : public testing::TestWithParam<WrapCase> {};

// A full log drops its oldest records; a reader goes on at the record it stood at,
// or at the new oldest one when its record was dropped.
TEST_P(LogCapacity, AFullLogDropsItsOldestAndTheReaderGoesOnAtItsRecord) {
    const WrapCase& c = GetParam();
    sim::ProbeSimulator simulator(logOf(c.model, c.records));
    simulator.setLogCapacity(static_cast<size_t>(c.capacity));
    Asker asker(simulator);
    asker.ask(c.model == sim::SimModel::Net ? opcode::RewindLog : opcode::StartLogRead);
    for (int i = 0; i < c.readFirst; ++i) ASSERT_NE(asker.next(c.model), -1);
    for (int i = 0; i < c.added; ++i)
        simulator.withState([&](sim::ProbeState& s) {
            sim::addRecord(s, {kMarch15 + 100000 + static_cast<uint32_t>(i), 20,
                               static_cast<uint16_t>(900 + i), 75});
        });
    std::vector<int> read;
    for (int value; (value = asker.next(c.model)) != -1;) read.push_back(value);
    EXPECT_EQ(read, c.then);
    EXPECT_LE(simulator.withState([](sim::ProbeState& s) { return s.log.size(); }),
              static_cast<size_t>(c.capacity));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogCapacity,
    testing::Values(
        WrapCase{"MidLog", sim::SimModel::Net, 5, 5, 3, 2, {103, 104, 900, 901}},
        WrapCase{"AtTheOldest", sim::SimModel::Net, 5, 5, 0, 2, {102, 103, 104, 900, 901}},
        WrapCase{"AtADroppedRecord", sim::SimModel::Net, 5, 5, 1, 3, {103, 104, 900, 901, 902}},
        WrapCase{"AtTheEnd", sim::SimModel::Net, 5, 5, 5, 2, {900, 901}},
        WrapCase{"WholeLogGoesRound", sim::SimModel::Net, 3, 3, 2, 4, {901, 902, 903}},
        WrapCase{"SetBelowTheLog", sim::SimModel::Net, 6, 3, 0, 0, {103, 104, 105}},
        WrapCase{"OriginalMidLog", sim::SimModel::Original, 5, 5, 3, 2, {103, 104, 900, 901}},
        WrapCase{"OriginalAtADroppedRecord",
                 sim::SimModel::Original,
                 5,
                 5,
                 1,
                 3,
                 {103, 104, 900, 901, 902}}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(LogCapacity, DefaultIsWhatTheRecordCountHolds) {
    sim::ProbeSimulator simulator(logOf(sim::SimModel::Net, 0));
    EXPECT_EQ(simulator.withState([](sim::ProbeState& s) { return s.logCapacity; }), 65535u);
}

// A UDP client of the simulator's server: frames in, frames out, in order.
struct RawClient {
    explicit RawClient(uint16_t port) : socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    void send(uint8_t op, uint8_t sequence) {
        Frame request{};
        request[kOpcodeByte] = op;
        request[kSequenceByte] = sequence;
        ASSERT_EQ(::send(socket.get(), request.data(), kFrameSize, 0), kFrameSize);
    }
    // The next answer; false when none comes within a bound that only keeps a broken
    // run from hanging.
    bool receive(Frame& answer) {
        pollfd fd{socket.get(), POLLIN, 0};
        if (::poll(&fd, 1, 30000) != 1) return false;
        return ::recv(socket.get(), answer.data(), kFrameSize, 0) == kFrameSize;
    }
    UniqueFd socket;
};

// The requests of a stall wait, then are carried out in the order they came; the
// resend of one is answered again, without taking the next record.
TEST(Stall, RequestsWaitAndAreAnsweredInTheirOrderAfterIt) {
    sim::ProbeSimulator simulator(logOf(sim::SimModel::Net, 4));
    sim::UdpProbeServer server(simulator);
    ASSERT_TRUE(server.start(0));
    RawClient client(server.port());
    client.send(opcode::RewindLog, 1);
    Frame answer{};
    ASSERT_TRUE(client.receive(answer));
    EXPECT_EQ(answer[kSequenceByte], 1);

    server.stall(400);
    const long before = simulator.requestCount();
    client.send(opcode::ReadLogRecord, 2);
    client.send(opcode::ReadLogRecord, 2);  // the program's resend
    client.send(opcode::ReadLogRecord, 3);
    client.send(opcode::ReadLogRecord, 4);
    const std::vector<std::pair<int, int>> expected = {{2, 100}, {2, 100}, {3, 101}, {4, 102}};
    for (const auto& [sequence, value] : expected) {
        ASSERT_TRUE(client.receive(answer));
        // Nothing of it was carried out before the stall was over.
        EXPECT_EQ(simulator.stallRemainingMs(), 0);
        EXPECT_EQ(answer[kSequenceByte], sequence);
        EXPECT_EQ(decodeLogRecord(answer).value, value);
    }
    EXPECT_EQ(simulator.requestCount(), before + 4);
}

TEST(Replace, WithASharedTailOrAnEmptyLog) {
    sim::ProbeSimulator simulator(logOf(sim::SimModel::Net, 6));
    Asker asker(simulator);
    simulator.replace(777, 3, 2);
    EXPECT_EQ(simulator.withState([](sim::ProbeState& s) { return s.serialNumber; }), 777);
    std::vector<sim::SimLogEntry> log =
        simulator.withState([](sim::ProbeState& s) { return s.log; });
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3].value, 104);
    EXPECT_EQ(log[4].value, 105);
    // The new probe's own records come before the ones it shares, in time too.
    for (size_t i = 1; i < log.size(); ++i) EXPECT_LT(log[i - 1].timeStamp, log[i].timeStamp);
    asker.ask(opcode::RewindLog);
    int records = 0;
    while (asker.next(sim::SimModel::Net) != -1) ++records;
    EXPECT_EQ(records, 5);

    simulator.replace(778, 0);
    asker.ask(opcode::RewindLog);
    EXPECT_EQ(asker.next(sim::SimModel::Net), -1);
}

TEST(ControlChannel, StallCapacityAndReplaceLines) {
    sim::ProbeSimulator simulator(logOf(sim::SimModel::Net, 6));
    std::string error;
    EXPECT_TRUE(simulator.control("capacity 4", error)) << error;
    EXPECT_EQ(simulator.withState([](sim::ProbeState& s) { return s.log.size(); }), 4u);
    EXPECT_TRUE(simulator.control("replace 55 2 1", error)) << error;
    EXPECT_EQ(simulator.withState([](sim::ProbeState& s) { return s.log.back().value; }), 105);
    EXPECT_TRUE(simulator.control("stall 60000", error)) << error;
    EXPECT_GT(simulator.stallRemainingMs(), 1000);
    for (const char* bad : {"stall", "stall -1", "capacity 0", "capacity x", "replace 5 2 -1"})
        EXPECT_FALSE(simulator.control(bad, error)) << bad;
}

}  // namespace
