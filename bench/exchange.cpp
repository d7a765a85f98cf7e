// Rate of GetSerialNumber exchanges through ProbeProtocol against the simulator,
// next to bare 66-byte ping-pongs over plain sockets against the same simulator.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ProbeSimulator.h"
#include "UdpProbeServer.h"
#include "link/UDPCommController.h"
#include "protocol/Frame.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"

using namespace kerrova;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double protocolRate(uint16_t port, int n) {
    UDPCommController link(0x7F000001, port);
    ProbeProtocol protocol(&link);
    int32_t serial = 0;
    protocol.GetSerialNumber(serial);  // opens and synchronises outside the timing
    auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        if (protocol.GetSerialNumber(serial) != 0) std::abort();
    return n / seconds(start);
}

double bareRate(uint16_t port, int n) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7F000001);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    Frame frame{};
    frame[0] = opcode::GetSerialNumber;
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        frame[1] = static_cast<uint8_t>(i % 255 + 1);
        if (::send(fd, frame.data(), frame.size(), 0) != kFrameSize) std::abort();
        if (::recv(fd, frame.data(), frame.size(), 0) != kFrameSize) std::abort();
    }
    double rate = n / seconds(start);
    ::close(fd);
    return rate;
}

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
