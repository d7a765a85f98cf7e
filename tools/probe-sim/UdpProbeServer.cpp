/*
 * Answers probe frames over a loopback UDP socket from one background thread. Each datagram of
 * exactly one frame goes to the simulator, and the answers it produces return to the sender. start
 * opens the descriptors and then launches the thread; stop signals an event descriptor, joins the
 * thread and only then closes them. That event ends the idle wait, a stall and an answer delay
 * alike.
 */
#include "UdpProbeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kerrova::sim {

UdpProbeServer::UdpProbeServer(ProbeSimulator& simulator) : simulator_(simulator) {}

UdpProbeServer::~UdpProbeServer() { stop(); }

bool UdpProbeServer::start(uint16_t port) {
    // Refuses a second start while serving; after stop the thread is no longer joinable and start
    // works again.
    if (thread_.joinable()) return false;
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    UniqueFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!sock.valid() || !stopFd.valid()) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    socklen_t length = sizeof address;
    // Reads back the bound address, since with port 0 the kernel has chosen the number.
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    port_ = ntohs(address.sin_port);
    // The descriptors must be in the members before the thread starts, because serve reads them
    // there.
    socket_ = std::move(sock);
    stop_ = std::move(stopFd);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void UdpProbeServer::stop() {
    if (!thread_.joinable()) return;
    // An eventfd takes an 8-byte integer. Nobody reads the counter back, so it stays readable and
    // each later poll sees the stop too.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
    socket_.reset();
    stop_.reset();
}

bool UdpProbeServer::waitForStop(int ms) {
    pollfd fd{stop_.get(), POLLIN, 0};
    return ::poll(&fd, 1, ms) > 0;
}

void UdpProbeServer::serve() {
    // Fixed buffers: answering must not allocate per frame.
    uint8_t datagram[2048];
    Frame request{};
    Frame answers[2];
    for (;;) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        // A stalled probe leaves its requests waiting in turn, and takes them after.
        if (const int stalled = simulator_.stallRemainingMs(); stalled > 0) {
            if (waitForStop(stalled)) return;
            // Goes round again instead of reading, so a stall that was extended meanwhile is
            // waited out as well.
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // A datagram can be discarded after poll reported it; without MSG_DONTWAIT the thread
        // would then block here, deaf to stop.
        ssize_t got = ::recvfrom(socket_.get(), datagram, sizeof datagram, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) continue;
        // Anything but a whole frame is not a request.
        if (got != kFrameSize) continue;
        std::memcpy(request.data(), datagram, kFrameSize);
        int n = simulator_.respond(request, answers);
        if (n > 0 && simulator_.answerDelayMs() > 0 && waitForStop(simulator_.answerDelayMs()))
            return;
        for (int i = 0; i < n; ++i)
            ::sendto(socket_.get(), answers[i].data(), kFrameSize, 0,
                     reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

}  // namespace kerrova::sim
