#pragma once

#include <cstdint>

namespace kerrova {

// Writes count bytes to a non-blocking descriptor, waiting for room as needed, for
// at most limitMs in all. Gives up early when cancelFd (if not -1) becomes
// readable or the descriptor fails. Returns the bytes written.
int writeWithin(int fd, const uint8_t* bytes, int count, int cancelFd, int limitMs);

}  // namespace kerrova
