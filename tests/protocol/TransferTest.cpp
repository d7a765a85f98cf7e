/*
 * Checks how texts and binary blocks are cut into frames, by running ProbeProtocol against a
 * scripted peer and inspecting the requests it received. Byte 2 of a request carries the offset.
 * Text travels in clear, up to seven characters in bytes 3 to 9, and a zero byte ends it. Blocks
 * carry a count in byte 3 and up to six data bytes after it, with bytes 2 to 9 scrambled in write
 * requests and read answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/UDPCommController.h"
#include "protocol/Frame.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Must differ from the sync frame's opcode, or the sync frame would reach `piece` and be counted
// by requests().
constexpr uint8_t kOp = 99;

// Answers the sync frame plainly and every kOp request through `piece`.
struct TransferPeer {
    explicit TransferPeer(std::function<void(const Bytes& request, Bytes& answer)> piece)
        : peer([piece](const Bytes& request) -> std::vector<Reply> {
              // Echoing opcode and sequence number makes this a matching answer; `piece` then only
              // fills in data, or overwrites the opcode to refuse.
              Bytes answer = frameBytes(request[0], request[1]);
              if (request[0] == kOp) piece(request, answer);
              return {{answer}};
          }),
          link(kLoopback, peer.port()),
          protocol(&link) {}

    // The kOp requests, sync frame left out.
    std::vector<Bytes> requests() const {
        std::vector<Bytes> result;
        for (const Bytes& r : peer.received())
            if (r[0] == kOp) result.push_back(r);
        return result;
    }

    // Members are initialised in this order: the link needs the peer's port and the protocol needs
    // the link.
    ScriptedPeer peer;
    UDPCommController link;
    ProbeProtocol protocol;
};

Bytes descramble(Bytes frame) {
    // XOR undoes itself, so this loop mirrors the scrambling in blockAnswer. The key grows with
    // the position: byte 2 uses ScrambleBase, byte 9 uses ScrambleBase + 7.
    for (int i = 2; i <= 9; ++i) frame[i] ^= static_cast<uint8_t>(ScrambleBase + i - 2);
    return frame;
}

// Bytes 3..9 of a text-transfer request, as text up to the first zero.
std::string piece(const Bytes& request) {
    std::string text;
    for (int i = 3; i <= 9 && request[i] != 0; ++i) text.push_back(static_cast<char>(request[i]));
    return text;
}

// A text whose length is a multiple of seven fills its last frame, so one more is sent just for
// the zero: "ABCDEFG" needs offsets 0 and 7. The empty text still takes one frame.
TEST(WriteString, PiecesOfSevenEndWithTheZeroByte) {
    struct Case {
        std::string text;
        std::vector<int> offsets;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"", {0}, {""}},
        {"ABCDEFG", {0, 7}, {"ABCDEFG", ""}},
        {"ABCDEFGHIJ", {0, 7}, {"ABCDEFG", "HIJ"}},
    };
    for (const Case& c : cases) {
        TransferPeer t([](const Bytes&, Bytes&) {});
        ASSERT_EQ(t.protocol.writeString(kOp, c.text), 0) << c.text;
        auto requests = t.requests();
        ASSERT_EQ(requests.size(), c.offsets.size()) << c.text;
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i][2], c.offsets[i]);
            EXPECT_EQ(piece(requests[i]), c.pieces[i]);
            // After the characters: the zero byte, and every later byte zero too.
            for (size_t b = 3 + c.pieces[i].size(); b < 66; ++b) EXPECT_EQ(requests[i][b], 0);
        }
    }
}

TEST(ReadString, StopsAtTheFirstZeroAndAsksOnByOffset) {
    // These 18 characters arrive as 7 + 7 + 4, and the zero after the last four ends the read at
    // offset 14. The callback refers to this string, so it must outlive the peer.
    const std::string text = "Main hall, panel B";
    TransferPeer t([&](const Bytes& request, Bytes& answer) {
        size_t offset = request[2];
        for (size_t i = 0; i < 7 && offset + i < text.size(); ++i)
            answer[3 + i] = static_cast<uint8_t>(text[offset + i]);
    });
    // The text read is appended to what the string holds, while the offsets sent still start at 0.
    std::string read = "prefix:";
    ASSERT_EQ(t.protocol.readString(kOp, read), 0);
    EXPECT_EQ(read, "prefix:" + text);
    auto requests = t.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0][2], 0);
    EXPECT_EQ(requests[1][2], 7);
    EXPECT_EQ(requests[2][2], 14);
}

TEST(ReadString, EndlessTextStopsAt255CharactersWithAFailure) {
    TransferPeer t([](const Bytes&, Bytes& answer) {
        for (int i = 3; i <= 9; ++i) answer[i] = 'x';
    });
    std::string read;
    EXPECT_EQ(t.protocol.readString(kOp, read), 1);
    // 36 full pieces give 252 characters, and only three of the next seven are taken.
    EXPECT_EQ(read.size(), 255u);
}

TEST(ReadString, RefusedPieceKeepsWhatWasRead) {
    TransferPeer t([](const Bytes& request, Bytes& answer) {
        if (request[2] == 7) {
            answer[0] = NakAnswer;
            return;
        }
        std::memcpy(&answer[3], "1234567", 7);
    });
    std::string read;
    EXPECT_EQ(t.protocol.readString(kOp, read), -1);
    EXPECT_EQ(read, "1234567");
}

// A block source that answers count bytes of `data` from the asked position.
void blockAnswer(const std::string& data, int count, const Bytes& request, Bytes& answer) {
    size_t at = request[2];
    answer[3] = static_cast<uint8_t>(count);
    for (int i = 0; i < count && at + i < data.size(); ++i)
        answer[4 + i] = static_cast<uint8_t>(data[at + i]);
    for (int i = 2; i <= 9; ++i) answer[i] ^= static_cast<uint8_t>(ScrambleBase + i - 2);
}

TEST(ReadBlock, UnscramblesSixBytesPerFrame) {
    // Construction from the literal stops at its zero, leaving 11 characters. The second answer
    // still claims six bytes, and its last one stays zero and ends the text in the buffer.
    const std::string data = "secret-user\0";
    TransferPeer t([&](const Bytes& r, Bytes& a) { blockAnswer(data, 6, r, a); });
    uint8_t buffer[12] = {};
    ASSERT_EQ(t.protocol.readBlock(kOp, buffer, 12), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "secret-user");
    auto requests = t.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0][2], 0);  // the position travels in clear
    EXPECT_EQ(requests[1][2], 6);
}

TEST(ReadBlock, CountZeroEndsEarlyAndLeavesTheRest) {
    TransferPeer t([](const Bytes& r, Bytes& a) {
        blockAnswer("abcdef", r[2] == 0 ? 6 : 0, r, a);
    });
    uint8_t buffer[20];
    // The 0xEE filling makes any write beyond the six delivered bytes visible.
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(t.protocol.readBlock(kOp, buffer, 20), 0);
    EXPECT_EQ(std::memcmp(buffer, "abcdef", 6), 0);
    for (int i = 6; i < 20; ++i) EXPECT_EQ(buffer[i], 0xEE);
}

TEST(ReadBlock, CountAboveSixIsTheFailureResult) {
    // Bytes 4 to 9 have room for six data bytes, so a count of 7 cannot be valid; readBlock
    // returns the count itself as its result.
    TransferPeer t([](const Bytes& r, Bytes& a) { blockAnswer("abcdefgh", 7, r, a); });
    uint8_t buffer[20] = {};
    EXPECT_EQ(t.protocol.readBlock(kOp, buffer, 20), 7);
}

TEST(WriteBlock, ThirteenBytesGoInThreeScrambledFrames) {
    TransferPeer t([](const Bytes&, Bytes&) {});
    const std::string data = "0123456789ABC";
    ASSERT_EQ(t.protocol.writeBlock(kOp, reinterpret_cast<const uint8_t*>(data.data()), 13), 0);
    auto requests = t.requests();
    ASSERT_EQ(requests.size(), 3u);
    const int positions[] = {0, 6, 12}, counts[] = {6, 6, 1};
    for (size_t i = 0; i < 3; ++i) {
        // On the wire nothing is in clear ...
        EXPECT_NE(requests[i][3], counts[i]);
        // Unlike a read request, a write request has its position scrambled too, so it can be
        // compared only after this step.
        Bytes clear = descramble(requests[i]);
        EXPECT_EQ(clear[2], positions[i]);
        EXPECT_EQ(clear[3], counts[i]);
        EXPECT_EQ(std::string(clear.begin() + 4, clear.begin() + 4 + counts[i]),
                  data.substr(positions[i], counts[i]));
        // Unused data bytes are zero before scrambling, so they show as zero only in the
        // descrambled copy; bytes from 10 on are zero on the wire itself.
        for (int b = 4 + counts[i]; b <= 9; ++b) EXPECT_EQ(clear[b], 0);
        for (int b = 10; b < 66; ++b) EXPECT_EQ(requests[i][b], 0);
    }
}

TEST(WriteBlock, EmptyBlockSendsNothing) {
    TransferPeer t([](const Bytes&, Bytes&) {});
    EXPECT_EQ(t.protocol.writeBlock(kOp, nullptr, 0), 0);
    // The unfiltered list is checked, so not even a sync frame was sent: an empty block succeeds
    // without opening the link.
    EXPECT_TRUE(t.peer.received().empty());
}

}  // namespace
