#include "link/UDPCommController.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/TraceLog.h"

namespace kerrova {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

UDPCommController::UDPCommController(uint32_t peerAddress, uint16_t peerPort)
    : peerAddress_(peerAddress), peerPort_(peerPort) {}

UDPCommController::~UDPCommController() {
    if (socket_.valid()) close();
}

int UDPCommController::open() {
    std::lock_guard lock(mutex_);
    if (state == CommState::Open || socket_.valid()) return -1;

    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return -1;

    peerSocketAddress_ = {};
    peerSocketAddress_.sin_family = AF_INET;
    peerSocketAddress_.sin_port = htons(peerPort_);
    peerSocketAddress_.sin_addr.s_addr = htonl(peerAddress_);

    // Any local address: the host name often resolves to a loopback address, from
    // which no probe on the LAN could be reached.
    localSocketAddress_ = {};
    localSocketAddress_.sin_family = AF_INET;
    localSocketAddress_.sin_port = 0;
    localSocketAddress_.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&localSocketAddress_),
               sizeof localSocketAddress_) != 0)
        return -1;

    socket_ = std::move(sock);
    receiveTimeoutMs_ = -1;
    sentLength_ = 0;
    state = CommState::Open;
    return 0;
}

// Keeps close from releasing the socket while a send or receive is using it.
class UDPCommController::InUse {
  public:
    explicit InUse(UDPCommController& self) : self_(self) {
        std::lock_guard lock(self_.mutex_);
        entered_ = self_.state == CommState::Open && self_.socket_.valid();
        if (entered_) ++self_.readers_;
    }
    ~InUse() {
        if (!entered_) return;
        std::lock_guard lock(self_.mutex_);
        if (--self_.readers_ == 0) self_.readersGone_.notify_all();
    }
    explicit operator bool() const { return entered_; }

  private:
    UDPCommController& self_;
    bool entered_ = false;
};

int UDPCommController::send(const uint8_t* data, int count) {
    InUse inUse(*this);
    if (!inUse || count < 0) return -1;
    sentLength_ = count;
    sentHead_[0] = count > 0 ? data[0] : 0;
    sentHead_[1] = count > 1 ? data[1] : 0;
    ssize_t sent =
        ::sendto(socket_.get(), data, static_cast<size_t>(count), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&peerSocketAddress_), sizeof peerSocketAddress_);
    if (sent < 0) {
        state = CommState::Failed;
        return -1;
    }
    return static_cast<int>(sent);
}

int UDPCommController::setReceiveTimeout(int ms) {
    if (ms == receiveTimeoutMs_) return 0;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
    receiveTimeoutMs_ = ms;
    return 0;
}

int UDPCommController::receive(uint8_t* buffer, int length, int timeoutMs) {
    InUse inUse(*this);
    if (!inUse) return -1;

    // The wait is the blocking receive itself (one system call per answer); close
    // ends it early by shutting the socket down, which makes it return at once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (bool firstPass = true;; firstPass = false) {
        if (abortFlag != nullptr && *abortFlag) return 0;
        int left = remainingMs(deadline);
        // Dropped datagrams arriving without pause must not stretch the wait.
        if (left <= 0 && !firstPass) return 0;
        // With someone to give up for, wait in short slices so that their abort is
        // seen at once; the slice stays the same, so the socket option is set once.
        if (abortFlag != nullptr) left = std::min(left, kAbortSliceMs);
        int flags = MSG_TRUNC;
        if (left <= 0)
            flags |= MSG_DONTWAIT;
        else if (setReceiveTimeout(left) != 0) {
            state = CommState::Failed;
            return -1;
        }

        uint8_t datagram[kMaxDatagram + 1];
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        ssize_t got = ::recvfrom(socket_.get(), datagram, sizeof datagram, flags,
                                 reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (state != CommState::Open) return -1;  // closed meanwhile
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (remainingMs(deadline) <= 0) return 0;
                continue;
            }
            // EINTR, or an ICMP "port unreachable" from an earlier send: the wait
            // goes on, so a probe that is not listening looks like a silent one.
            if (errno == EINTR || errno == ECONNREFUSED) continue;
            state = CommState::Failed;
            return -1;
        }
        // The sender first: what a foreign address sends, however large, is ignored.
        if (sourceLength < sizeof source || source.sin_family != AF_INET ||
            ntohl(source.sin_addr.s_addr) != peerAddress_)
            continue;
        // Only a whole frame is an answer: a short, long or empty datagram from the
        // peer's address is dropped, so it can neither pass for one nor fail the link.
        if (sentLength_ == 0 || got != sentLength_ || got > kMaxDatagram) {
            TraceLog("UDP datagram of %ld bytes from port %u dropped\r\n", static_cast<long>(got),
                     static_cast<unsigned>(ntohs(source.sin_port)));
            continue;
        }
        // Another port of the probe's address takes the later sends only with the
        // answer to the request just sent: a stray datagram must not divert them.
        if (source.sin_port != peerSocketAddress_.sin_port) {
            if (datagram[0] != sentHead_[0] || datagram[1] != sentHead_[1]) {
                TraceLog("UDP datagram from port %u dropped: not the answer\r\n",
                         static_cast<unsigned>(ntohs(source.sin_port)));
                continue;
            }
            std::lock_guard lock(mutex_);
            peerSocketAddress_.sin_port = source.sin_port;
        }

        int count = static_cast<int>(got) < length ? static_cast<int>(got) : length;
        if (count > 0) std::memcpy(buffer, datagram, static_cast<size_t>(count));
        return count;
    }
}

int UDPCommController::close() {
    std::unique_lock lock(mutex_);
    state = CommState::Closed;
    if (!socket_.valid()) return -1;
    // Wakes a receive blocked on the socket (and makes a receive that is about to
    // block return at once); the descriptor is released only after it has left.
    ::shutdown(socket_.get(), SHUT_RDWR);
    readersGone_.wait(lock, [this] { return readers_ == 0; });
    socket_.reset();
    return 0;
}

uint16_t UDPCommController::currentPeerPort() const {
    std::lock_guard lock(mutex_);
    return ntohs(peerSocketAddress_.sin_port);
}

uint16_t UDPCommController::localPort() const {
    std::lock_guard lock(mutex_);
    if (!socket_.valid()) return 0;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
    return ntohs(bound.sin_port);
}

}  // namespace kerrova
