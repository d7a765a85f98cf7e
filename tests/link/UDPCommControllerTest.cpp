#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "link/UDPCommController.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;
using namespace std::chrono_literals;

namespace {

// A peer that answers every request with the given datagrams.
ScriptedPeer::Script answerWith(std::vector<Reply> replies) {
    return [replies](const Bytes&) { return replies; };
}

TEST(UDPCommController, OpenTwiceFailsAndLeavesLinkUsable) {
    ScriptedPeer peer(answerWith({{Bytes(66, 7)}}));
    UDPCommController link(kLoopback, peer.port());
    EXPECT_EQ(link.state, CommState::Initial);
    ASSERT_EQ(link.open(), 0);
    EXPECT_EQ(link.open(), -1);
    EXPECT_EQ(link.state, CommState::Open);
    uint8_t frame[66] = {};
    EXPECT_EQ(link.send(frame, 66), 66);
    uint8_t buffer[66];
    EXPECT_EQ(link.receive(buffer, 66, 2000), 66);
}

TEST(UDPCommController, CloseWithoutSocketReturnsMinusOneAndClosedState) {
    UDPCommController link(kLoopback, 2300);
    EXPECT_EQ(link.close(), -1);
    EXPECT_EQ(link.state, CommState::Closed);
    ASSERT_EQ(link.open(), 0);
    EXPECT_EQ(link.close(), 0);
    EXPECT_EQ(link.close(), -1);
}

TEST(UDPCommController, SendAndReceiveNeedAnOpenLink) {
    UDPCommController link(kLoopback, 2300);
    uint8_t frame[66] = {};
    EXPECT_EQ(link.send(frame, 66), -1);
    EXPECT_EQ(link.receive(frame, 66, 10), -1);
}

// Only a datagram of the request's size is an answer: anything shorter, longer or
// empty from the probe's address is dropped, and the answer behind it still counts.
TEST(UDPCommController, OnlyAWholeFrameIsAnAnswer) {
    const Bytes answer = frameBytes(12, 5, {1, 2, 3});
    for (size_t size : {0u, 1u, 2u, 40u, 65u, 67u, 100u, 128u, 129u, 200u, 1000u}) {
        Bytes junk(size);
        for (size_t i = 0; i < size; ++i) junk[i] = static_cast<uint8_t>(i * 37 + size);
        ScriptedPeer peer(answerWith({{junk}, {answer}}));
        UDPCommController link(kLoopback, peer.port());
        ASSERT_EQ(link.open(), 0);
        Bytes request = frameBytes(12, 5);
        link.send(request.data(), 66);
        uint8_t buffer[80];
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        ASSERT_EQ(link.receive(buffer, 66, 5000), 66) << size;
        EXPECT_TRUE(std::equal(answer.begin(), answer.end(), buffer)) << size;
        // The rest of the caller's buffer is left as it was.
        for (int i = 66; i < 80; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
        EXPECT_EQ(link.state, CommState::Open) << size;
    }
}

// A datagram from another port of the probe's address moves the sends only when it
// is the answer to the request just sent.
TEST(UDPCommController, StrayDatagramFromAnotherPortNeitherCountsNorMovesTheSends) {
    struct Case {
        const char* what;
        Bytes stray;
    };
    const Case cases[] = {
        {"another opcode", frameBytes(13, 5)},
        {"another sequence number", frameBytes(12, 6)},
        {"short", Bytes{12, 5}},
        {"long", Bytes(200, 0x41)},
    };
    for (const Case& c : cases) {
        // The stray from the other port first, then the probe's own answer.
        ScriptedPeer peer([&](const Bytes& request) -> std::vector<Reply> {
            return {{c.stray, true}, {request}};
        });
        UDPCommController link(kLoopback, peer.port());
        ASSERT_EQ(link.open(), 0);
        Bytes request = frameBytes(12, 5);
        link.send(request.data(), 66);
        uint8_t buffer[66];
        ASSERT_EQ(link.receive(buffer, 66, 5000), 66) << c.what;
        EXPECT_EQ(buffer[1], 5) << c.what;
        EXPECT_EQ(link.currentPeerPort(), peer.port()) << c.what;
        EXPECT_EQ(link.state, CommState::Open) << c.what;
    }
}

TEST(UDPCommController, ZeroTimeoutReturnsAtOnce) {
    UDPCommController link(kLoopback, 9);
    ASSERT_EQ(link.open(), 0);
    uint8_t buffer[66];
    EXPECT_EQ(link.receive(buffer, 66, 0), 0);
}

// Whatever a foreign address sends, a frame or more than a frame, is ignored.
class ForeignDatagram : public ::testing::TestWithParam<size_t> {};

TEST_P(ForeignDatagram, IsIgnored) {
    ScriptedPeer peer(answerWith({}));
    UDPCommController link(kLoopback, peer.port());
    ASSERT_EQ(link.open(), 0);
    uint8_t frame[66] = {};
    link.send(frame, 66);

    // A stranger on 127.0.0.2 writes to the link's port.
    UniqueFd stranger(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(::bind(stranger.get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(link.localPort());
    to.sin_addr.s_addr = htonl(kLoopback);
    Bytes foreign(GetParam(), 0x55);
    ::sendto(stranger.get(), foreign.data(), foreign.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);

    ASSERT_TRUE(peer.waitForRequests(1));
    uint8_t buffer[66] = {};
    EXPECT_EQ(link.receive(buffer, 66, 300), 0);
    EXPECT_EQ(link.state, CommState::Open);
    // The peer's own answer still gets through afterwards.
    peer.sendUnasked(Bytes(66, 0x11));
    EXPECT_EQ(link.receive(buffer, 66, 2000), 66);
    EXPECT_EQ(buffer[0], 0x11);
}

INSTANTIATE_TEST_SUITE_P(UDPCommController, ForeignDatagram, ::testing::Values(66, 129, 1000));

TEST(UDPCommController, AnswerFromAnotherPortIsAcceptedAndFollowed) {
    ScriptedPeer peer([](const Bytes& request) -> std::vector<Reply> { return {{request, true}}; });
    // Whole frames, so that the echo is a well-formed answer.
    UDPCommController link(kLoopback, peer.port());
    ASSERT_EQ(link.open(), 0);
    Bytes first(66, 1);
    link.send(first.data(), 66);
    uint8_t buffer[66];
    ASSERT_EQ(link.receive(buffer, 66, 2000), 66);
    EXPECT_EQ(link.currentPeerPort(), peer.otherPort());
    EXPECT_EQ(link.peerPort(), peer.port());

    Bytes second(66, 2);
    link.send(second.data(), 66);
    ASSERT_EQ(link.receive(buffer, 66, 2000), 66);
    auto received = peer.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1][0], 2);  // the second request went to the port that answered
}

TEST(UDPCommController, CloseFromAnotherThreadEndsAWaitingReceive) {
    UDPCommController link(kLoopback, 9);
    ASSERT_EQ(link.open(), 0);
    int result = 1;
    auto started = std::chrono::steady_clock::now();
    std::thread reader([&] {
        uint8_t buffer[66];
        result = link.receive(buffer, 66, 5000);
    });
    std::this_thread::sleep_for(100ms);
    link.close();
    reader.join();
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(link.state, CommState::Closed);
    // Well before the 5 s time-out; generous for a loaded machine.
    EXPECT_LT(waited, 3s);
    // A fresh socket afterwards.
    EXPECT_EQ(link.open(), 0);
}

}  // namespace
