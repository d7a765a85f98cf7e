#include "base/ThreadCaches.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kerrova {

namespace {
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kCachesOff = "glibc.malloc.tcache_count=0";
}  // namespace

std::optional<std::string> tunablesWithoutThreadCaches(const char* current) {
    if (current == nullptr || *current == '\0') return std::string(kCachesOff);
    if (std::strstr(current, "glibc.malloc.tcache_count=") != nullptr) return std::nullopt;
    return std::string(current) + ":" + kCachesOff;
}

void restartWithoutThreadCaches(char** argv) {
    if (argv == nullptr || argv[0] == nullptr) return;
    const std::optional<std::string> tunables = tunablesWithoutThreadCaches(std::getenv(kTunables));
    if (!tunables) return;
    if (::setenv(kTunables, tunables->c_str(), 1) != 0) return;
    // The same file, whatever the name it was started by; the descriptors stay open.
    ::execv("/proc/self/exe", argv);
}

}  // namespace kerrova
