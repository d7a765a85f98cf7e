// kerrova-probe-sim: plays a NET probe on 127.0.0.1 for the program, its tests and demos.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Handlers.h"
#include "ProbeSimulator.h"
#include "PtyProbeServer.h"
#include "SimCommandLine.h"
#include "UdpProbeServer.h"
#include "base/AtomicFile.h"
#include "base/StandardDescriptors.h"
#include "base/TraceLog.h"
#include "protocol/Opcodes.h"

using namespace kerrova::sim;

namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t quietRequested = 0;
volatile sig_atomic_t clearRequested = 0;

void onSignal(int) { stopRequested = 1; }
void onQuiet(int) { quietRequested = 1; }
void onClear(int) { clearRequested = 1; }

// Waits for the stop signal, doing meanwhile what the other signals ask.
void serveSignals(ProbeSimulator& simulator, PtyProbeServer* ptyServer, const sigset_t& waitMask) {
    while (!stopRequested) {
        sigsuspend(&waitMask);
        if (quietRequested) {
            quietRequested = 0;
            simulator.setFaults(Faults{});
            simulator.withState([](ProbeState& state) { state.eventEverySeconds = 0; });
            if (ptyServer != nullptr) ptyServer->setNoise(false);
        }
        if (clearRequested) {
            clearRequested = 0;
            simulator.withState([](ProbeState& state) {
                kerrova::Frame request{}, answer{};
                handlerTable()[kerrova::opcode::ClearLog](state, request, answer);
            });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    kerrova::ensureStandardDescriptors();
    // The demo's simulator sits beside the window program: its trace is its own.
    kerrova::tracelog::setFileNames(kerrova::tracelog::kSimulatorFileName,
                                    kerrova::tracelog::kSimulatorOldFileName);
    SimCommandLine line = parseCommandLine(argc, argv);
    const SimOptions& options = line.options;
    const long port = line.port;

    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = onQuiet;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = onClear;
    sigaction(SIGUSR2, &action, nullptr);
    // Blocked until sigsuspend so that a signal cannot slip in between the check
    // and the wait; the server thread inherits the mask and never sees them.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);

    ProbeSimulator simulator(options);
    if (!line.recordFile.empty() && !simulator.recordTo(line.recordFile)) {
        const int error = errno;
        std::fprintf(stderr, "kerrova-probe-sim: cannot write %s: %s\n", line.recordFile.c_str(),
                     kerrova::writeFailureText(line.recordFile, error).c_str());
        return 1;
    }
    if (line.pty) {
        PtyProbeServer ptyServer(simulator, line.serialNoise, options.faults.seed);
        if (!ptyServer.start()) {
            std::fprintf(stderr, "kerrova-probe-sim: cannot open a pseudo-terminal: %s\n",
                         std::strerror(errno));
            return 1;
        }
        std::printf("pty %s\n", ptyServer.path().c_str());
        std::fflush(stdout);
        serveSignals(simulator, &ptyServer, waitMask);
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
    serveSignals(simulator, nullptr, waitMask);
    server.stop();
    return 0;
}
