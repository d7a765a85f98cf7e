// Rate of GetSerialNumber exchanges through ProbeProtocol against the simulator,
// next to bare 66-byte ping-pongs over plain sockets against the same simulator.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "BareExchange.h"
#include "ProbeSimulator.h"
#include "UdpProbeServer.h"
#include "link/UDPCommController.h"
#include "protocol/Frame.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"

using namespace kerrova;
using bench::Clock;

namespace {

double protocolRate(uint16_t port, int n) {
    UDPCommController link(0x7F000001, port);
    ProbeProtocol protocol(&link);
    int32_t serial = 0;
    protocol.GetSerialNumber(serial);  // opens and synchronises outside the timing
    auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        if (protocol.GetSerialNumber(serial) != 0) std::abort();
    return n / bench::secondsSince(start);
}

double bareRate(uint16_t port, int n) { return n / bench::bareUdpSeconds(port, n); }

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    sim::ProbeSimulator simulator{sim::SimOptions{}};
    sim::UdpProbeServer server(simulator);
    if (!server.start(0)) return 1;

    // Interleave the two so both see the same machine load; keep the best of five.
    double bare = 0, protocol = 0;
    for (int round = 0; round < 5; ++round) {
        bare = std::max(bare, bareRate(server.port(), n));
        protocol = std::max(protocol, protocolRate(server.port(), n));
    }
    std::printf("exchanges per run:        %d\n", n);
    std::printf("bare ping-pong:           %.0f /s\n", bare);
    std::printf("ProbeProtocol exchange:   %.0f /s\n", protocol);
    std::printf("ratio bare/protocol:      %.3f (target <= 1.05)\n", bare / protocol);
    server.stop();
    return 0;
}
