// A fleet on one desktop: the window in summary mode over many simulated probes,
// some of them silent, and `kerrova-cli summary` over the same probes.
//
//   bench_fleet [--probes N] [--silent K] [--seconds S]   (defaults 200, 20, 60)
//   bench_fleet --serve-only FOLDER [--probes N] [--silent K] [--seconds S]
//     only serves the probes for S seconds, their list in FOLDER/Connect.txt (to try
//     kerrova or kerrova-cli on them by hand)
//
// The probes run in a child process (simulators on UDP, the silent ones never
// answer), so that the figures are the window's process alone. Printed:
//   fleet: one_silent_ms=N (one silent probe's time-outs: the bound of a tick)
//   fleet: probes=N ticks=N slowest_tick_ms=N max_gap_ms=N max_threads=N cpu_ms_per_tick=N
//     (a tick: from the timer to the summary's lines handed to the screen)
//   cli_summary: probes=N silent_lines=N ms=N
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeSimulator.h"
#include "UdpProbeServer.h"
#include "devices/DeviceListFile.h"
#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"

using namespace kerrova;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

struct Options {
    int probes = 200;
    int silent = 20;
    double seconds = 60;
    std::string serveOnly;
};

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "bench_fleet: %s\nUsage: bench_fleet [--probes N] [--silent K] [--seconds S]\n",
                 message);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("an option lacks its value");
        const char* value = argv[++i];
        if (arg == "--probes")
            o.probes = std::atoi(value);
        else if (arg == "--silent")
            o.silent = std::atoi(value);
        else if (arg == "--seconds")
            o.seconds = std::atof(value);
        else if (arg == "--serve-only")
            o.serveOnly = value;
        else
            usage(("unknown option " + arg).c_str());
    }
    if (o.probes < 1 || o.silent < 0 || o.silent > o.probes || !(o.seconds > 0))
        usage("need 1 or more probes, 0 to that many silent, and more than 0 seconds");
    return o;
}

// The child: the probes, until the parent closes the pipe. Every (probes/silent)-th
// probe is silent. Writes one port a line.
[[noreturn]] void serveProbes(const Options& o, int portsOut, int parentGone) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<std::unique_ptr<sim::ProbeSimulator>> simulators;
    std::vector<std::unique_ptr<sim::UdpProbeServer>> servers;
    const int step = o.silent > 0 ? std::max(1, o.probes / o.silent) : 1;
    int silent = 0;
    std::string ports;
    for (int i = 0; i < o.probes; ++i) {
        sim::SimOptions options;
        options.initial.serialNumber = 30000 + i;
        options.initial.firmwareVersion = "3.10";
        options.initial.location = "Room " + std::to_string(i);
        options.faults.silent = silent < o.silent && i % step == 0;
        silent += options.faults.silent ? 1 : 0;
        simulators.push_back(std::make_unique<sim::ProbeSimulator>(options));
        servers.push_back(std::make_unique<sim::UdpProbeServer>(*simulators.back()));
        if (!servers.back()->start(0)) ::_exit(1);
        ports += std::to_string(servers.back()->port()) + "\n";
    }
    if (::write(portsOut, ports.data(), ports.size()) != static_cast<ssize_t>(ports.size()))
        ::_exit(1);
    ::close(portsOut);
    char byte = 0;
    while (::read(parentGone, &byte, 1) > 0) {
    }
    ::_exit(0);
}

std::vector<uint16_t> readPorts(int fd, int count) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    std::vector<uint16_t> ports;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ports.push_back(static_cast<uint16_t>(std::atoi(text.substr(start, end - start).c_str())));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (static_cast<int>(ports.size()) != count) ports.clear();
    return ports;
}

long threadCount() {
    long threads = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::strncmp(line, "Threads:", 8) == 0) threads = std::atol(line + 8);
        std::fclose(status);
    }
    return threads;
}

double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The most threads the process has had, sampled every millisecond by a thread
// that does not count itself.
class ThreadSampler {
  public:
    ThreadSampler()
        : thread_([this] {
              while (!stop_) {
                  most_ = std::max(most_.load(), threadCount() - 1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ThreadSampler() {
        stop_ = true;
        thread_.join();
    }
    long most() const { return most_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> most_{0};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    int ports[2], alive[2];
    if (::pipe2(ports, O_CLOEXEC) != 0 || ::pipe2(alive, O_CLOEXEC) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(ports[0]);
        ::close(alive[1]);
        serveProbes(options, ports[1], alive[0]);
    }
    ::close(ports[1]);
    ::close(alive[0]);
    const std::vector<uint16_t> portList = readPorts(ports[0], options.probes);
    ::close(ports[0]);
    if (portList.empty()) {
        std::fprintf(stderr, "bench_fleet: the probes did not start\n");
        return 1;
    }

    if (!options.serveOnly.empty()) {
        DeviceManager manager;
        for (uint16_t port : portList)
            manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, port));
        const std::string list = options.serveOnly + "/" + kDeviceListFile;
        if (!saveDeviceList(manager, list)) return 1;
        std::printf("fleet: %d probes (%d silent) listed in %s for %.0f s\n", options.probes,
                    options.silent, list.c_str(), options.seconds);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
        ::close(alive[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return 0;
    }

    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;

    // One silent probe's time-outs: a connect that gets no answer (the first probe
    // is a silent one).
    long oneSilentMs = 0;
    if (options.silent > 0) {
        auto device = createNetworkDevice(ProbeModel::Net, kLoopback, portList[0]);
        QElapsedTimer took;
        took.start();
        device->connect();
        oneSilentMs = took.elapsed();
    }
    std::printf("fleet: one_silent_ms=%ld\n", oneSilentMs);

    DeviceManager manager;
    CKerrovaDoc doc(manager, folder.path().toStdString(), false);
    for (uint16_t port : portList)
        manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, port));
    if (!saveDeviceList(manager, folder.filePath(kDeviceListFile).toStdString()))
        std::fprintf(stderr, "bench_fleet: cannot write %s\n", kDeviceListFile);

    long mostThreads = 0;
    qint64 maxGapMs = 0, slowestTickMs = 0;
    int ticks = 0, slowestTick = -1;
    qint64 firstTickMs = 0, slowestLaterMs = 0, slowestPollMs = 0;
    PollScheduler::TickTimes slowestTimes;
    double cpuAtStart = 0;
    {
        auto frame = std::make_unique<CMainFrame>(doc);
        frame->resize(900, 600);
        frame->show();
        PollScheduler& scheduler = frame->view()->scheduler();
        ThreadSampler threads;

        QElapsedTimer tickClock;
        bool timing = false;
        qint64 shownMs = -1;
        QObject::connect(scheduler.pollTimer(), &QTimer::timeout, [&] {
            if (!timing && scheduler.tickRunning()) {
                timing = true;
                shownMs = -1;
                tickClock.start();
            }
        });
        // A tick's time is until its summary is handed to the screen; the alarm watch
        // may read on after it, within the same poll.
        QObject::connect(&scheduler, &PollScheduler::linesChanged, [&] {
            if (timing && shownMs < 0) shownMs = tickClock.elapsed();
        });
        QObject::connect(&scheduler, &PollScheduler::pollTicked, [&] {
            // The first poll connects every probe: it is timed like the others, and
            // shown apart too (it cannot know yet which probes are silent).
            if (timing) {
                slowestPollMs = std::max(slowestPollMs, tickClock.elapsed());
                const qint64 ms = shownMs >= 0 ? shownMs : tickClock.elapsed();
                if (ticks == 0) firstTickMs = ms;
                if (ms > slowestTickMs) {
                    slowestTickMs = ms;
                    slowestTimes = scheduler.lastTickTimes();
                    slowestTick = ticks;
                }
                if (ticks > 0) slowestLaterMs = std::max(slowestLaterMs, ms);
            }
            timing = false;
            ++ticks;
        });
        QElapsedTimer clock;
        qint64 last = -1;
        QTimer gaps;
        gaps.setInterval(5);
        gaps.setTimerType(Qt::PreciseTimer);
        QObject::connect(&gaps, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (last >= 0) maxGapMs = std::max(maxGapMs, now - last);
            last = now;
        });
        cpuAtStart = cpuMs();
        frame->view()->initialUpdate();
        clock.start();
        gaps.start();
        bool over = false;
        QTimer::singleShot(static_cast<int>(options.seconds * 1000), [&over] { over = true; });
        while (!over)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        gaps.stop();
        scheduler.stopPolling();
        mostThreads = threads.most();
    }
    const double cpuPerTick = ticks > 0 ? (cpuMs() - cpuAtStart) / ticks : 0;
    std::printf(
        "fleet: probes=%d ticks=%d slowest_tick_ms=%lld max_gap_ms=%lld max_threads=%ld "
        "cpu_ms_per_tick=%.0f\n",
        options.probes, ticks, static_cast<long long>(slowestTickMs),
        static_cast<long long>(maxGapMs), mostThreads, cpuPerTick);
    std::printf(
        "fleet: the slowest tick was number %d: %d ms reading the probes, %d ms in the alarm "
        "watch after it; the first tick %lld ms, the slowest after "
        "it %lld ms; the slowest whole poll, the watch included, %lld ms\n",
        slowestTick + 1, slowestTimes.readMs, slowestTimes.afterMs,
        static_cast<long long>(firstTickMs), static_cast<long long>(slowestLaterMs),
        static_cast<long long>(slowestPollMs));
    std::fflush(stdout);

    // The command line's summary over the same list.
    const std::string command = "cd '" + folder.path().toStdString() + "' && '" +
                                KERROVA_CLI_PROGRAM + "' summary 2>/dev/null";
    QElapsedTimer took;
    took.start();
    int silentLines = 0, lines = 0;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            ++lines;
            if (std::strstr(line, "Connect failed.") != nullptr) ++silentLines;
        }
        ::pclose(pipe);
    }
    std::printf("cli_summary: probes=%d lines=%d silent_lines=%d ms=%lld\n", options.probes, lines,
                silentLines, static_cast<long long>(took.elapsed()));
    ::close(alive[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
}
