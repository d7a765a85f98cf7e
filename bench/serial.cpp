// Rate of GetSerialNumber exchanges through ProbeProtocol and the USB transport's
// serial link against the simulator on a pseudo-terminal, next to bare framed
// ping-pongs over the same pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "PtyProbeServer.h"
#include "base/UniqueFd.h"
#include "link/SerialFramer.h"
#include "link/StaticBridgeDiscovery.h"
#include "link/USBCommController.h"
#include "protocol/Frame.h"
#include "protocol/Opcodes.h"
#include "protocol/ProbeProtocol.h"

using namespace kerrova;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Builds a fresh link and protocol on each call. Both are locals, so they are destroyed before
// main's next bareRate run opens the same port.
double protocolRate(const std::string& port, int n) {
    USBCommController link(std::make_shared<StaticBridgeDiscovery>(
                               std::vector{StaticBridgeDiscovery::netProbeOn(port)}),
                           nullptr);
    ProbeProtocol protocol(&link);
    int32_t serial = 0;
    if (protocol.GetSerialNumber(serial) != 0) std::abort();  // opens outside the timing
    auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        if (protocol.GetSerialNumber(serial) != 0) std::abort();
    return n / seconds(start);
}

// Reads until the framer yields a whole frame.
void readFrame(int fd, SerialFramer& framer) {
    uint8_t bytes[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A poll that times out after a second or fails gives something other than 1, so a lost
        // reply ends the benchmark instead of skewing the rate.
        if (::poll(&p, 1, 1000) != 1) std::abort();
        ssize_t got = ::read(fd, bytes, sizeof bytes);
        // The descriptor is non-blocking, so an empty or failed read just goes back to the poll.
        if (got <= 0) continue;
        framer.append(bytes, static_cast<int>(got));
        // One read may bring only part of a frame; the caller's framer outlives this loop and
        // gathers the pieces until a payload comes out.
        if (auto payload = framer.extract()) {
            if (payload->size() != static_cast<size_t>(kFrameSize)) std::abort();
            return;
        }
    }
}

// The baseline: the same request with the same framing, but without ProbeProtocol and
// USBCommController. Of each reply only the payload size is checked.
double bareRate(const std::string& port, int n) {
    UniqueFd fd(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios settings{};
    if (!fd.valid() || ::tcgetattr(fd.get(), &settings) != 0) std::abort();
    // Copied before cfmakeraw changes the settings, so that the terminal can be put back as it was
    // found.
    termios saved = settings;
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B115200);
    ::tcsetattr(fd.get(), TCSANOW, &settings);
    ::tcflush(fd.get(), TCIOFLUSH);

    SerialFramer framer;
    Frame frame{};
    frame[kOpcodeByte] = opcode::GetSerialNumber;
    uint8_t line[SerialFramer::kMaxEncodedSize];
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        // Cycles through 1 to 255 and skips 0: i = 254 gives 255, i = 255 gives 1 again.
        frame[kSequenceByte] = static_cast<uint8_t>(i % 255 + 1);
        int length = framer.encode(frame.data(), kFrameSize, line, sizeof line);
        // A short write aborts too, since a partly sent request would get no proper answer.
        if (::write(fd.get(), line, static_cast<size_t>(length)) != length) std::abort();
        readFrame(fd.get(), framer);
    }
    // Taken before the settings are restored, which keeps that call out of the timing.
    double rate = n / seconds(start);
    ::tcsetattr(fd.get(), TCSANOW, &saved);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    sim::ProbeSimulator simulator{sim::SimOptions{}};
    sim::PtyProbeServer server(simulator);
    if (!server.start()) return 1;

    // Interleave the two so both see the same machine load; keep the best of each.
    double bare = 0, protocol = 0;
    for (int round = 0; round < 15; ++round) {
        bare = std::max(bare, bareRate(server.path(), n));
        protocol = std::max(protocol, protocolRate(server.path(), n));
    }
    std::printf("exchanges per run:             %d\n", n);
    std::printf("bare framed ping-pong:         %.0f /s\n", bare);
    std::printf("GetSerialNumber over serial:   %.0f /s\n", protocol);
    // Rates, so higher is better: 950 against 1000 exchanges a second prints 0.950 and meets the
    // target.
    std::printf("ratio protocol/bare:           %.3f (target >= 0.9)\n", protocol / bare);
    server.stop();
    return 0;
}
