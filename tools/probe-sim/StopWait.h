#pragma once

#include <poll.h>

#include <cerrno>

namespace kerrova::sim {

enum class Wake { Ready, Stopped, Failed };

// Waits until fd is readable (or fails or hangs up: revents tells) or stopFd, the
// server's stop event, is signalled; a signal's interruption is waited through.
inline Wake waitReadable(int fd, int stopFd, short& revents) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Wake::Failed;
        }
        if (fds[1].revents != 0) return Wake::Stopped;
        revents = fds[0].revents;
        return Wake::Ready;
    }
}

}  // namespace kerrova::sim
