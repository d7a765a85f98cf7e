// kerrova-probe-sim: plays a NET probe on 127.0.0.1 for the program, its tests and demos.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "GadgetServing.h"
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

// The handlers only set these flags, as little else is allowed inside a signal handler;
// serveSignals does the work on the main thread.
volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t quietRequested = 0;
volatile sig_atomic_t clearRequested = 0;

void onSignal(int) {
    stopRequested = 1;
}
void onQuiet(int) {
    quietRequested = 1;
}
void onClear(int) {
    clearRequested = 1;
}

// Waits for the stop signal, doing meanwhile what the other signals ask.
void serveSignals(ProbeSimulator& simulator, PtyProbeServer* ptyServer, const sigset_t& waitMask) {
    while (!stopRequested) {
        // Swaps in waitMask and sleeps as one step, then puts the block back before returning. The
        // handlers therefore run during this call, and the flags cannot change while they are
        // tested below.
        sigsuspend(&waitMask);
        if (quietRequested) {
            quietRequested = 0;
            simulator.setFaults(Faults{});
            // With an interval of 0, appendDueEvents returns at once, so no more timed events are
            // added.
            simulator.withState([](ProbeState& state) { state.eventEverySeconds = 0; });
            // There is a pseudo-terminal server only in that mode; the others pass null.
            if (ptyServer != nullptr) ptyServer->setNoise(false);
        }
        if (clearRequested) {
            clearRequested = 0;
            simulator.withState([](ProbeState& state) {
                kerrova::Frame request{}, answer{};
                // Runs the handler registered for the ClearLog opcode on a zeroed request, and
                // drops the answer.
                handlerTable()[kerrova::opcode::ClearLog](state, request, answer);
            });
        }
    }
}

// Carries out the lines appended to the control file until stopped; a line is taken
// once it is whole (ends in a newline).
class ControlReader {
  public:
    ControlReader(ProbeSimulator& simulator, std::string path)
        : simulator_(simulator), path_(std::move(path)) {
        // Without a path no thread is started, and the destructor has nothing to join.
        if (!path_.empty()) thread_ = std::thread([this] { run(); });
    }
    ~ControlReader() {
        // Set before the join, or run would never end. The thread notices it after its current
        // pass, including the 100 ms sleep.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run() {
        std::streamoff offset = 0;
        std::string pending;
        while (!stop_) {
            // Opened anew on each pass, so the file may appear later or be replaced; only offset
            // carries over.
            std::ifstream in(path_, std::ios::binary);
            if (in) {
                in.seekg(0, std::ios::end);
                const std::streamoff size = in.tellg();
                if (size < offset) offset = 0;  // emptied: start again at its top
                in.seekg(offset);
                std::string chunk(static_cast<size_t>(size - offset), '\0');
                in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                // Counts just the bytes really read, so that offset does not skip any after a
                // short read.
                chunk.resize(static_cast<size_t>(in.gcount()));
                offset += static_cast<std::streamoff>(chunk.size());
                // Keeps an unfinished line for the next pass: after "ab\ncd" the line ab is
                // carried out and cd waits for its newline.
                pending += chunk;
                for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    std::string error;
                    // A refused line is reported and the following ones are still carried out.
                    if (!simulator_.control(line, error))
                        std::fprintf(stderr, "kerrova-probe-sim: %s\n", error.c_str());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    ProbeSimulator& simulator_;
    std::string path_;
    std::atomic<bool> stop_{false};
    // Declared last, so path_ and stop_ are already constructed when the thread starts using them.
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    kerrova::ensureStandardDescriptors();
    // The demo's simulator sits beside the window program: its trace is its own.
    kerrova::tracelog::setFileNames(kerrova::tracelog::kSimulatorFileName,
                                    kerrova::tracelog::kSimulatorOldFileName);
    SimCommandLine line = parseCommandLine(argc, argv);
    const SimOptions& options = line.options;
    const long port = line.port;

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The same structure is reused with only the handler changed; its empty mask and zero flags
    // stay.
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
    // Must come before the first thread is created, the control reader's included: a thread with
    // these signals unblocked could take one, and the sigsuspend on the main thread would not
    // wake. The earlier mask is saved in waitMask for that wait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);

    ProbeSimulator simulator(options);
    if (!line.recordFile.empty() && !simulator.recordTo(line.recordFile)) {
        // Copied at once, because the calls that build the message may change errno.
        const int error = errno;
        std::fprintf(stderr, "kerrova-probe-sim: cannot write %s: %s\n", line.recordFile.c_str(),
                     kerrova::writeFailureText(line.recordFile, error).c_str());
        return 1;
    }
    if (!line.journalFile.empty() && !simulator.journalTo(line.journalFile)) {
        std::fprintf(stderr, "kerrova-probe-sim: cannot write %s: %s\n", line.journalFile.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Declared after the simulator and so destroyed before it, which joins the control thread
    // while the simulator still exists.
    ControlReader control(simulator, line.controlFile);
    // A gadget option takes precedence over the pseudo-terminal, and UDP is what remains when
    // neither is asked for.
    if (!line.hidGadget.empty() || !line.bridgeGadget.empty()) {
        return serveGadget(simulator, line, [&] { serveSignals(simulator, nullptr, waitMask); });
    }
    if (line.pty) {
        PtyProbeServer ptyServer(simulator, line.serialNoise, options.faults.seed);
        if (!ptyServer.start()) {
            std::fprintf(stderr, "kerrova-probe-sim: cannot open a pseudo-terminal: %s\n",
                         std::strerror(errno));
            return 1;
        }
        std::printf("pty %s\n", ptyServer.path().c_str());
        // Into a pipe, stdout is fully buffered; without the flush, a parent process waiting for
        // the path would not see it while the simulator runs.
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
    // Prints the port really bound, which differs from the requested one when that was 0.
    std::printf("udp 127.0.0.1 %u\n", server.port());
    std::fflush(stdout);
    serveSignals(simulator, nullptr, waitMask);
    server.stop();
    return 0;
}
