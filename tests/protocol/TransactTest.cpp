/*
 * Checks how ProbeProtocol exchanges requests and answers with simulated and scripted peers, by
 * result code and by the frames that reached the other end. The results are 0 for an accepted
 * answer, 1 for a failed exchange and -1 for a refusal. Frame counts taken after openThenFault
 * leave out the opening sync frame, while tests that count after letting the first call open the
 * link see it too. A resend keeps its sequence number, so repeated numbers mean resends and new
 * ones mean new requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "protocol/Opcodes.h"
#include "support/ScriptedPeer.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Sequence numbers of the requests the simulator received.
std::vector<int> sequences(const std::vector<Frame>& frames) {
    std::vector<int> result;
    for (const Frame& f : frames) result.push_back(f[kSequenceByte]);
    return result;
}

TEST(Transact, LostAnswersAreRequestedAgainWithTheSameSequenceNumber) {
    SimulatorFixture f;
    sim::Faults faults;
    // Two lost answers cost two resends, so the third request succeeds: 1 + 2 = 3 frames.
    faults.loseFirst = 2;
    f.openThenFault(faults);
    int32_t serial = 0;
    ASSERT_EQ(f.protocol->GetSerialNumber(serial), 0);
    EXPECT_EQ(serial, 12345);
    auto seqs = sequences(f.simulator.received());
    ASSERT_EQ(seqs.size(), 3u);
    EXPECT_EQ(seqs[0], seqs[1]);
    EXPECT_EQ(seqs[1], seqs[2]);
}

TEST(Transact, CrcErrorAnswersAreResentWithoutCountingAWait) {
    SimulatorFixture f;
    sim::Faults faults;
    faults.crcFirst = 3;
    f.openThenFault(faults);
    // One wait is allowed, yet three damaged answers are survived: a bad CRC causes a resend
    // without using up that wait, giving 3 + 1 = 4 requests.
    f.protocol->retries = 1;
    int32_t serial = 0;
    EXPECT_EQ(f.protocol->GetSerialNumber(serial), 0);
    EXPECT_EQ(serial, 12345);
    EXPECT_EQ(f.simulator.received().size(), 4u);
}

TEST(Transact, StrayLateAnswersAreSkipped) {
    SimulatorFixture f;
    sim::Faults faults;
    faults.stray = true;
    f.openThenFault(faults);
    for (int i = 0; i < 5; ++i) {
        int32_t serial = 0;
        ASSERT_EQ(f.protocol->GetSerialNumber(serial), 0);
        EXPECT_EQ(serial, 12345);
    }
    // One request per exchange: no wait ran out because of the strays.
    EXPECT_EQ(f.simulator.received().size(), 5u);
}

TEST(Transact, RefusalEndsTheExchangeWithMinusOne) {
    SimulatorFixture f;
    sim::Faults faults;
    faults.refuse = {opcode::GetFirmwareVersion};
    f.openThenFault(faults);
    char version[50] = "unchanged";
    EXPECT_EQ(f.protocol->GetFirmwareVersion(version, sizeof version), -1);
    EXPECT_STREQ(version, "unchanged");
    EXPECT_EQ(f.simulator.received().size(), 1u);
}

TEST(Transact, SilentProbeOnAnOpenLinkGetsTheRequestRetriesPlusOneTimes) {
    SimulatorFixture f;
    sim::Faults faults;
    faults.silent = true;
    f.openThenFault(faults);
    // Starting from 7 shows that the output is overwritten with -1 even though no answer came.
    int32_t serial = 7;
    EXPECT_EQ(f.protocol->GetSerialNumber(serial), 1);
    EXPECT_EQ(serial, -1);
    auto seqs = sequences(f.receivedSettled(4));
    ASSERT_EQ(seqs.size(), 4u);
    for (int s : seqs) EXPECT_EQ(s, seqs[0]);
    EXPECT_EQ(f.link->state, CommState::Open);  // a failed exchange leaves the link open
}

TEST(Transact, SilentProbeOnAClosedLinkSendsOnlyTheSyncFrameAndClosesAgain) {
    sim::SimOptions options = SimulatorFixture::recorded();
    // Silence is set before the fixture is built, so it already meets the sync frame. That frame
    // is sent once, without retries, and the request proper never follows.
    options.faults.silent = true;
    SimulatorFixture f(options);
    int32_t serial = 0;
    EXPECT_EQ(f.protocol->GetSerialNumber(serial), 1);
    auto frames = f.simulator.received();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][kOpcodeByte], opcode::GetSerialNumber);
    EXPECT_EQ(frames[0][kSequenceByte], 2);  // a new protocol's first frame carries 2
    EXPECT_EQ(f.link->state, CommState::Closed);
}

TEST(Transact, NoRetriesSendsOnceAndFails) {
    SimulatorFixture f;
    f.openThenFault({});
    // The simulator would answer normally here, but with no retries the one request goes out and
    // no answer is accepted.
    f.protocol->retries = 0;
    int32_t serial = 0;
    EXPECT_EQ(f.protocol->GetSerialNumber(serial), 1);
    EXPECT_EQ(f.receivedSettled(1).size(), 1u);
}

TEST(Transact, AbortBeforeTheExchangeStillSendsOnceThenFails) {
    SimulatorFixture f;
    f.openThenFault({});
    f.protocol->abortRequested = true;
    int32_t serial = 0;
    EXPECT_EQ(f.protocol->GetSerialNumber(serial), 1);
    EXPECT_EQ(f.receivedSettled(1).size(), 1u);
}

TEST(Transact, SequenceWrapsFrom255To1AndSyncSharesTheCounter) {
    SimulatorFixture f;
    int32_t serial = 0;
    ASSERT_EQ(f.protocol->GetSerialNumber(serial), 0);
    // The counter holds the last number used: 254 gives 255 next, and the step after that skips 0
    // and lands on 1.
    f.protocol->sequence = 254;
    ASSERT_EQ(f.protocol->GetSerialNumber(serial), 0);
    ASSERT_EQ(f.protocol->GetSerialNumber(serial), 0);
    ASSERT_EQ(f.protocol->GetSerialNumber(serial), 0);
    // sync 2, first request 3, then 255, 1, 2.
    EXPECT_EQ(sequences(f.simulator.received()), (std::vector<int>{2, 3, 255, 1, 2}));
}

TEST(Transact, SerialNumberOfAllOnesLooksLikeTheFailurePreset) {
    sim::SimOptions options = SimulatorFixture::recorded();
    // Read as a signed 32-bit value this is -1, just what a failed call leaves behind, so callers
    // must go by the return code.
    options.initial.serialNumber = 0xFFFFFFFF;
    SimulatorFixture f(options);
    int32_t serial = 0;
    EXPECT_EQ(f.protocol->GetSerialNumber(serial), 0);
    EXPECT_EQ(serial, -1);
}

TEST(Transact, FirmwareVersionIsCutToTheCallersBuffer) {
    sim::SimOptions options = SimulatorFixture::recorded();
    options.initial.firmwareVersion = "4.21 beta";
    SimulatorFixture f(options);
    // Five bytes hold four characters and the terminator. The cut is not reported: the result is
    // still 0.
    char small[5];
    EXPECT_EQ(f.protocol->GetFirmwareVersion(small, sizeof small), 0);
    EXPECT_STREQ(small, "4.21");
    char full[50];
    EXPECT_EQ(f.protocol->GetFirmwareVersion(full, sizeof full), 0);
    EXPECT_STREQ(full, "4.21 beta");
}

TEST(Transact, NoTransportFails) {
    ProbeProtocol protocol(nullptr);
    Frame request = makeRequest(opcode::GetSerialNumber), answer{};
    EXPECT_EQ(protocol.transact(request, answer), 1);
}

TEST(Transact, ProbeThatIsNotListeningFailsLikeASilentOne) {
    // Nothing listens on the port the simulator had: the kernel refuses the datagrams.
    uint16_t port;
    {
        // The inner scope destroys the fixture and its server before the link below is made; only
        // the port number survives.
        SimulatorFixture gone;
        port = gone.server.port();
    }
    UDPCommController link(kLoopback, port);
    ProbeProtocol protocol(&link);
    int32_t serial = 0;
    EXPECT_EQ(protocol.GetSerialNumber(serial), 1);
}

}  // namespace

namespace {

// A probe that floods the link with late answers never lets the wait run out; only
// the abort flag can end the exchange, and it must.
TEST(Transact, AbortEndsAnExchangeFloodedWithStrayAnswers) {
    std::atomic<bool> flooding{true};
    ScriptedPeer peer([](const Bytes& request) -> std::vector<Reply> {
        if (request[0] == opcode::GetSerialNumber && request[1] == 2)
            return {{frameBytes(request[0], request[1])}};  // the sync frame
        return {};
    });
    UDPCommController link(kLoopback, peer.port());
    ProbeProtocol protocol(&link);
    int32_t serial = 0;
    ASSERT_EQ(protocol.GetSerialNumber(serial), 1);  // synchronised, then silence
    std::thread flood([&] {
        while (flooding) {
            // Number 200 matches no request here, as the two calls use 3 and 4, so these answers
            // have to be skipped.
            peer.sendUnasked(frameBytes(opcode::GetSerialNumber, 200));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        protocol.abortRequested = true;
    });
    protocol.timeoutMs = 50;
    // A fatal assertion would return here with both threads still joinable, and destroying a
    // joinable std::thread terminates the program.
    EXPECT_EQ(protocol.GetSerialNumber(serial), 1);
    // The flood loop ends only on this flag, so it must be cleared before the join.
    flooding = false;
    flood.join();
    aborter.join();
}

}  // namespace
