#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "link/crc16.h"
#include "support/TestSupport.h"

namespace kerrova::test {

// An image file with a sound header: name, version (up to 8 characters, no zero
// byte when it fills the field), the data length and both CRCs over dataSize bytes
// of data.
inline std::vector<uint8_t> makeImage(const std::string& name, const std::string& version,
                                      size_t dataSize) {
    std::vector<uint8_t> file(64 + dataSize);
    putU32(&file[0], 0xA5A50001);
    std::memcpy(&file[4], name.data(), std::min<size_t>(name.size(), 31));
    std::memcpy(&file[36], version.data(), std::min<size_t>(version.size(), 8));
    putU32(&file[44], static_cast<uint32_t>(dataSize));
    putU32(&file[48], 0x00C0FFEE);
    for (size_t i = 0; i < dataSize; ++i) file[64 + i] = static_cast<uint8_t>(i * 7 + 3);
    putU16(&file[52], crc16(file.data() + 64, static_cast<int>(dataSize), 0));
    putU16(&file[62], crc16(file.data(), 62, 0));
    return file;
}

inline std::string asText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline void writeImage(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, asText(bytes));
}

}  // namespace kerrova::test
