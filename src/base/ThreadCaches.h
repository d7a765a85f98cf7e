#pragma once

#include <optional>
#include <string>

namespace kerrova {

// The C library keeps in each thread a cache of freed blocks, up to seven of each
// small size. The window's exchange threads fill theirs with blocks of every size a
// probe's log and answers need, and the heap pages those blocks lie in then stay
// resident for good: over weeks of polling, most of what the window's resident size
// gains. The caches can only be turned off before a program starts, by its
// environment (GLIBC_TUNABLES).

// The GLIBC_TUNABLES value that turns the caches off and keeps the user's own
// tunables (`current`, may be null); nullopt when `current` already sizes the
// caches: the user's choice wins.
std::optional<std::string> tunablesWithoutThreadCaches(const char* current);

// Starts this program again in the same process, with the same arguments and the
// caches off, unless the environment already sizes them. Returns only when it does
// not (or cannot) restart: the program then goes on with the caches.
void restartWithoutThreadCaches(char** argv);

}  // namespace kerrova
