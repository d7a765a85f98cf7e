/*
 * Tests the serial envelope in both directions: encode wraps a payload in markers, length and CRC
 * with escaping, and append followed by extract, or feed alone, gets it back from a byte stream.
 * Helpers also build envelopes by hand, so damaged frames can be sent that encode would not
 * produce. After most steps the accumulated count is checked as well, because leftover bytes would
 * affect the next frame. Some tests compare the trace text that encode and extract write.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <vector>

#include "link/SerialFramer.h"
#include "link/crc16.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encoded(const Bytes& payload) {
    SerialFramer framer;
    uint8_t out[SerialFramer::kMaxEncodedSize];
    int n = framer.encode(payload.data(), static_cast<int>(payload.size()), out, sizeof out);
    // Records the failure without returning, as a fatal assertion cannot be used in a function
    // that returns a value. The max then turns the negative count into an empty result.
    if (n < 0) ADD_FAILURE() << "encode refused " << payload.size() << " bytes";
    return Bytes(out, out + std::max(n, 0));
}

// An envelope built by hand from unescaped frame bytes (length, payload, CRC), so
// that tests can send what encode never would.
Bytes envelope(const Bytes& frame) {
    Bytes out{SerialFramer::kStartMarker};
    for (uint8_t b : frame) {
        // The marker and escape values become two bytes: 0x7E goes out as 0x7D 0x5E.
        if (b == 0x7D || b == 0x7E || b == 0x7F) {
            out.push_back(0x7D);
            out.push_back(static_cast<uint8_t>(b ^ 0x20));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(SerialFramer::kEndMarker);
    return out;
}

// Length byte, payload and CRC, with the length byte given.
Bytes rawFrame(uint8_t lengthByte, const Bytes& payload) {
    Bytes frame{lengthByte};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The CRC covers the length byte and the payload and is sent high byte first. It is right even
    // for a false length, so such a frame can be rejected only by its length.
    uint16_t crc = crc16(frame.data(), static_cast<int>(frame.size()), 0);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return frame;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

void append(SerialFramer& framer, const Bytes& bytes) {
    framer.append(bytes.data(), static_cast<int>(bytes.size()));
}

// No frame gives nullopt, which stays distinct from a frame with an empty payload.
std::optional<Bytes> take(SerialFramer& framer) {
    auto payload = framer.extract();
    if (!payload) return std::nullopt;
    return Bytes(payload->begin(), payload->end());
}

std::string hexLine(const char* prefix, const Bytes& bytes) {
    std::string line = prefix;
    // Exactly two hex digits, a blank and the terminating zero.
    char item[4];
    for (uint8_t b : bytes) {
        std::snprintf(item, sizeof item, "%02X ", b);
        line += item;
    }
    return line + "\r\n";
}

const Bytes kGood = {13, 7, 0x12, 0x34};

TEST(SerialFramer, PayloadsComeBackUnchangedAndMarkersOnlyFrameThem) {
    Bytes sixtySix(66);
    // Cycles through 0x7D, 0x7E and 0x7F, so every payload byte needs an escape.
    for (size_t i = 0; i < sixtySix.size(); ++i) sixtySix[i] = static_cast<uint8_t>(0x7D + i % 3);
    Bytes counting(66);
    // Runs from 0x50 to 0x91, crossing the three special values and the step to bytes with the
    // high bit set.
    std::iota(counting.begin(), counting.end(), uint8_t{0x50});
    const Bytes payloads[] = {
        {}, {0x7D}, {0x7E}, {0x7F}, {0x7D, 0x5E, 0x7E, 0x5F, 0x7F, 0x5D}, sixtySix, counting};
    for (const Bytes& payload : payloads) {
        Bytes line = encoded(payload);
        // The five extra bytes are two markers, the length and two CRC bytes; escapes can only add
        // to that.
        ASSERT_GE(line.size(), payload.size() + 5);
        EXPECT_LE(line.size(), static_cast<size_t>(SerialFramer::kMaxEncodedSize));
        EXPECT_EQ(line.front(), 0x7E);
        EXPECT_EQ(line.back(), 0x7F);
        for (size_t i = 1; i + 1 < line.size(); ++i) {
            EXPECT_NE(line[i], 0x7E) << "at " << i;
            EXPECT_NE(line[i], 0x7F) << "at " << i;
        }
        SerialFramer framer;
        append(framer, line);
        EXPECT_EQ(take(framer), payload) << payload.size() << " bytes";
        EXPECT_EQ(framer.accumulated(), 0);
    }
}

TEST(SerialFramer, FullPayloadIsAcceptedAndOneMoreIsRefusedWithItsTrace) {
    TraceFolder trace;
    SerialFramer framer;
    uint8_t out[200];
    Bytes full(66, 0x7E);
    int n = framer.encode(full.data(), 66, out, sizeof out);
    EXPECT_GE(n, 71);
    // At worst the length, 66 payload bytes and 2 CRC bytes all double: 2 * 69 + 2 markers = 140.
    EXPECT_LE(n, 140);

    // The accepted encode above has already written to the trace, so only what follows is
    // compared.
    std::string before = trace.current();
    Bytes tooLarge(67, 1);
    EXPECT_EQ(framer.encode(tooLarge.data(), 67, out, sizeof out), -1);
    EXPECT_EQ(trace.current().substr(before.size()),
              "Attempt to send message of size 67 failed.  Too large.\r\n");
}

TEST(SerialFramer, EveryEncodeCountsInTheSentTrace) {
    TraceFolder trace;
    encoded({1});
    encoded({2});
    std::string text = trace.current();
    int first = 0, second = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "MsgSent: %d\r\nMsgSent: %d\r\n", &first, &second), 2)
        << text;
    // Each call uses a framer of its own and the number still goes up by one, so the count is not
    // kept per framer. Earlier tests may have raised it, hence only the difference is checked.
    EXPECT_EQ(second, first + 1);
}

TEST(SerialFramer, ExtractTracesTheRawFrame) {
    TraceFolder trace;
    SerialFramer framer;
    Bytes line = envelope(rawFrame(2, {0x7E, 5}));
    // The two bytes before the marker must not show up in the trace, while the frame appears as
    // received, with 0x7E still escaped as 7D 5E.
    append(framer, concat({{0x01, 0x02}, line}));
    ASSERT_TRUE(take(framer));
    EXPECT_EQ(trace.current(), hexLine("Read data: ", line));
}

TEST(SerialFramer, StreamsOfNoiseAndDamageYieldOnlyTheGoodFrame) {
    struct Case {
        const char* what;
        Bytes stream;
    };
    Bytes badCrc = rawFrame(4, kGood);
    // Flips one bit of the CRC's low byte and leaves length and payload correct.
    badCrc.back() ^= 0x01;
    const Case cases[] = {
        {"junk before the start marker", concat({{0x00, 0x7F, 0x7D, 0x41}, encoded(kGood)})},
        {"broken frame before a good one", concat({{0x7E, 0x04, 13, 7}, encoded(kGood)})},
        {"bad CRC, then a good frame", concat({envelope(badCrc), encoded(kGood)})},
        {"length byte too large", concat({envelope(rawFrame(5, kGood)), encoded(kGood)})},
        {"length byte too small", concat({envelope(rawFrame(3, kGood)), encoded(kGood)})},
        {"too short", concat({{0x7E, 0x00, 0x7F}, encoded(kGood)})},
        {"longer than any frame", concat({envelope(rawFrame(67, Bytes(67, 9))), encoded(kGood)})},
        {"escape right before the end", concat({{0x7E, 0x01, 0x7D, 0x7F}, encoded(kGood)})},
        {"long broken frame, then a good one", concat({{0x7E}, Bytes(259, 0x31), encoded(kGood)})},
    };
    for (const Case& c : cases) {
        // Byte by byte, extracting after each byte; and through feed, as the serial
        // device does it.
        SerialFramer framer, fed;
        std::vector<Bytes> frames, fedFrames;
        for (uint8_t b : c.stream) {
            framer.append(&b, 1);
            if (auto payload = take(framer)) frames.push_back(*payload);
            if (auto payload = fed.feed(b))
                fedFrames.emplace_back(payload->begin(), payload->end());
        }
        // Must stop here on a mismatch, since frames[0] is read next.
        ASSERT_EQ(frames.size(), 1u) << c.what;
        EXPECT_EQ(frames[0], kGood) << c.what;
        EXPECT_EQ(framer.accumulated(), 0) << c.what;
        EXPECT_EQ(fedFrames, frames) << c.what;
    }
}

TEST(SerialFramer, DamagedFrameIsRemovedAndTheNextGoodOneReturned) {
    SerialFramer framer;
    Bytes badCrc = rawFrame(4, kGood);
    // Damages the payload this time: 13 becomes 0x4D, which is no special value, so only the CRC
    // can reveal it.
    badCrc[1] ^= 0x40;
    append(framer, envelope(badCrc));
    EXPECT_FALSE(take(framer));
    EXPECT_EQ(framer.accumulated(), 0);
    append(framer, encoded({9, 8}));
    EXPECT_EQ(take(framer), Bytes({9, 8}));
}

TEST(SerialFramer, BytesBeforeAnyStartMarkerAreNotKept) {
    SerialFramer framer;
    append(framer, {1, 2, 3, 0x7F, 0x7D});
    EXPECT_EQ(framer.accumulated(), 0);
    EXPECT_FALSE(take(framer));
}

TEST(SerialFramer, BytesAfterTheEndMarkerStayForLater) {
    SerialFramer framer;
    append(framer, concat({encoded(kGood), {0x01, 0x02}}));
    EXPECT_EQ(take(framer), kGood);
    // Sent to an empty framer these two bytes would be dropped, as the test above shows; behind a
    // held frame they are kept.
    EXPECT_EQ(framer.accumulated(), 2);
}

TEST(SerialFramer, PartialFrameIsHeldUntilItsEndAndDroppedByReset) {
    Bytes line = encoded(kGood);
    // The head is the start marker, the length 4 and the first payload byte.
    Bytes head(line.begin(), line.begin() + 3), tail(line.begin() + 3, line.end());

    SerialFramer framer;
    append(framer, head);
    EXPECT_FALSE(take(framer));
    append(framer, tail);
    EXPECT_EQ(take(framer), kGood);

    append(framer, head);
    framer.reset();
    append(framer, tail);  // no start marker: nothing of it is kept
    EXPECT_FALSE(take(framer));
    EXPECT_EQ(framer.accumulated(), 0);
}

TEST(SerialFramer, OverflowDropsWhatDoesNotFitAndRecoversAtTheNextStart) {
    SerialFramer framer;
    // 301 bytes, more than the buffer holds, with a start marker but no end marker.
    Bytes noise = concat({{0x7E}, Bytes(300, 0x55)});
    append(framer, noise);
    EXPECT_EQ(framer.accumulated(), SerialFramer::kAccumulationCapacity);
    // A failed extract leaves the unfinished frame in place, as its end might still come.
    EXPECT_FALSE(take(framer));
    EXPECT_EQ(framer.accumulated(), SerialFramer::kAccumulationCapacity);

    // Once full, a frame that starts afresh is still taken.
    for (uint8_t b : encoded(kGood)) framer.append(&b, 1);
    EXPECT_EQ(take(framer), kGood);
}

TEST(SerialFramer, FullBufferKeepsTheWholeFrameItHolds) {
    // A whole frame, then trailing noise up to the brim, then the start of another:
    // the start that does not fit is dropped and the held frame is still taken.
    SerialFramer framer;
    Bytes held = encoded(kGood);
    // The filler brings the buffer exactly to its capacity, so 0x7E is the first byte without
    // room. In the test above a new start replaces the unfinished contents; here a whole frame is
    // waiting and must win.
    Bytes burst = concat({held, Bytes(SerialFramer::kAccumulationCapacity - held.size(), 0x55),
                          {0x7E, 0x05}});
    append(framer, burst);
    EXPECT_EQ(take(framer), kGood);
}

}  // namespace
