#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kerrova {

// The envelope of a frame on the NET probe's serial line:
//   0x7E, length, payload, CRC high, CRC low, 0x7F
// with length, payload and CRC byte-stuffed so that 0x7E and 0x7F only ever mark
// a frame's start and end. Builds envelopes for sending and takes frames out of
// the received byte stream.
class SerialFramer {
  public:
    static constexpr int kPayloadCapacity = 66;
    static constexpr int kAccumulationCapacity = 4 * kPayloadCapacity;
    // Length byte, payload, two CRC bytes.
    static constexpr int kFrameBufferSize = kPayloadCapacity + 3;
    // Start and end marker, every other byte escaped.
    static constexpr int kMaxEncodedSize = 2 + 2 * kFrameBufferSize;

    static constexpr uint8_t kStartMarker = 0x7E;
    static constexpr uint8_t kEndMarker = 0x7F;
    static constexpr uint8_t kEscape = 0x7D;
    // An escaped byte travels XORed with this after kEscape.
    static constexpr uint8_t kEscapeFlip = 0x20;

    SerialFramer() = default;

    // Writes the envelope of count payload bytes into out (room for outSize bytes)
    // and returns its length; -1 when the payload is larger than kPayloadCapacity
    // (traced) or out is too small.
    int encode(const uint8_t* payload, int count, uint8_t* out, int outSize);
    // Adds received bytes; bytes that do not fit are dropped.
    void append(const uint8_t* bytes, int count);
    // The payload of the next valid frame, valid until the next call; nothing when
    // no complete frame is held or the frame taken was damaged.
    std::optional<std::span<const uint8_t>> extract();
    // One received byte: the same as append of the byte followed by extract, but
    // extract only runs for a marker, since no other byte can change what it
    // yields (a start marker lets it drop what lies before). Cheap per byte.
    std::optional<std::span<const uint8_t>> feed(uint8_t byte);
    // Drops every accumulated byte.
    void reset() { count_ = 0; }

    int accumulated() const { return count_; }

  private:
    bool holdsEndAfterLastStart() const;

    uint8_t accumulation_[kAccumulationCapacity]{};
    int count_ = 0;
    uint8_t frame_[kFrameBufferSize]{};
};

}  // namespace kerrova
