/*
 * Writes first and polls only when the descriptor has no room, so even a limitMs of 0 gets one
 * attempt, and cancelFd is looked at only after a wait.
 */
#include "base/writeWithin.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kerrova {

int writeWithin(int fd, const uint8_t* bytes, int count, int cancelFd, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    int written = 0;
    while (written < count) {
        ssize_t n = ::write(fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Rounded down to whole milliseconds: with 0.6 ms left the count is 0 and the loop ends.
        if (left.count() <= 0) break;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        int ready = ::poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        // Any event counts, a hang-up or error on cancelFd included.
        if (cancelFd >= 0 && fds[1].revents != 0) break;
    }
    return written;
}

}  // namespace kerrova
