#pragma once

#include <cstdint>

namespace kerrova {

// Dotted IPv4 text to an address with the first number in the top byte.
// Returns 1 when the text starts with four numbers 0..255 separated by dots, else 0
// (and the address is 0). Anything after the fourth number is ignored.
int parseDottedQuad(const char* text, uint32_t& address);

}  // namespace kerrova
