#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/StandardDescriptors.h"

using namespace kerrova;

namespace {

bool isDevNull(int fd) {
    struct stat seen {
    }, null{};
    return ::fstat(fd, &seen) == 0 && ::stat("/dev/null", &null) == 0 &&
           seen.st_rdev == null.st_rdev && S_ISCHR(seen.st_mode);
}

// In a child with the given standard descriptors closed: after the call, each of
// 0, 1 and 2 is open, and the next file opened gets a descriptor of its own.
// The child's exit status says what went wrong.
int closedThenEnsured(bool in, bool out, bool err) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (in) ::close(0);
        if (out) ::close(1);
        if (err) ::close(2);
        ensureStandardDescriptors();
        for (int fd = 0; fd <= 2; ++fd)
            if (::fcntl(fd, F_GETFD) == -1) ::_exit(10 + fd);
        if ((in && !isDevNull(0)) || (out && !isDevNull(1)) || (err && !isDevNull(2))) ::_exit(20);
        if (out && ::write(1, "x", 1) != 1) ::_exit(21);
        int next = ::open("/dev/zero", O_RDONLY);
        ::_exit(next > 2 ? 0 : 30);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    for (int mask = 0; mask < 8; ++mask)
        EXPECT_EQ(closedThenEnsured(mask & 1, mask & 2, mask & 4), 0) << "closed mask " << mask;
}

}  // namespace
