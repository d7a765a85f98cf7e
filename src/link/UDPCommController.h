#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/UniqueFd.h"
#include "link/CommController.h"

namespace kerrova {

// A NET probe on the network: one frame per UDP datagram.
class UDPCommController : public CommController {
  public:
    // The largest datagram read whole; a longer one is dropped like any other
    // datagram that is not an answer.
    static constexpr int kMaxDatagram = 128;
    // How often a wait looks at the abort flag of the exchange using the link.
    static constexpr int kAbortSliceMs = 20;

    UDPCommController(uint32_t peerAddress, uint16_t peerPort);
    ~UDPCommController() override;

    int open() override;
    int send(const uint8_t* data, int count) override;
    int receive(uint8_t* buffer, int length, int timeoutMs) override;
    // May be called from another thread while receive waits; that receive then
    // returns -1 at once, and the socket is released only after it has left.
    int close() override;

    uint32_t peerAddress() const { return peerAddress_; }
    uint16_t peerPort() const { return peerPort_; }
    // The port later sends go to: the configured one after open, moved only by a
    // well-formed answer from another port of the peer address.
    uint16_t currentPeerPort() const;
    // The local port bound by open, 0 without a socket.
    uint16_t localPort() const;

  private:
    class InUse;
    int setReceiveTimeout(int ms);
    friend class InUse;

    const uint32_t peerAddress_;
    const uint16_t peerPort_;
    UniqueFd socket_;
    sockaddr_in peerSocketAddress_{};
    sockaddr_in localSocketAddress_{};

    mutable std::mutex mutex_;
    std::condition_variable readersGone_;
    int readers_ = 0;
    int receiveTimeoutMs_ = -1;  // what SO_RCVTIMEO is set to now
    // The last request sent: an answer is a datagram of its size, and only one that
    // also carries its first two bytes (opcode and sequence number) may move the port.
    int sentLength_ = 0;
    uint8_t sentHead_[2] = {};
};

}  // namespace kerrova
