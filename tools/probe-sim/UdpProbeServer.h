#pragma once

#include <cstdint>
#include <thread>

#include "ProbeSimulator.h"
#include "base/UniqueFd.h"

namespace kerrova::sim {

// Serves a ProbeSimulator on 127.0.0.1 over UDP, one frame per datagram, from a
// thread of its own. Usable in-process from tests.
class UdpProbeServer {
  public:
    explicit UdpProbeServer(ProbeSimulator& simulator);
    ~UdpProbeServer();
    UdpProbeServer(const UdpProbeServer&) = delete;
    UdpProbeServer& operator=(const UdpProbeServer&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and starts serving; false on failure.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }
    // The simulator's stall (ProbeSimulator::stall): the requests wait on the socket.
    void stall(int ms) { simulator_.stall(ms); }

  private:
    void serve();
    bool waitForStop(int ms);

    ProbeSimulator& simulator_;
    UniqueFd socket_;
    UniqueFd stop_;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace kerrova::sim
