#pragma once

#include <array>
#include <cstdint>

namespace kerrova {

// One protocol frame: byte 0 opcode (request) or answer type (answer), byte 1 the
// sequence number, bytes 2..65 the payload. Same size in both directions.
constexpr int kFrameSize = 66;
using Frame = std::array<uint8_t, kFrameSize>;

constexpr int kOpcodeByte = 0;
constexpr int kSequenceByte = 1;
constexpr int kPayloadByte = 2;

// Answer types with a meaning of their own.
constexpr uint8_t NakAnswer = 203;       // the probe refuses the request
constexpr uint8_t CrcErrorAnswer = 206;  // the probe wants the request again

// The constant mixed into block transfers (bytes 2..9 of a frame); shared with the
// probe's firmware.
constexpr uint8_t ScrambleBase = 0x5A;

// Scrambles or unscrambles (the same operation) frame bytes 2..9 of a block transfer.
inline void scrambleBlockFrame(Frame& frame) {
    for (int i = 2; i <= 9; ++i)
        frame[i] ^= static_cast<uint8_t>(ScrambleBase + (i - 2));
}

}  // namespace kerrova
