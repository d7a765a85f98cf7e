#include <gtest/gtest.h>

#include "base/ThreadCaches.h"

using namespace kerrova;

// The user's own tunables are kept; a size the user gave the caches is left alone
// (no restart then, which is also what ends the restart).
TEST(ThreadCaches, TunablesKeepTheUsersOwn) {
    struct Case {
        const char* current;
        std::optional<std::string> wanted;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.tcache_count=0"},
        {"", "glibc.malloc.tcache_count=0"},
        {"glibc.malloc.arena_max=1", "glibc.malloc.arena_max=1:glibc.malloc.tcache_count=0"},
        {"glibc.malloc.tcache_count=0", std::nullopt},
        {"glibc.malloc.perturb=1:glibc.malloc.tcache_count=3", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tunablesWithoutThreadCaches(c.current), c.wanted)
            << (c.current == nullptr ? "(none)" : c.current);
}
