#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"

namespace kerrova::test {

using Bytes = std::vector<uint8_t>;

// One datagram to send back, and from which local port of the peer's (0: the
// port the request arrived on).
struct Reply {
    Bytes bytes;
    bool fromOtherPort = false;
};

// A UDP peer on 127.0.0.1 whose answers a test scripts byte for byte.
class ScriptedPeer {
  public:
    using Script = std::function<std::vector<Reply>(const Bytes& request)>;

    explicit ScriptedPeer(Script script, const char* bindAddress = "127.0.0.1");
    ~ScriptedPeer();

    uint16_t port() const { return port_; }
    uint16_t otherPort() const { return otherPort_; }
    // Every datagram received so far, on either port.
    std::vector<Bytes> received() const;
    // Waits (up to a minute, on a busy machine) until at least n datagrams have arrived.
    bool waitForRequests(size_t n) const;
    // Sends a datagram to the last sender, unasked.
    void sendUnasked(const Bytes& bytes, bool fromOtherPort = false);
    // From now on requests that arrive on the other port are recorded but not
    // answered: a peer that answered once from there and is gone.
    void silenceOtherPort() { otherPortSilent_ = true; }

  private:
    void serve();

    Script script_;
    UniqueFd socket_, other_, stop_;
    uint16_t port_ = 0, otherPort_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Bytes> received_;
    std::vector<uint8_t> lastSender_;
    std::atomic<bool> otherPortSilent_{false};
    std::thread thread_;
};

// A script that hands each request to a UDP server on 127.0.0.1:port (a simulator)
// and gives back its answer, from the other port when fromOtherPort says so: the
// real probe behind a peer that can also misbehave.
ScriptedPeer::Script relayTo(uint16_t port, std::function<bool()> fromOtherPort = {});

// A 66-byte answer frame.
Bytes frameBytes(uint8_t type, uint8_t sequence, std::initializer_list<uint8_t> payload = {});

}  // namespace kerrova::test
