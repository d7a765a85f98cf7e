#pragma once

#include <cstdint>

namespace kerrova {

// CRC-16/KERMIT (polynomial 0x1021 bit-reflected, no final XOR) over count bytes.
// Start a new computation with initial 0; pass a running value to continue it over
// further data.
uint16_t crc16(const uint8_t* data, int count, uint16_t initial);

}  // namespace kerrova
