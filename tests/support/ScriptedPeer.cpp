#include "support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace kerrova::test {

namespace {

UniqueFd bindUdp(const char* address, uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind failed");
    // The bind asked for port 0, so the kernel chose a free one; only getsockname can tell which.
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

ScriptedPeer::ScriptedPeer(Script script, const char* bindAddress)
    : script_(std::move(script)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    socket_ = bindUdp(bindAddress, port_);
    other_ = bindUdp(bindAddress, otherPort_);
    // Started last, because serve uses both sockets and the eventfd at once.
    thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    uint64_t one = 1;
    // Wakes the poll in serve, which has no timeout; without it the join below would wait for
    // ever.
    [[maybe_unused]] ssize_t w = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

std::vector<Bytes> ScriptedPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool ScriptedPeer::waitForRequests(size_t n) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return received_.size() >= n; });
}

void ScriptedPeer::sendUnasked(const Bytes& bytes, bool fromOtherPort) {
    std::lock_guard lock(mutex_);
    // Until a first datagram has arrived there is no address to send to, so the call does nothing.
    if (lastSender_.empty()) return;
    ::sendto(fromOtherPort ? other_.get() : socket_.get(), bytes.data(), bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(lastSender_.data()),
             static_cast<socklen_t>(lastSender_.size()));
}

void ScriptedPeer::serve() {
    for (;;) {
        pollfd fds[3] = {
            {socket_.get(), POLLIN, 0}, {other_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) continue;
        if (fds[2].revents != 0) return;
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            uint8_t buffer[4096];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t got = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) continue;
            Bytes request(buffer, buffer + got);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(request);
                auto* raw = reinterpret_cast<const uint8_t*>(&from);
                lastSender_.assign(raw, raw + fromLength);
            }
            arrived_.notify_all();
            if (i == 1 && otherPortSilent_) continue;
            for (const Reply& reply : script_(request))
                ::sendto(reply.fromOtherPort ? other_.get() : socket_.get(), reply.bytes.data(),
                         reply.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }
}

ScriptedPeer::Script relayTo(uint16_t port, std::function<bool()> fromOtherPort) {
    // std::function needs a callable it can copy; through the shared pointer the copies use one
    // socket, closed with the last of them.
    auto relay = std::make_shared<UniqueFd>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(relay->get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        throw std::runtime_error("relay connect failed");
    // The script runs on the peer's only thread, so a silent server may hold up other requests and
    // the destructor for 2 s; after that the request goes unanswered.
    timeval wait{2, 0};
    ::setsockopt(relay->get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return [relay, fromOtherPort](const Bytes& request) -> std::vector<Reply> {
        if (::send(relay->get(), request.data(), request.size(), 0) < 0) return {};
        uint8_t buffer[4096];
        ssize_t got = ::recv(relay->get(), buffer, sizeof buffer, 0);
        if (got <= 0) return {};
        return {{Bytes(buffer, buffer + got), fromOtherPort && fromOtherPort()}};
    };
}

Bytes frameBytes(uint8_t type, uint8_t sequence, std::initializer_list<uint8_t> payload) {
    // Two header bytes leave room for at most 64 of payload: frameBytes(5, 1, {9}) gives 5, 1, 9
    // and 63 zeros.
    Bytes frame(66, 0);
    frame[0] = type;
    frame[1] = sequence;
    size_t i = 2;
    for (uint8_t b : payload) frame[i++] = b;
    return frame;
}

}  // namespace kerrova::test
