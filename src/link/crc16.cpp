/*
 * Computes the checksum one byte at a time, looking up a table of 256 remainders instead of
 * shifting eight times per byte.
 */
#include "link/crc16.h"

#include <array>

namespace kerrova {

namespace {

constexpr uint16_t kReflectedPolynomial = 0x8408;

// One entry per byte value: the bitwise division done once, at compile time.
constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        // For byte 1 the eight steps give 0x8408, 0x4204, 0x2102, 0x1081, 0x8C48, 0x4624, 0x2312
        // and 0x1189.
        uint16_t crc = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ kReflectedPolynomial)
                                 : static_cast<uint16_t>(crc >> 1);
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

}  // namespace

// With a count of 0 the initial value comes back unchanged.
uint16_t crc16(const uint8_t* data, int count, uint16_t initial) {
    uint16_t crc = initial;
    for (int i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

}  // namespace kerrova
