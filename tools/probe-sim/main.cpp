// kerrova-probe-sim: plays a NET probe on 127.0.0.1 for the program, its tests and demos.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "ProbeSimulator.h"
#include "PtyProbeServer.h"
#include "UdpProbeServer.h"

using namespace kerrova::sim;

namespace {

const char* const kUsage =
    "Usage: kerrova-probe-sim [options]\n"
    "Plays a NET probe over UDP on 127.0.0.1. The first line printed names the\n"
    "endpoint, e.g. \"udp 127.0.0.1 40123\". Stops on SIGINT or SIGTERM.\n"
    "\n"
    "  --port N            UDP port to listen on (default 2300; 0 picks a free one)\n"
    "  --serial N          serial number the probe reports (default 12345)\n"
    "  --firmware TEXT     firmware version text (default 3.07)\n"
    "  --pty               serve over a pseudo-terminal with the serial line's\n"
    "                      framing instead of UDP; the first line names it,\n"
    "                      e.g. \"pty /dev/pts/4\"\n"
    "\n"
    "Fault injection:\n"
    "  --lose-first N      never send the first N answers\n"
    "  --lose-rate R       lose each later answer with probability R (0..1)\n"
    "  --seed N            seed for --lose-rate (default 1)\n"
    "  --crc-first N       answer the first N requests with a CRC-error answer (206)\n"
    "  --stray             send a stray answer with the previous sequence number\n"
    "                      before every real answer\n"
    "  --refuse LIST       refuse these opcodes (203), comma-separated, e.g. 13,15\n"
    "  --delay-ms N        delay every answer by N milliseconds\n"
    "  --silent            never answer\n"
    "  --serial-noise      with --pty: stray bytes, broken frames and frames with a\n"
    "                      bad CRC between the answers (drawn from --seed)\n"
    "  --help              this text\n";

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-probe-sim: %s (see --help)\n", message.c_str());
    std::exit(2);
}

long parseNumber(const char* option, const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        usageError(std::string("bad value for ") + option + ": " + text);
    return value;
}

double parseRate(const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 0.0 && value <= 1.0))
        usageError(std::string("bad value for --lose-rate: ") + text);
    return value;
}

void parseRefused(const char* text, std::set<uint8_t>& refused) {
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
        refused.insert(static_cast<uint8_t>(parseNumber("--refuse", item.c_str(), 0, 255)));
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    long port = 2300;
    bool pty = false, serialNoise = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usageError("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--port") {
            port = parseNumber("--port", value(), 0, 65535);
        } else if (arg == "--serial") {
            options.initial.serialNumber =
                static_cast<uint32_t>(parseNumber("--serial", value(), 0, 4294967295L));
        } else if (arg == "--firmware") {
            options.initial.firmwareVersion = value();
        } else if (arg == "--lose-first") {
            options.faults.loseFirst = static_cast<int>(parseNumber("--lose-first", value(), 0, 1 << 30));
        } else if (arg == "--lose-rate") {
            options.faults.loseRate = parseRate(value());
        } else if (arg == "--seed") {
            options.faults.seed = static_cast<uint32_t>(parseNumber("--seed", value(), 0, 4294967295L));
        } else if (arg == "--crc-first") {
            options.faults.crcFirst = static_cast<int>(parseNumber("--crc-first", value(), 0, 1 << 30));
        } else if (arg == "--stray") {
            options.faults.stray = true;
        } else if (arg == "--refuse") {
            parseRefused(value(), options.faults.refuse);
        } else if (arg == "--delay-ms") {
            options.faults.delayMs = static_cast<int>(parseNumber("--delay-ms", value(), 0, 600000));
        } else if (arg == "--silent") {
            options.faults.silent = true;
        } else if (arg == "--pty") {
            pty = true;
        } else if (arg == "--serial-noise") {
            serialNoise = true;
        } else {
            usageError("unknown option " + arg);
        }
    }

    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Blocked until sigsuspend so that a signal cannot slip in between the check
    // and the wait; the server thread inherits the mask and never sees them.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);

    ProbeSimulator simulator(options);
    if (serialNoise && !pty) usageError("--serial-noise needs --pty");
    if (pty) {
        PtyProbeServer ptyServer(simulator, serialNoise, options.faults.seed);
        if (!ptyServer.start()) {
            std::fprintf(stderr, "kerrova-probe-sim: cannot open a pseudo-terminal: %s\n",
                         std::strerror(errno));
            return 1;
        }
        std::printf("pty %s\n", ptyServer.path().c_str());
        std::fflush(stdout);
        while (!stopRequested) sigsuspend(&waitMask);
        ptyServer.stop();
        return 0;
    }
    UdpProbeServer server(simulator);
    if (!server.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "kerrova-probe-sim: cannot listen on 127.0.0.1 port %ld: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    std::printf("udp 127.0.0.1 %u\n", server.port());
    std::fflush(stdout);

    while (!stopRequested) sigsuspend(&waitMask);
    server.stop();
    return 0;
}
