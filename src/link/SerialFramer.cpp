#include "link/SerialFramer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/TraceLog.h"
#include "link/crc16.h"

namespace kerrova {

namespace {

// Frames encoded by the whole process, for the "MsgSent" trace.
std::atomic<int> framesEncoded{0};

bool needsEscape(uint8_t byte) {
    return byte == SerialFramer::kStartMarker || byte == SerialFramer::kEndMarker ||
           byte == SerialFramer::kEscape;
}

}  // namespace

int SerialFramer::encode(const uint8_t* payload, int count, uint8_t* out, int outSize) {
    if (count > kPayloadCapacity) {
        TraceLog("Attempt to send message of size %d failed.  Too large.\r\n", count);
        return -1;
    }
    if (count < 0 || outSize < 2 + 2 * (count + 3)) return -1;

    uint8_t frame[kFrameBufferSize];
    frame[0] = static_cast<uint8_t>(count);
    if (count > 0) std::memcpy(frame + 1, payload, static_cast<size_t>(count));
    putU16(frame + 1 + count, crc16(frame, count + 1, 0));

    int length = 0;
    out[length++] = kStartMarker;
    for (int i = 0; i < count + 3; ++i) {
        if (needsEscape(frame[i])) {
            out[length++] = kEscape;
            out[length++] = static_cast<uint8_t>(frame[i] ^ kEscapeFlip);
        } else {
            out[length++] = frame[i];
        }
    }
    out[length++] = kEndMarker;

    TraceLog("MsgSent: %d\r\n", ++framesEncoded);
    return length;
}

void SerialFramer::append(const uint8_t* bytes, int count) {
    int i = 0;
    if (count_ == 0)
        while (i < count && bytes[i] != kStartMarker) ++i;
    for (; i < count; ++i) {
        if (count_ < kAccumulationCapacity) {
            accumulation_[count_++] = bytes[i];
        } else if (bytes[i] == kStartMarker && !holdsEndAfterLastStart()) {
            // A full buffer without an end marker after its last start holds no frame
            // that extract could still take. Restarting here keeps a long burst of
            // noise from blocking every later frame.
            accumulation_[0] = kStartMarker;
            count_ = 1;
        }
    }
}

bool SerialFramer::holdsEndAfterLastStart() const {
    for (int i = count_ - 1; i >= 0; --i) {
        if (accumulation_[i] == kStartMarker) return false;
        if (accumulation_[i] == kEndMarker) return true;
    }
    return false;
}

std::optional<std::span<const uint8_t>> SerialFramer::feed(uint8_t byte) {
    append(&byte, 1);
    if (byte != kStartMarker && byte != kEndMarker) return std::nullopt;
    return extract();
}

std::optional<std::span<const uint8_t>> SerialFramer::extract() {
    const uint8_t* held = accumulation_;
    const uint8_t* last = std::find(std::make_reverse_iterator(held + count_),
                                    std::make_reverse_iterator(held), kStartMarker)
                              .base();
    if (last == held) {
        count_ = 0;
        return std::nullopt;
    }
    const int start = static_cast<int>(last - held) - 1;
    if (start > 0) {
        std::memmove(accumulation_, accumulation_ + start, static_cast<size_t>(count_ - start));
        count_ -= start;
    }

    const uint8_t* end = std::find(accumulation_ + 1, accumulation_ + count_, kEndMarker);
    if (end == accumulation_ + count_) return std::nullopt;
    const int rawLength = static_cast<int>(end - accumulation_) + 1;

    // Unescape what lies between the markers; a frame longer than the buffer is
    // only counted, never written past it.
    int n = 0;
    for (int i = 1; i < rawLength - 1; ++i) {
        uint8_t byte = accumulation_[i];
        if (byte == kEscape) {
            if (i + 1 >= rawLength - 1) break;  // an escape with nothing after it
            byte = accumulation_[++i];
            if (byte == (kEscape ^ kEscapeFlip) || byte == (kStartMarker ^ kEscapeFlip) ||
                byte == (kEndMarker ^ kEscapeFlip))
                byte ^= kEscapeFlip;
        }
        if (n < kFrameBufferSize) frame_[n] = byte;
        ++n;
    }

    // frame_ holds the length byte, then the frame: its opcode says what it carries.
    TraceBytes("Read data: ", accumulation_, rawLength, DumpStyle::Hex,
               n >= 2 && n <= kFrameBufferSize ? frame_[1] : -1);
    std::memmove(accumulation_, accumulation_ + rawLength, static_cast<size_t>(count_ - rawLength));
    count_ -= rawLength;

    if (n < 3 || n > kFrameBufferSize) return std::nullopt;
    if (crc16(frame_, n - 2, 0) != getU16(frame_ + n - 2)) return std::nullopt;
    if (frame_[0] != n - 3) return std::nullopt;
    return std::span<const uint8_t>(frame_ + 1, static_cast<size_t>(n - 3));
}

}  // namespace kerrova
