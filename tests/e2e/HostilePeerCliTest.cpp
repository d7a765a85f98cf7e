#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "protocol/Opcodes.h"
#include "support/ScriptedPeer.h"
#include "support/SimulatorFixture.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

sim::SimOptions probeWithLog() {
    sim::SimOptions options;
    options.initial.firmwareVersion = "3.10";
    options.initial.log = {{416673005, 80, 0, 75}, {416673065, 17, 132, 75}};
    return options;
}

// Within a minute, so that a broken run still ends.
bool waitFor(const std::string& path, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (readFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A stray datagram to follow's link (200 bytes from the probe's address, a frame
// from another of its ports): follow goes on with the next poll.
TEST(HostilePeerCli, FollowGoesOnAfterStrayDatagrams) {
    SimulatorFixture f(probeWithLog());
    ScriptedPeer peer(relayTo(f.server.port()));
    TempDir dir;
    const std::string out = dir.file("out"), err = dir.file("err");
    ChildProcess follow({"/bin/sh", "-c",
                         "exec " + builtProgram("kerrova-cli") + " follow 127.0.0.1:" +
                             std::to_string(peer.port()) + " >" + out + " 2>" + err});
    ASSERT_TRUE(waitFor(out, "VOLTAGE HIGH ALARM"));
    peer.sendUnasked(Bytes(200, 0x41));
    peer.sendUnasked(frameBytes(opcode::GetReadings, 1), true);
    f.simulator.withState([](sim::ProbeState& s) { s.log.push_back({416673125, 18, 104, 75}); });
    EXPECT_TRUE(waitFor(out, "VOLTAGE LOW ALARM 104Vac"));
    EXPECT_EQ(readFile(err), "");
    EXPECT_EQ(follow.stop(SIGTERM), 0);
}

// A probe that answers every request with random bytes under the right opcode and
// sequence number: its log never ends, so the read fails once it has read more
// than any probe can hold, instead of running and growing for ever.
TEST(HostilePeerCli, LogOfAProbeThatNeverEndsItFails) {
    std::mt19937 random(11);
    ScriptedPeer peer([&](const Bytes& request) -> std::vector<Reply> {
        Bytes answer(66);
        for (uint8_t& b : answer) b = static_cast<uint8_t>(random());
        answer[0] = request[0];
        answer[1] = request[1];
        answer[2] = 0x10;  // a time stamp, never the end of log
        return {{answer}};
    });
    // The limit only turns a read that would never end into a failed test.
    auto r = runCommand("timeout 300 " + builtProgram("kerrova-cli") +
                        " log 127.0.0.1:" + std::to_string(peer.port()) + " >/dev/null");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Connect failed.\n");
}

}  // namespace
