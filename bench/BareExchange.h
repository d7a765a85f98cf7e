#pragma once

// The yardstick of the exchange benchmarks: 66-byte GetSerialNumber frames sent and
// answered over a plain connected UDP socket, with nothing of the program's in between.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "protocol/Frame.h"
#include "protocol/Opcodes.h"

namespace kerrova::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds that n bare ping-pongs with the simulator on 127.0.0.1:port take.
inline double bareUdpSeconds(uint16_t port, int n) {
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
    double took = secondsSince(start);
    ::close(fd);
    return took;
}

}  // namespace kerrova::bench
