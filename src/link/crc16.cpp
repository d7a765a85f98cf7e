#include "link/crc16.h"

namespace kerrova {

namespace {
constexpr uint16_t kReflectedPolynomial = 0x8408;
}  // namespace

uint16_t crc16(const uint8_t* data, int count, uint16_t initial) {
    uint16_t crc = initial;
    for (int i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ kReflectedPolynomial)
                                 : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

}  // namespace kerrova
