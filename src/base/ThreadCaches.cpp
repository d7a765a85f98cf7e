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
    // The same file, whatever the name it was started by, and by its own name, which
    // the process then keeps ("exe" otherwise, in ps and top). A file replaced since
    // (an upgrade under way) is not started again. The descriptors stay open.
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path - 1) return;
    path[length] = '\0';
    if (std::strstr(path, " (deleted)") != nullptr) return;
    if (::setenv(kTunables, tunables->c_str(), 1) != 0) return;
    ::execv(path, argv);
}

}  // namespace kerrova
