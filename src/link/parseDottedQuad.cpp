#include "link/parseDottedQuad.h"

#include <cerrno>
#include <cstdlib>

namespace kerrova {

int parseDottedQuad(const char* text, uint32_t& address) {
    address = 0;
    if (text == nullptr) return 0;
    uint32_t result = 0;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') return 0;
            ++p;
        }
        // strtol reads what a "%d" conversion reads: blanks, a sign, digits; out of
        // range values clamp instead of overflowing.
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(p, &end, 10);
        if (end == p) return 0;
        p = end;
        if (value < 0 || value > 255) return 0;
        result = (result << 8) | static_cast<uint32_t>(value);
    }
    address = result;
    return 1;
}

}  // namespace kerrova
