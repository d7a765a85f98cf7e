#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "base/ByteOrder.h"
#include "link/UDPCommController.h"
#include "protocol/LogRecord.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// A probe that answers every request with random bytes under the request's opcode
// and sequence number, so that a log read never meets its end; after `endAfter`
// log entries (0: never) it gives one end of log.
struct GarbagePeer {
    explicit GarbagePeer(int endAfter = 0)
        : peer([this, endAfter](const Bytes& request) -> std::vector<Reply> {
              Bytes answer(66);
              for (uint8_t& b : answer) b = static_cast<uint8_t>(random());
              answer[0] = request[0];
              answer[1] = request[1];
              // A time stamp that is never the end of log, unless one is due.
              answer[2] = 0x10;
              const bool entry =
                  request[0] == opcode::ReadLogRecord || request[0] == opcode::ReadFlashEntry;
              if (entry && endAfter > 0 && ++entries % (endAfter + 1) == 0)
                  putU32(answer.data() + 2, kEndOfLog);
              return {{answer}};
          }),
          link(kLoopback, peer.port()),
          protocol(&link) {}
    std::mt19937 random{7};
    std::atomic<int> entries{0};
    ScriptedPeer peer;
    UDPCommController link;
    ProbeProtocol protocol;
};

// Reads entries until one fails or an end of log; the count read. Stops at `guard`
// so that an unbounded read fails the test instead of hanging it.
int readUntilFailure(ProbeProtocol& protocol, uint8_t op, int guard, bool& ended) {
    ended = false;
    for (int count = 0; count < guard; ++count) {
        bool end = false;
        int result = 0;
        if (op == opcode::ReadLogRecord) {
            LogRecord record;
            result = protocol.ReadLogRecord(record);
            end = record.timeStamp == kEndOfLog;
        } else {
            Frame answer{};
            result = protocol.ReadFlashEntry(answer);
            end = getU32(answer.data() + 2) == kEndOfLog;
        }
        if (result != 0) return count;
        if (end) {
            ended = true;
            return count;
        }
    }
    return guard;
}

TEST(LogBound, AReadThatNeverEndsFailsAfterTheLargestLog) {
    for (uint8_t op : {opcode::ReadLogRecord, opcode::ReadFlashEntry}) {
        GarbagePeer g;
        g.protocol.maxLogRecords = 40;
        ASSERT_EQ(g.protocol.RewindLog(), 0);
        bool ended = false;
        EXPECT_EQ(readUntilFailure(g.protocol, op, 200, ended), 40) << int(op);
        EXPECT_FALSE(ended);
        // Further reads fail without a frame sent.
        const size_t sent = g.peer.received().size();
        LogRecord record;
        EXPECT_EQ(g.protocol.ReadLogRecord(record), 1);
        EXPECT_EQ(g.peer.received().size(), sent);
        // A new read from the start may go on again.
        int32_t value = 0;
        ASSERT_EQ(g.protocol.StartLogRead(value), 0);
        EXPECT_EQ(readUntilFailure(g.protocol, op, 200, ended), 40) << int(op);
    }
}

TEST(LogBound, EachEndOfLogStartsTheCountAgain) {
    // Reads that follow a log entry by entry: 30 new entries, an end, 30 more...
    GarbagePeer g(30);
    g.protocol.maxLogRecords = 40;
    ASSERT_EQ(g.protocol.RewindLog(), 0);
    for (int round = 0; round < 4; ++round) {
        bool ended = false;
        EXPECT_EQ(readUntilFailure(g.protocol, opcode::ReadLogRecord, 200, ended), 30) << round;
        EXPECT_TRUE(ended) << round;
    }
}

TEST(LogBound, TheBoundLeavesRoomForTheLargestLog) {
    ProbeProtocol protocol(nullptr);
    // StartLogRead counts a probe's log in 16 bits.
    EXPECT_GT(protocol.maxLogRecords, 65535);
    EXPECT_EQ(protocol.maxLogRecords, ProbeProtocol::kMaxLogRecords);
}

}  // namespace
