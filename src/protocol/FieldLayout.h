#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/ByteOrder.h"
#include "protocol/Frame.h"

namespace kerrova {

// How one number travels in a frame.
enum class Wire : uint8_t {
    U8,    // one byte, passed on as it is
    Flag,  // one byte, sent as 1 or 0 and read back as 1 or 0
    U16,
    S16,
    U32,
};

// One number of a command's payload: its frame byte and its wire form.
struct Field {
    uint8_t at;
    Wire wire;
};

template <size_t N>
using Layout = std::array<Field, N>;

// Writes a value into its place; numbers wider than the field keep their low bits.
inline void putField(Frame& frame, Field field, int64_t value) {
    uint8_t* p = frame.data() + field.at;
    switch (field.wire) {
        case Wire::U8:
            *p = static_cast<uint8_t>(value);
            break;
        case Wire::Flag:
            *p = value != 0 ? 1 : 0;
            break;
        case Wire::U16:
        case Wire::S16:
            putU16(p, static_cast<uint16_t>(value));
            break;
        case Wire::U32:
            putU32(p, static_cast<uint32_t>(value));
            break;
    }
}

inline int64_t getField(const Frame& frame, Field field) {
    const uint8_t* p = frame.data() + field.at;
    switch (field.wire) {
        case Wire::U8:
            return *p;
        case Wire::Flag:
            return *p != 0 ? 1 : 0;
        case Wire::U16:
            return getU16(p);
        case Wire::S16:
            return getS16(p);
        case Wire::U32:
            return getU32(p);
    }
    return 0;
}

}  // namespace kerrova
