/*
 * Serves many simulated probes from one thread with epoll. The constructor gives each probe a
 * simulator and a UDP socket, registers the sockets and an eventfd with epoll, and only then
 * starts the thread. That thread hands each request frame to its probe's simulator and sends the
 * answers back, until the destructor writes to the eventfd and joins it.
 */
#include "ProbeFleet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kerrova::test {

ProbeFleet::ProbeFleet(size_t count, const sim::SimOptions& options)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (!epoll_.valid() || !stop_.valid()) throw std::runtime_error("no epoll or eventfd");
    probes_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Probe& probe = probes_[i];
        probe.simulator = std::make_unique<sim::ProbeSimulator>(options);
        // Non-blocking is required: serve() reads a socket until recvfrom fails, and on a blocking
        // one it would hang there and starve the other probes.
        probe.socket = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!probe.socket.valid() ||
            ::bind(probe.socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(probe.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("a probe's socket: " + std::string(std::strerror(errno)));
        probe.port = ntohs(address.sin_port);
        epoll_event event{};
        event.events = EPOLLIN;
        // The event carries the probe's index, and the value `count` marks the stop event: with 36
        // probes, 0 to 35 are probes and 36 means stop.
        event.data.u64 = i;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, probe.socket.get(), &event);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = count;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_.get(), &event);
    // Started last, because serve() reads probes_ without a lock and relies on the vector no
    // longer changing.
    thread_ = std::thread([this] { serve(); });
}

ProbeFleet::~ProbeFleet() {
    const uint64_t one = 1;
    // epoll_wait has no time-out, so this write is what wakes the thread; without it join would
    // wait forever.
    [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

std::string ProbeFleet::target(size_t i) const {
    return "127.0.0.1:" + std::to_string(port(i));
}

void ProbeFleet::serve() {
    epoll_event events[64];
    uint8_t datagram[2048];
    Frame request{};
    Frame answers[2];
    for (;;) {
        const int ready = ::epoll_wait(epoll_.get(), events, 64, -1);
        // An interrupted wait leaves `ready` at -1, so the loop below does nothing and the wait
        // starts again.
        if (ready < 0 && errno != EINTR) return;
        for (int e = 0; e < ready; ++e) {
            const size_t i = events[e].data.u64;
            if (i == probes_.size()) return;
            Probe& probe = probes_[i];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t got;
            while ((got = ::recvfrom(probe.socket.get(), datagram, sizeof datagram, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength)) >= 0) {
                if (got != kFrameSize) continue;
                std::memcpy(request.data(), datagram, kFrameSize);
                const int n = probe.simulator->respond(request, answers);
                for (int a = 0; a < n; ++a)
                    ::sendto(probe.socket.get(), answers[a].data(), kFrameSize, 0,
                             reinterpret_cast<sockaddr*>(&from), fromLength);
                // recvfrom overwrites the length with the sender's, so it is set back to the full
                // size before the next datagram.
                fromLength = sizeof from;
            }
        }
    }
}

}  // namespace kerrova::test
