// Weeks of running in minutes: the window (offscreen, the real view and worker)
// over ten simulated probes with faults, and a simulated user; or, with --exporter,
// kerrova-exporter scraped every second while it is asked for 10,000 other probes.
//
//   bench_soak [--minutes N] [--seed N] [--exporter [--allow-any-target]]
//
// The probes: nine over UDP, one on a pseudo-terminal with serial noise; 5 % of the
// requests and of the answers lost, a new event every 2-10 s, three probes silent
// at any time (stopped for 5-30 s), restarts on the same port, log clears. The
// window switches between summary and following: three times before minute 10, to
// follow a probe there, and four times after, to follow one at the end; meanwhile a
// user opens and cancels Probe dialogs, toggles Celsius and switches probes. At the
// end the faults and the window's polling stop; the lines the window holds after a
// final whole read of each probe are compared with `kerrova-cli log` of that probe,
// and so are, for the probe followed at the end (unless restarted or cleared since
// it was chosen), the lines the window had gathered while following it.
//
// Runs shorter than 30 minutes shrink the silences and the pauses between faults,
// so that each fault still comes several times.
//
// The last line is the figures:
//   soak: lost=N doubled=N rss_growth_kb=N fds=A/B threads=A/B max_gap_ms=N slowest_summary_ms=N
//         heap_growth_kb=N anon_growth_kb=N
//   soak: lost=0 doubled=0 rss_growth_kb=N fds=A/B threads=A/B late_scrapes=N   (--exporter)
// (slowest_summary_ms: from a summary poll's start to its lines handed to the screen;
// memory growth, of the whole resident size, of malloc's heap in use and of the
// resident anonymous memory, from minute 10, or the middle of a shorter run, to its
// end, the last two also per hour before it;
// descriptors, less the probes' UDP links, and threads at those two points). Before
// it, the three longest gaps of the window's event loop, each with what the soak was
// doing and the task that took most of the window's thread in it (receiver class and
// event type), and, when the thread slept 40 ms or more in it, the system call it
// slept in and its stack (frames of this program as file+offset, for addr2line).
#include <arpa/inet.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devices/DeviceArgument.h"
#include "devices/LogPlace.h"
#include "document/CKerrovaDoc.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "resources/CommandIds.h"

using namespace kerrova;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProbes = 10;
constexpr int kSilentAtOnce = 3;
constexpr double kLossRate = 0.05;
constexpr int kDistinctTargets = 10000;
// The scrape time-out the soak's scrapes announce, as Prometheus would.
constexpr double kScrapeTimeoutSeconds = 1.0;
// The time-out of the scrapes of probes where nothing listens, short so that
// 10,000 of them fit into the first fifth.
constexpr double kDeadScrapeTimeoutSeconds = 0.05;

struct Options {
    double minutes = 30;
    uint32_t seed = 1;
    bool exporter = false;
    bool allowAnyTarget = false;
};

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "bench_soak: %s\nUsage: bench_soak [--minutes N] [--seed N] [--exporter "
                 "[--allow-any-target]]\n",
                 message);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage("an option lacks its value");
            return argv[++i];
        };
        if (arg == "--minutes") {
            options.minutes = std::atof(value());
            if (!(options.minutes > 0)) usage("--minutes must be more than 0");
        } else if (arg == "--seed") {
            options.seed = static_cast<uint32_t>(std::strtoul(value(), nullptr, 10));
        } else if (arg == "--exporter") {
            options.exporter = true;
        } else if (arg == "--allow-any-target") {
            options.allowAnyTarget = true;
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    if (options.allowAnyTarget && !options.exporter) usage("--allow-any-target needs --exporter");
    return options;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- what a process uses ----------------------------------------------------

struct Usage {
    long rssKb = 0;
    // The resident pages by kind: the process's own memory, and pages of files
    // (code and data of the libraries, read in as first used) and shared memory.
    long anonKb = 0;
    long fileKb = 0;
    long shmemKb = 0;
    long fds = 0;
    // Of those, the UDP sockets: the probes' links, open while a probe answers (a
    // silent probe's is closed until it answers again), one per probe at most.
    long udpSockets = 0;
    long threads = 0;
};

long entriesIn(const std::string& folder) {
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// The inodes of the UDP sockets of a process's network namespace.
std::vector<std::string> udpSocketInodes(const std::string& pid) {
    std::vector<std::string> inodes;
    if (std::FILE* table = std::fopen(("/proc/" + pid + "/net/udp").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, table) != nullptr) {
            // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
            char inode[32] = {};
            if (std::sscanf(line, " %*s %*s %*s %*s %*s %*s %*s %*s %*s %31s", inode) == 1 &&
                std::isdigit(static_cast<unsigned char>(inode[0])))
                inodes.emplace_back(inode);
        }
        std::fclose(table);
    }
    return inodes;
}

Usage usageOf(const std::string& pid) {
    Usage usage;
    if (std::FILE* statm = std::fopen(("/proc/" + pid + "/statm").c_str(), "r")) {
        long size = 0, resident = 0;
        if (std::fscanf(statm, "%ld %ld", &size, &resident) == 2)
            usage.rssKb = resident * (::sysconf(_SC_PAGESIZE) / 1024);
        std::fclose(statm);
    }
    if (std::FILE* status = std::fopen(("/proc/" + pid + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            long kb = 0;
            if (std::sscanf(line, "RssAnon: %ld", &kb) == 1) usage.anonKb = kb;
            if (std::sscanf(line, "RssFile: %ld", &kb) == 1) usage.fileKb = kb;
            if (std::sscanf(line, "RssShmem: %ld", &kb) == 1) usage.shmemKb = kb;
        }
        std::fclose(status);
    }
    usage.fds = entriesIn("/proc/" + pid + "/fd");
    const std::vector<std::string> udp = udpSocketInodes(pid);
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + pid + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        std::error_code unread;
        const std::string target = std::filesystem::read_symlink(it->path(), unread).string();
        for (const std::string& inode : udp)
            if (target == "socket:[" + inode + "]") ++usage.udpSockets;
    }
    usage.threads = entriesIn("/proc/" + pid + "/task");
    return usage;
}

// What malloc holds from the system, and how much of it the program uses: growth in
// use is data kept; growth held and not in use is the allocator's.
struct HeapUse {
    long inUseKb = 0;
    long heldKb = 0;
};

HeapUse heapUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return {static_cast<long>((info.uordblks + info.hblkhd) / 1024),
            static_cast<long>((info.arena + info.hblkhd) / 1024)};
}

// The targets of this process's descriptors, one per descriptor ("socket:[N]", a path).
std::vector<std::string> descriptors() {
    std::vector<std::string> result;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code unread;
        const auto target = std::filesystem::read_symlink(it->path(), unread);
        result.push_back(it->path().filename().string() + "=" +
                         (unread ? std::string("?") : target.string()));
    }
    return result;
}

// "socket 9->11, pipe 12->12, ...": how many descriptors of each kind at two points.
std::string kindsOf(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    auto kind = [](const std::string& fd) {
        const std::string target = fd.substr(fd.find('=') + 1);
        const size_t cut = target.find_first_of(":[");
        return target.rfind("/dev/pts", 0) == 0 ? std::string("pty")
               : target[0] == '/'               ? std::string("file")
                                                : target.substr(0, cut);
    };
    std::map<std::string, std::pair<int, int>> counts;
    for (const std::string& fd : before) ++counts[kind(fd)].first;
    for (const std::string& fd : after) ++counts[kind(fd)].second;
    std::string text;
    for (const auto& [what, count] : counts)
        text += (text.empty() ? "" : ", ") + what + " " + std::to_string(count.first) + "->" +
                std::to_string(count.second);
    return text;
}

// The resident kB of each mapping of this process ("start name"), from smaps.
std::map<std::string, long> residentByMapping() {
    std::map<std::string, long> result;
    std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (smaps == nullptr) return result;
    char line[512];
    std::string mapping;
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld", &kb) == 1) {
            result[mapping] = kb;
        } else if (std::isxdigit(static_cast<unsigned char>(line[0])) &&
                   !std::isupper(static_cast<unsigned char>(line[0]))) {
            // "start-end perms offset dev inode [name]" (the fields' names are capitalised):
            // keep the range and the name.
            char range[64] = {}, name[256] = {};
            if (std::sscanf(line, "%63s %*s %*s %*s %*s %255[^\n]", range, name) >= 1)
                mapping = std::string(range).substr(0, std::string(range).find('-')) +
                          (name[0] != '\0' ? " " : " [anonymous]") + name;
        }
    }
    std::fclose(smaps);
    return result;
}

// The mappings whose resident memory changed most between two points.
std::string residentChanges(const std::map<std::string, long>& before,
                            const std::map<std::string, long>& after) {
    std::map<std::string, long> change;
    for (const auto& [mapping, kb] : after) change[mapping] += kb;
    for (const auto& [mapping, kb] : before) change[mapping] -= kb;
    std::vector<std::pair<long, std::string>> ranked;
    for (const auto& [mapping, kb] : change)
        if (kb != 0) ranked.emplace_back(kb, mapping);
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return std::labs(a.first) > std::labs(b.first); });
    if (ranked.size() > 8) ranked.resize(8);
    std::string text;
    for (const auto& [kb, mapping] : ranked)
        text += (text.empty() ? "" : "; ") + mapping + " " + (kb > 0 ? "+" : "") +
                std::to_string(kb) + " kB";
    return text.empty() ? "none" : text;
}

// ---- child programs of the build tree ---------------------------------------

// A program of the build tree as a child: started with its arguments, it names
// its endpoint on its first line ("udp 127.0.0.1 PORT", "pty PATH", "http ADDR
// PORT"). It gets SIGTERM when the thread that started it ends, so children are
// started by threads that live as long as they do.
class Child {
  public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const std::string& program, const std::vector<std::string>& arguments) {
        stop();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        firstLine_ = readLine(5000);
        const size_t space = firstLine_.rfind(' ');
        endpoint_ = space == std::string::npos ? std::string() : firstLine_.substr(space + 1);
        if (endpoint_.empty()) {
            std::fprintf(stderr, "bench_soak: %s did not name its endpoint\n", program.c_str());
            stop();
            return false;
        }
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    pid_t pid() const { return pid_; }
    // The last word of the first line: the port, or the pseudo-terminal's path.
    const std::string& endpoint() const { return endpoint_; }

  private:
    std::string readLine(int timeoutMs) {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c = 0;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string firstLine_;
    std::string endpoint_;
};

// Runs a program to its end and gives what it printed; exit status in status.
std::string runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& folder, int& status) {
    std::string command = "cd '" + folder + "' && '" + program + "'";
    for (const std::string& word : arguments) command += " '" + word + "'";
    command += " 2>/dev/null";
    std::string out;
    status = -1;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        status = ::pclose(pipe);
    }
    return out;
}

// ---- the probes and their faults ---------------------------------------------

// Time scale of the faults: 1 for a 30-minute run, less for shorter ones, so
// that a short run still sees every fault.
double faultScale(double minutes) {
    return std::clamp(minutes / 30.0, 0.2, 1.0);
}

struct SimProbe {
    bool pty = false;
    std::vector<std::string> arguments;  // without --port and --seed
    std::string port;                    // fixed once the first start picked it
    Child child;
    bool silent = false;
    Clock::time_point silentUntil{};
    // Counts the restarts and clears: a log read before one is of another log.
    std::atomic<int> generation{0};

    // The device as the window, the command line and the exporter name it.
    std::string target() const { return pty ? "serial:" + child.endpoint() : "127.0.0.1:" + port; }
};

// Starts the probes and plays their faults on a thread of its own until told to
// stop; then makes every probe answer again, quietly. The probes' processes belong
// to that thread (see Child).
class ProbeFarm {
  public:
    ProbeFarm(double runSeconds, uint32_t seed) : runSeconds_(runSeconds), random_(seed) {}
    ~ProbeFarm() {
        {
            std::lock_guard lock(mutex_);
            exit_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Starts the probes on the farm's thread; false when one did not start.
    bool start() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_ || failed_; });
        return started_;
    }
    const std::vector<std::unique_ptr<SimProbe>>& probes() const { return probes_; }
    // The faults stop: silent probes answer again, every probe turns quiet (no
    // losses, noise or new events). Returns once that is done.
    void quieten() {
        std::unique_lock lock(mutex_);
        quietRequested_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return quiet_; });
    }
    std::string counts() const {
        return "silences=" + std::to_string(silences_) + " restarts=" + std::to_string(restarts_) +
               " clears=" + std::to_string(clears_);
    }

  private:
    int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    bool startProbe(SimProbe& probe) {
        std::vector<std::string> arguments = probe.arguments;
        arguments.insert(arguments.end(), {"--seed", std::to_string(draw(1, 1 << 30)), "--port",
                                           probe.port.empty() ? "0" : probe.port});
        if (!probe.child.start(KERROVA_PROBE_SIM_PROGRAM, arguments)) return false;
        if (!probe.pty) probe.port = probe.child.endpoint();
        return true;
    }

    void run() {
        const double scale = faultScale(runSeconds_ / 60);
        for (int i = 0; i < kProbes; ++i) {
            auto probe = std::make_unique<SimProbe>();
            probe->pty = i == kProbes - 1;
            probe->arguments = {"--serial",        std::to_string(20000 + i),
                                "--records",       std::to_string(draw(50, 400)),
                                "--event-every",   std::to_string(draw(2, 10)),
                                "--lose-rate",     std::to_string(kLossRate),
                                "--lose-requests", std::to_string(kLossRate)};
            if (probe->pty)
                probe->arguments.insert(probe->arguments.end(), {"--pty", "--serial-noise"});
            if (!startProbe(*probe)) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                changed_.notify_all();
                return;
            }
            probes_.push_back(std::move(probe));
        }
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();

        // Restarts and clears come about eight times in a run of any length.
        const double restartEvery = runSeconds_ / 8, clearEvery = runSeconds_ / 8;
        auto nextRestart = Clock::now() + seconds(restartEvery * draw(50, 150) / 100);
        auto nextClear = Clock::now() + seconds(clearEvery * draw(50, 150) / 100);
        std::unique_lock lock(mutex_);
        while (!quietRequested_ && !exit_) {
            lock.unlock();
            const auto now = Clock::now();
            int silent = 0;
            for (auto& probe : probes_) {
                if (probe->silent && now >= probe->silentUntil) {
                    probe->child.signal(SIGCONT);
                    probe->silent = false;
                }
                silent += probe->silent ? 1 : 0;
            }
            while (silent < kSilentAtOnce) {
                SimProbe& probe = *probes_[static_cast<size_t>(draw(0, kProbes - 1))];
                if (probe.silent) continue;
                probe.child.signal(SIGSTOP);
                probe.silent = true;
                probe.silentUntil = now + seconds(draw(5, 30) * scale);
                ++silent;
                ++silences_;
            }
            if (now >= nextRestart) {
                SimProbe& probe = *probes_[static_cast<size_t>(draw(0, kProbes - 2))];
                // The pseudo-terminal would get a new name; it is never restarted.
                if (!probe.silent && !probe.pty) {
                    probe.child.stop();
                    if (!startProbe(probe))
                        std::fprintf(stderr, "bench_soak: a probe did not restart\n");
                    ++restarts_;
                    ++probe.generation;
                }
                nextRestart = now + seconds(restartEvery * draw(50, 150) / 100);
            }
            if (now >= nextClear) {
                SimProbe& probe = *probes_[static_cast<size_t>(draw(0, kProbes - 1))];
                ++probe.generation;
                probe.child.signal(SIGUSR2);
                ++clears_;
                nextClear = now + seconds(clearEvery * draw(50, 150) / 100);
            }
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        lock.unlock();
        for (auto& probe : probes_) {
            probe->child.signal(SIGCONT);
            probe->silent = false;
            probe->child.signal(SIGUSR1);
        }
        // The signals are taken at once; a moment for a probe stopped in the middle
        // of an answer to send it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lock.lock();
        quiet_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return exit_; });
        lock.unlock();
        for (auto& probe : probes_) probe->child.stop();
    }

    static Clock::duration seconds(double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }

    const double runSeconds_;
    std::mt19937 random_;
    std::vector<std::unique_ptr<SimProbe>> probes_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false, failed_ = false, quietRequested_ = false, quiet_ = false, exit_ = false;
    std::atomic<int> silences_{0}, restarts_{0}, clears_{0};
};

// ---- the window ----------------------------------------------------------------

// What the window's thread runs, event by event: each delivery's own time (without
// the deliveries nested in it) is credited to "receiver class: event type", so that
// a gap of the event loop can be told by what filled it. It allocates nothing once
// each kind of task has been seen: the soak measures the heap it runs in.
class TaskTracer : public QApplication {
  public:
    TaskTracer(int& argc, char** argv) : QApplication(argc, argv) {
        clock_.start();
        stack_.reserve(64);
        names_.reserve(512);
        spent_.reserve(512);
        between_ = intern(Key{nullptr, nullptr, QString(), -1}, "the event loop between events");
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        const qint64 now = clock_.nsecsElapsed();
        if (!stack_.empty()) {
            credit(stack_.back(), now);
        } else {
            Frame outside{between_, outsideSince_};
            credit(outside, now);
        }
        stack_.push_back(Frame{taskOf(receiver, event), now});
        const bool result = QApplication::notify(receiver, event);
        const qint64 end = clock_.nsecsElapsed();
        credit(stack_.back(), end);
        stack_.pop_back();
        if (!stack_.empty()) stack_.back().mark = end;
        outsideSince_ = end;
        return result;
    }

    // The task that took the most of the window's time since the last call (its
    // number for name()), and how long (ms); starts a new interval.
    std::pair<int, double> takeLongest() {
        const qint64 now = clock_.nsecsElapsed();
        for (Frame& frame : stack_) credit(frame, now);
        std::pair<int, double> longest{-1, 0};
        for (int task : touched_) {
            if (spent_[task] / 1e6 > longest.second) longest = {task, spent_[task] / 1e6};
            spent_[task] = 0;
        }
        touched_.clear();
        return longest;
    }
    const std::string& name(int task) const {
        static const std::string none;
        return task < 0 ? none : names_[static_cast<size_t>(task)];
    }

  private:
    struct Frame {
        int task;
        qint64 mark;  // since when its own time is not yet credited
    };
    // What tells one task from another: receiver class, its name, its parent's class
    // when it is one of the toolkit's parts, the event's type.
    struct Key {
        const QMetaObject* receiver;
        const QMetaObject* parent;
        QString name;
        int type;
    };

    void credit(Frame& frame, qint64 now) {
        if (now > frame.mark) {
            if (spent_[frame.task] == 0) touched_.push_back(frame.task);
            spent_[frame.task] += now - frame.mark;
        }
        frame.mark = now;
    }

    int taskOf(QObject* receiver, QEvent* event) {
        Key key{receiver->metaObject(), nullptr, receiver->objectName(), event->type()};
        if (receiver->isWidgetType() && receiver->parent() != nullptr &&
            key.name.startsWith(QStringLiteral("qt_")))
            key.parent = receiver->parent()->metaObject();
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i].receiver == key.receiver && keys_[i].parent == key.parent &&
                keys_[i].type == key.type && keys_[i].name == key.name)
                return static_cast<int>(i);
        std::string what = key.receiver->className();
        if (!key.name.isEmpty()) what += " \"" + key.name.toStdString() + "\"";
        if (key.parent != nullptr) what += std::string(" of ") + key.parent->className();
        const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(key.type);
        what += std::string(": ") + (type != nullptr ? type : std::to_string(key.type));
        return intern(std::move(key), std::move(what));
    }
    int intern(Key key, std::string what) {
        keys_.push_back(std::move(key));
        names_.push_back(std::move(what));
        spent_.push_back(0);
        touched_.reserve(names_.size());
        return static_cast<int>(names_.size() - 1);
    }

    QElapsedTimer clock_;
    std::vector<Frame> stack_;
    qint64 outsideSince_ = 0;
    std::vector<Key> keys_;
    std::vector<std::string> names_;
    std::vector<qint64> spent_;  // ns of each task in the interval
    std::vector<int> touched_;   // the tasks with time in the interval
    int between_ = -1;
};

// When the window's thread has stayed away from its event loop for 40 ms and sleeps
// (neither runs nor waits for a core), what it waits in: the system call (a futex is
// a lock) and the mapping its first argument points into, and the thread's own stack,
// taken by a signal. Allocates nothing while it watches; names the stack at the end.
class StallCatcher {
  public:
    static constexpr long long kStallNs = 40'000'000;
    static constexpr int kFrames = 24;

    StallCatcher() : pid_(::getpid()), tid_(static_cast<pid_t>(::gettid())) {
        void* warm[2];
        ::backtrace(warm, 2);  // loads the unwinder now, not in the handler
        struct sigaction action = {};
        action.sa_handler = [](int) {
            const int saved = errno;
            StallCatcher* self = current_;
            if (self != nullptr) self->depth_ = ::backtrace(self->frames_, kFrames);
            errno = saved;
        };
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGURG, &action, nullptr);
        current_ = this;
        std::snprintf(statPath_, sizeof statPath_, "/proc/self/task/%d/stat", tid_);
        std::snprintf(syscallPath_, sizeof syscallPath_, "/proc/self/task/%d/syscall", tid_);
        std::snprintf(wchanPath_, sizeof wchanPath_, "/proc/self/task/%d/wchan", tid_);
        watcher_ = std::thread([this] { watch(); });
    }
    ~StallCatcher() {
        stop_ = true;
        watcher_.join();
        current_ = nullptr;
    }
    StallCatcher(const StallCatcher&) = delete;
    StallCatcher& operator=(const StallCatcher&) = delete;

    // Called by the window's thread each time it comes by; `tag` names the stretch
    // that starts now.
    void alive(qint64 tag) {
        tag_.store(tag, std::memory_order_relaxed);
        aliveNs_.store(nowNs(), std::memory_order_release);
    }
    // What the thread slept in during the stretch `tag`, or "" (from the window's
    // thread, after the stretch).
    std::string caught(qint64 tag) const {
        if (caughtTag_.load(std::memory_order_acquire) != tag) return "";
        std::string text = std::string("blocked in ") + blocked_;
        for (int i = 0; i < depth_; ++i) {
            Dl_info info{};
            text += "\n      ";
            if (::dladdr(frames_[i], &info) != 0 && info.dli_sname != nullptr) {
                int status = 0;
                char* name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                text += status == 0 && name != nullptr ? name : info.dli_sname;
                std::free(name);
            } else if (info.dli_fname != nullptr) {
                char offset[48];
                std::snprintf(offset, sizeof offset, "+0x%lx",
                              static_cast<unsigned long>(static_cast<char*>(frames_[i]) -
                                                         static_cast<char*>(info.dli_fbase)));
                text += std::string(info.dli_fname) + offset;
            } else {
                text += "?";
            }
        }
        return text;
    }

  private:
    static long long nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The whole of a small /proc file into `buffer`; its length, or 0.
    static size_t readFile(const char* path, char* buffer, size_t size) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        size_t used = 0;
        for (ssize_t n; used + 1 < size && (n = ::read(fd, buffer + used, size - 1 - used)) > 0;)
            used += static_cast<size_t>(n);
        ::close(fd);
        buffer[used] = '\0';
        return used;
    }
    // The mapping that holds `address`, from /proc/self/maps.
    static void mappingOf(unsigned long address, char* out, size_t size) {
        static char maps[1 << 18];
        std::snprintf(out, size, "no mapping");
        if (readFile("/proc/self/maps", maps, sizeof maps) == 0) return;
        for (char* line = maps; line != nullptr && *line != '\0';) {
            char* end = std::strchr(line, '\n');
            if (end != nullptr) *end = '\0';
            unsigned long low = 0, high = 0;
            int nameAt = 0;
            if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &low, &high, &nameAt) >= 2 &&
                address >= low && address < high) {
                std::snprintf(out, size, "%s+0x%lx",
                              nameAt > 0 && line[nameAt] != '\0' ? line + nameAt : "[anonymous]",
                              address - low);
                return;
            }
            line = end != nullptr ? end + 1 : nullptr;
        }
    }

    void watch() {
        while (!stop_) {
            ::usleep(2000);
            const long long since = aliveNs_.load(std::memory_order_acquire);
            const qint64 tag = tag_.load(std::memory_order_relaxed);
            if (since == 0 || nowNs() - since < kStallNs || tag == caughtTag_.load()) continue;
            char stat[512];
            if (readFile(statPath_, stat, sizeof stat) == 0) continue;
            const char* state = std::strrchr(stat, ')');
            if (state == nullptr || (state[2] != 'S' && state[2] != 'D')) continue;
            char call[256], wchan[64], mapping[160];
            readFile(syscallPath_, call, sizeof call);
            readFile(wchanPath_, wchan, sizeof wchan);
            long number = -1;
            unsigned long first = 0;
            std::sscanf(call, "%ld %lx", &number, &first);
            mappingOf(first, mapping, sizeof mapping);
            std::snprintf(blocked_, sizeof blocked_,
                          "system call %ld (state %c, kernel wait %s), its first argument "
                          "0x%lx in %s; the thread's stack:",
                          number, state[2], wchan[0] != '\0' ? wchan : "?", first, mapping);
            depth_ = 0;
            caughtTag_.store(tag, std::memory_order_release);
            ::syscall(SYS_tgkill, pid_, tid_, SIGURG);
        }
    }

    static inline StallCatcher* current_ = nullptr;
    const pid_t pid_, tid_;
    char statPath_[64], syscallPath_[64], wchanPath_[64];
    char blocked_[512] = {};
    void* frames_[kFrames] = {};
    volatile int depth_ = 0;
    std::atomic<long long> aliveNs_{0};
    std::atomic<qint64> tag_{-1}, caughtTag_{-1};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// The gaps between firings of a timer that asks for one every few ms: the longest
// three, each with what the soak was doing and the window's longest task in it.
// Like the tracer, it allocates nothing while it measures.
class GapMeter {
  public:
    struct Gap {
        qint64 ms = 0;
        qint64 at = 0;  // ms into the run
        const char* during = "";
        int task = -1;
        double taskMs = 0;
        // The window thread's own time on a core in the gap, and its time waiting for
        // one (the machine's load, not the program).
        double cpuMs = 0;
        double runQueueMs = 0;
        qint64 tag = -1;  // the stretch, for the stall catcher
    };

    // The window thread's time on a core and waiting for one, in ns.
    std::pair<long long, long long> schedStat() const {
        char text[128];
        const ssize_t n = schedStat_ < 0 ? -1 : ::pread(schedStat_, text, sizeof text - 1, 0);
        if (n <= 0) return {0, 0};
        text[n] = '\0';
        char* rest = nullptr;
        const long long onCore = std::strtoll(text, &rest, 10);
        return {onCore, std::strtoll(rest, nullptr, 10)};
    }

    explicit GapMeter(TaskTracer* tracer)
        : tracer_(tracer), schedStat_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
        timer_.setObjectName(QStringLiteral("bench gap meter"));
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            const auto longest =
                tracer_ != nullptr ? tracer_->takeLongest() : std::pair<int, double>{-1, 0};
            const auto sched = schedStat();
            if (last_ >= 0)
                note({now - last_, last_, activity, longest.first, longest.second,
                      (sched.first - lastSched_.first) / 1e6,
                      (sched.second - lastSched_.second) / 1e6, last_});
            last_ = now;
            lastSched_ = sched;
            stalls_.alive(now);
        });
        gaps_.reserve(4);
    }
    ~GapMeter() {
        if (schedStat_ >= 0) ::close(schedStat_);
    }
    GapMeter(const GapMeter&) = delete;
    GapMeter& operator=(const GapMeter&) = delete;
    void start() {
        clock_.start();
        if (tracer_ != nullptr) tracer_->takeLongest();
        timer_.start();
    }
    qint64 stop() {
        timer_.stop();
        return gaps_.empty() ? 0 : gaps_.front().ms;
    }
    const std::vector<Gap>& longest() const { return gaps_; }
    // The soak has just measured the process on the window's thread: the gap that
    // measuring made is the soak's, not the window's, and is not counted. Its
    // length is kept apart.
    void measuredBySoak() {
        const qint64 now = clock_.elapsed();
        if (last_ >= 0) longestMeasuringMs_ = std::max(longestMeasuringMs_, now - last_);
        last_ = -1;
    }
    qint64 longestMeasuringMs() const { return longestMeasuringMs_; }
    // What the window's thread slept in during the gap, if it slept 40 ms or more.
    std::string stall(const Gap& gap) const {
        auto it = stallTexts_.find(gap.tag);
        return it == stallTexts_.end() ? "" : it->second;
    }
    const std::string& taskName(const Gap& gap) const {
        static const std::string none;
        return tracer_ != nullptr ? tracer_->name(gap.task) : none;
    }
    // What the soak is doing, as the gaps see it.
    const char* activity = "polling the summary";

  private:
    void note(const Gap& gap) {
        if (gaps_.size() == 3 && gap.ms <= gaps_.back().ms) return;
        // Named at once (rare: a new longest gap); the catcher keeps only the last.
        stallTexts_[gap.tag] = stalls_.caught(gap.tag);
        gaps_.push_back(gap);
        std::sort(gaps_.begin(), gaps_.end(),
                  [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
        if (gaps_.size() > 3) gaps_.pop_back();
    }

    TaskTracer* tracer_;
    int schedStat_;
    StallCatcher stalls_;
    std::map<qint64, std::string> stallTexts_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longestMeasuringMs_ = 0;
    std::pair<long long, long long> lastSched_{0, 0};
    std::vector<Gap> gaps_;
};

// The lines of a log after its four header lines: the events.
std::vector<std::string> eventLines(const std::vector<std::string>& lines) {
    constexpr size_t kHeaderLines = 4;
    if (lines.size() <= kHeaderLines) return {};
    return {lines.begin() + kHeaderLines, lines.end()};
}

struct Comparison {
    long lost = 0;
    long doubled = 0;
    // The first lines lost, each with its place among the probe's ("#12 of 400").
    std::string firstLost;
};

// Lines the probe has that the window lacks, and lines the window has more often.
Comparison compareLines(const std::vector<std::string>& window,
                        const std::vector<std::string>& probe) {
    std::map<std::string, long> count;
    for (const std::string& line : probe) ++count[line];
    for (const std::string& line : window) --count[line];
    Comparison result;
    for (const auto& [line, n] : count) {
        if (n > 0) result.lost += n;
        if (n < 0) result.doubled -= n;
    }
    int shown = 0;
    for (size_t i = 0; i < probe.size() && shown < 4; ++i)
        if (count[probe[i]] > 0) {
            result.firstLost += "\n      #" + std::to_string(i + 1) + " of " +
                                std::to_string(probe.size()) + ": " + probe[i];
            ++shown;
        }
    return result;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

class WindowSoak {
  public:
    WindowSoak(const Options& options, ProbeFarm& farm, const std::string& folder,
               TaskTracer* tracer)
        : farm_(farm),
          runMs_(static_cast<qint64>(options.minutes * 60000)),
          random_(options.seed + 1),
          doc_(manager_, folder),
          gaps_(tracer) {
        for (const auto& probe : farm.probes()) {
            std::string error;
            auto device = parseDeviceArgument(probe->target(), error);
            if (!device) {
                std::fprintf(stderr, "bench_soak: %s: %s\n", probe->target().c_str(),
                             error.c_str());
                std::exit(1);
            }
            manager_.addDevice(std::move(device));
        }
        frame_ = std::make_unique<CMainFrame>(doc_);
        frame_->resize(800, 600);
        frame_->show();
    }

    int run() {
        CKerrovaView* view = frame_->view();
        view->initialUpdate();
        gaps_.start();
        runClock_.start();

        // The length of each summary poll: from the timer's start of it to its summary
        // handed to the screen (the alarm watch may read on, within the same poll).
        QObject::connect(view->scheduler().pollTimer(), &QTimer::timeout, [this, view] {
            if (!tickTiming_ && view->scheduler().tickRunning()) {
                tickTiming_ = true;
                tickInSummary_ = manager_.current == nullptr;
                summaryShownMs_ = -1;
                tickClock_.start();
            }
        });
        QObject::connect(&view->scheduler(), &PollScheduler::linesChanged, [this] {
            if (tickTiming_ && tickInSummary_ && summaryShownMs_ < 0)
                summaryShownMs_ = tickClock_.elapsed();
        });
        QObject::connect(&view->scheduler(), &PollScheduler::pollTicked, [this, view] {
            const qint64 shown = summaryShownMs_ >= 0 ? summaryShownMs_ : tickClock_.elapsed();
            if (tickTiming_ && tickInSummary_)
                slowestSummaryPollMs_ = std::max(slowestSummaryPollMs_, tickClock_.elapsed());
            if (tickTiming_ && tickInSummary_ && shown > slowestSummaryMs_) {
                slowestSummaryMs_ = shown;
                slowestSummaryTimes_ = view->scheduler().lastTickTimes();
                slowestSummaryAt_ = runClock_.elapsed();
            }
            tickTiming_ = false;
        });

        // The window is in both modes before minute 10, and follows a probe at minute 10
        // and at the end: the two points compare like with like (following holds the
        // probe's whole log and chart, the summary ten lines), and the lines gathered
        // while following at the end are compared too. What following first loads
        // (its code, the chart, the lines' room) is start-up, not growth.
        const qint64 measureMs = std::min<qint64>(600000, runMs_ / 2);
        measureMs_ = measureMs;
        const qint64 warmUpMs = std::min<qint64>(60000, runMs_ / 12);
        for (int k = 1; k <= 3; ++k)
            QTimer::singleShot(static_cast<int>(k * warmUpMs), [this] { switchMode(); });
        for (int k = 1; k <= 4; ++k)
            QTimer::singleShot(static_cast<int>(measureMs + k * (runMs_ - measureMs) / 5),
                               [this] { switchMode(); });

        QTimer user;
        user.setObjectName(QStringLiteral("bench user"));
        user.setSingleShot(true);
        QObject::connect(&user, &QTimer::timeout, [this, &user] {
            userAction();
            user.start(draw(2000, 8000));
        });
        user.start(draw(2000, 8000));

        // From minute 10 (half a shorter run) on: what start-up fills is not growth.
        QTimer::singleShot(static_cast<int>(measureMs), [this] {
            measuredAt_ = runClock_.elapsed();
            placeAtMeasure_ = placeMemory();
            linesAtMeasure_ = documentLinesBytes();
            fdsAtMeasure_ = descriptors();
            mappingsAtMeasure_ = residentByMapping();
            // Last: what the soak keeps of minute 10 (the mappings, some 60 kB, and the
            // descriptors) is its own, not growth of the window's.
            atMeasure_ = usageOf("self");
            heapAtMeasure_ = heapUse();
            gaps_.measuredBySoak();
        });
        // Every five minutes: whether what grows levels off or keeps on.
        QTimer fiveMinutes;
        fiveMinutes.setObjectName(QStringLiteral("bench memory timeline"));
        QObject::connect(&fiveMinutes, &QTimer::timeout, [this] {
            const Usage now = usageOf("self");
            const HeapUse heap = heapUse();
            const LogPlace::Memory place = placeMemory();
            placeTimeline_ += " " + std::to_string(runClock_.elapsed() / 60000) + "min=" +
                              std::to_string(place.scan / 1024) + "/" +
                              std::to_string(place.kept / 1024) + "/" +
                              std::to_string(documentLinesBytes() / 1024);
            timeline_ += " " + std::to_string(runClock_.elapsed() / 60000) +
                         "min=" + std::to_string(now.anonKb) + "/" + std::to_string(now.fileKb) +
                         "/" + std::to_string(heap.inUseKb);
            gaps_.measuredBySoak();
        });
        fiveMinutes.start(300000);
        bool over = false;
        QTimer::singleShot(static_cast<int>(runMs_), [&over] { over = true; });
        while (!over || busy_)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        ending_ = true;
        user.stop();
        const qint64 maxGap = gaps_.stop();
        std::string threadNames;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::FILE* comm = std::fopen((task.path() / "comm").c_str(), "r");
            char name[64] = {};
            if (comm != nullptr && std::fgets(name, sizeof name, comm) != nullptr) {
                name[std::strcspn(name, "\n")] = '\0';
                threadNames += std::string(threadNames.empty() ? "" : ", ") + name;
            }
            if (comm != nullptr) std::fclose(comm);
        }
        for (const GapMeter::Gap& gap : gaps_.longest()) {
            const std::string& task = gaps_.taskName(gap);
            const std::string stall = gaps_.stall(gap);
            std::printf(
                "soak: gap %lld ms at %.1f s, during %s; the window's longest task in it: "
                "%s (%.0f ms); the window's thread ran %.0f ms, waited for a core %.0f ms%s%s\n",
                static_cast<long long>(gap.ms), gap.at / 1000.0, gap.during,
                task.empty() ? "none" : task.c_str(), gap.taskMs, gap.cpuMs, gap.runQueueMs,
                stall.empty() ? "" : "; ", stall.c_str());
        }
        std::printf(
            "soak: the soak's own measuring on the window's thread (not counted in the gaps) "
            "took %lld ms at the longest\n",
            static_cast<long long>(gaps_.longestMeasuringMs()));
        std::printf("soak: threads at the end: %s\n", threadNames.c_str());
        std::printf(
            "soak: the slowest summary poll, at %.1f s: %d ms reading the probes, %d ms in "
            "the alarm watch after it; the slowest whole summary poll, the watch included, "
            "%lld ms\n",
            slowestSummaryAt_ / 1000.0, slowestSummaryTimes_.readMs, slowestSummaryTimes_.afterMs,
            static_cast<long long>(slowestSummaryPollMs_));
        const Usage atEnd = usageOf("self");
        const HeapUse heapAtEnd = heapUse();
        const LogPlace::Memory placeAtEnd = placeMemory();
        const size_t linesAtEnd = documentLinesBytes();
        char from[32];
        std::snprintf(from, sizeof from, "minute %g", static_cast<double>(measureMs_) / 60000);
        std::printf(
            "soak: malloc's heap from %s to the end: in use %ld -> %ld kB, held %ld -> "
            "%ld kB\n",
            from, heapAtMeasure_.inUseKb, heapAtEnd.inUseKb, heapAtMeasure_.heldKb,
            heapAtEnd.heldKb);
        std::printf(
            "soak: resident from %s to the end: anonymous %ld -> %ld kB, files %ld -> "
            "%ld kB, shared memory %ld -> %ld kB\n",
            from, atMeasure_.anonKb, atEnd.anonKb, atMeasure_.fileKb, atEnd.fileKb,
            atMeasure_.shmemKb, atEnd.shmemKb);
        const long heapGrowthKb = heapAtEnd.inUseKb - heapAtMeasure_.inUseKb;
        const long anonGrowthKb = atEnd.anonKb - atMeasure_.anonKb;
        const double measuredHours =
            std::max<double>(1, static_cast<double>(runClock_.elapsed() - measuredAt_)) / 3600000.0;
        std::printf(
            "soak: growth from %s to the end (%.1f min): malloc's heap in use %+ld kB (%+.0f kB "
            "per hour), resident anonymous %+ld kB (%+.0f kB per hour)\n",
            from, measuredHours * 60, heapGrowthKb, heapGrowthKb / measuredHours, anonGrowthKb,
            anonGrowthKb / measuredHours);
        std::printf(
            "soak: every five minutes, resident anonymous/files kB and malloc's heap in use "
            "kB:%s\n",
            timeline_.empty() ? " none" : timeline_.c_str());
        // What the place-keepers hold grows with the probes' logs (these probes log an
        // event every few seconds, and their logs are never full within the hour): a
        // read from the start under way holds every record read so far.
        // So does the log of the probe followed, which the document holds as lines.
        std::printf(
            "soak: the place-keepers' memory from %s to the end: reads from the start under "
            "way %zu -> %zu kB, the rest (rings of the last records placed, tails) %zu -> %zu "
            "kB; the document's lines (the log of the probe followed) %zu -> %zu kB; every five "
            "minutes, reads/rest/lines kB:%s\n",
            from, placeAtMeasure_.scan / 1024, placeAtEnd.scan / 1024, placeAtMeasure_.kept / 1024,
            placeAtEnd.kept / 1024, linesAtMeasure_ / 1024, linesAtEnd / 1024,
            placeTimeline_.empty() ? " none" : placeTimeline_.c_str());
        std::printf("soak: the mappings whose resident memory changed most: %s\n",
                    residentChanges(mappingsAtMeasure_, residentByMapping()).c_str());
        std::string newFds;
        for (const std::string& fd : descriptors())
            if (std::find(fdsAtMeasure_.begin(), fdsAtMeasure_.end(), fd) == fdsAtMeasure_.end())
                newFds += (newFds.empty() ? "" : ", ") + fd;
        std::printf("soak: descriptors at the end that %s did not have: %s\n", from,
                    newFds.empty() ? "none" : newFds.c_str());
        std::printf(
            "soak: the probes' UDP links open, %s -> the end: %ld -> %ld (not counted in "
            "fds below: one per UDP probe answering, %d probes)\n",
            from, atMeasure_.udpSockets, atEnd.udpSockets, static_cast<int>(farm_.probes().size()));
        std::printf("soak: descriptors by kind, %s -> the end: %s\n", from,
                    kindsOf(fdsAtMeasure_, descriptors()).c_str());

        // The faults and the polling stop (a poll under way ends as it would); then one
        // probe after another is read whole.
        view->scheduler().pollTimer()->stop();
        while (view->scheduler().tickRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        farm_.quieten();
        // The probe followed at the end, unless it was restarted or cleared meanwhile:
        // the lines the window gathered while following it, after one more poll
        // of its own (of the new entries, unless the window decides otherwise).
        std::vector<std::string> carried;
        int carriedPosition = -1;
        if (ProbeDevice* followed = manager_.current) {
            for (int i = 0; i < manager_.count(); ++i)
                if (manager_.deviceAt(i) == followed) carriedPosition = i;
            const SimProbe& probe = *farm_.probes()[static_cast<size_t>(carriedPosition)];
            if (probe.generation != followedGeneration_) {
                carriedPosition = -1;
            } else {
                view->scheduler().runTick(20000);
                carried = windowLines();
                auto guard = doc_.lockLines();
                std::printf("soak: the followed probe after its last poll: %s, %s\n",
                            followed->status == ConnectionStatus::Connected
                                ? "connected"
                                : statusText(followed->status),
                            doc_.reachedEndOfLog ? "its log read to the end"
                                                 : "its log not read to the end");
            }
        }
        std::printf(
            "soak: faults %s; summary/following switches %d; the user: %d Probe dialogs "
            "opened, %d Celsius toggles, %d probe switches, %d dialog answers\n",
            farm_.counts().c_str(), modeSwitches_, probeDialogs_, celsiusToggles_, probeSwitches_,
            dialogsCancelled_);
        Comparison total;
        for (int i = 0; i < manager_.count(); ++i) {
            const Comparison one = compareProbe(i, i == carriedPosition ? &carried : nullptr);
            total.lost += one.lost;
            total.doubled += one.doubled;
        }
        std::printf(
            "soak: lost=%ld doubled=%ld rss_growth_kb=%ld fds=%ld/%ld threads=%ld/%ld "
            "max_gap_ms=%lld slowest_summary_ms=%lld heap_growth_kb=%ld anon_growth_kb=%ld\n",
            total.lost, total.doubled, atEnd.rssKb - atMeasure_.rssKb,
            atMeasure_.fds - atMeasure_.udpSockets, atEnd.fds - atEnd.udpSockets,
            atMeasure_.threads, atEnd.threads, static_cast<long long>(maxGap),
            static_cast<long long>(slowestSummaryMs_), heapGrowthKb, anonGrowthKb);
        std::fflush(stdout);
        return 0;
    }

  private:
    size_t documentLinesBytes() {
        auto guard = doc_.lockLines();
        return doc_.lines.blockBytes() + doc_.lines.size() * 3 * sizeof(uint32_t);
    }

    LogPlace::Memory placeMemory() const {
        LogPlace::Memory sum;
        for (int i = 0; i < manager_.count(); ++i) {
            const LogPlace::Memory one = manager_.deviceAt(i)->place.memory();
            sum.scan += one.scan;
            sum.kept += one.kept;
        }
        return sum;
    }

    int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // Triggers a command whose dialogs the user answers with `answer` once each
    // has been on screen for a while (from within their event loops).
    static const char* commandName(int command) {
        switch (command) {
            case cmd::ViewCelsius:
                return "View > Celsius";
            case cmd::ManageSummary:
                return "Summary";
            case cmd::ManageProbeDevice:
                return "Probe Device";
            case cmd::ProbeMaxMin:
                return "Probe > Max/Min";
            case cmd::ProbeCurrentVal:
                return "Probe > Current Val";
            case cmd::ProbeConfigure:
                return "Probe > Configure";
            case cmd::ProbeConnect:
                return "Probe > Connect";
            case cmd::ProbeClearLog:
                return "Probe > Clear Log";
            default:
                return "a command";
        }
    }

    void userCommand(int command, std::function<void(QWidget*)> answer) {
        QAction* action = frame_->action(command);
        if (action == nullptr || !action->isEnabled()) return;
        gaps_.activity = commandName(command);
        busy_ = true;
        tickTiming_ = false;
        QTimer watcher;
        watcher.setObjectName(QStringLiteral("bench dialog answers"));
        QWidget* seen = nullptr;
        QElapsedTimer shown;
        int waitMs = 0;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            if (modal != seen) {
                seen = modal;
                shown.start();
                waitMs = draw(0, 1500);
            }
            if (shown.elapsed() < waitMs) return;
            answer(modal);
            ++dialogsCancelled_;
            seen = nullptr;
        });
        watcher.start(20);
        ProbeDevice* before = manager_.current;
        action->trigger();
        watcher.stop();
        gaps_.activity = manager_.current == nullptr ? "polling the summary" : "following a probe";
        if (manager_.current != nullptr && manager_.current != before) {
            for (int i = 0; i < manager_.count(); ++i)
                if (manager_.deviceAt(i) == manager_.current)
                    followedGeneration_ = farm_.probes()[static_cast<size_t>(i)]->generation;
        }
        busy_ = false;
    }

    // Cancel on a progress window, otherwise the dialog is closed as by Escape.
    static void cancel(QWidget* modal) {
        if (auto* progress = qobject_cast<QProgressDialog*>(modal)) {
            if (!progress->wasCanceled()) progress->cancel();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->done(QDialog::Rejected);
        } else {
            modal->close();
        }
    }

    // Probe > Probe Device, choosing the probe at `position`.
    void followProbe(int position) {
        userCommand(cmd::ManageProbeDevice, [position](QWidget* modal) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            auto* list = modal->findChild<QComboBox*>();
            if (dialog == nullptr || list == nullptr) return cancel(modal);
            list->setCurrentIndex(position);
            dialog->accept();
        });
    }

    void switchMode() {
        if (ending_) return;
        // Put off, never dropped: the run is to end following a probe.
        if (busy_) return QTimer::singleShot(200, [this] { switchMode(); });
        ++modeSwitches_;
        if (manager_.current == nullptr)
            followProbe(draw(0, manager_.count() - 1));
        else
            userCommand(cmd::ManageSummary, cancel);
    }

    void userAction() {
        if (busy_) return;
        static const int kProbeDialogs[] = {cmd::ProbeMaxMin, cmd::ProbeCurrentVal,
                                            cmd::ProbeConfigure, cmd::ProbeConnect,
                                            cmd::ProbeClearLog};
        const int choice = draw(0, 9);
        if (choice < 2) {
            userCommand(cmd::ViewCelsius, cancel);
            ++celsiusToggles_;
        } else if (choice < 4 && manager_.current != nullptr) {
            followProbe(draw(0, manager_.count() - 1));
            ++probeSwitches_;
        } else if (manager_.current != nullptr) {
            userCommand(kProbeDialogs[draw(0, 4)], cancel);
            ++probeDialogs_;
        }
    }

    // The window's lines after a whole read of the probe at `position`, against
    // the command line's.
    std::vector<std::string> windowLines() {
        std::vector<std::string> lines;
        auto guard = doc_.lockLines();
        for (size_t i = 0; i < doc_.lines.size(); ++i) lines.emplace_back(doc_.lines[i]);
        return lines;
    }

    // With `carried`, also the lines the window held before that read.
    Comparison compareProbe(int position, const std::vector<std::string>* carried) {
        ProbeDevice* device = manager_.deviceAt(position);
        CKerrovaView* view = frame_->view();
        manager_.current = device;
        frame_->updateProbeMenu();
        doc_.loggingSuspended = 0;
        std::vector<std::string> window;
        bool whole = false;
        for (int attempt = 0; attempt < 10 && !whole; ++attempt) {
            device->rereadLog = true;
            view->scheduler().runTick(20000);
            window = windowLines();
            auto guard = doc_.lockLines();
            whole = doc_.reachedEndOfLog && device->status == ConnectionStatus::Connected;
        }
        // The window lets go of the probe: a serial port is opened by one program at a time.
        device->suspend();
        const std::string target = farm_.probes()[static_cast<size_t>(position)]->target();
        std::vector<std::string> arguments;
        if (manager_.celsius) arguments.push_back("--celsius");
        arguments.insert(arguments.end(), {"log", target});
        std::string text;
        int status = -1;
        for (int attempt = 0; attempt < 5 && status != 0; ++attempt)
            text =
                runProgram(KERROVA_CLI_PROGRAM, arguments, cliFolder_.path().toStdString(), status);
        const std::vector<std::string> probe = splitLines(text);
        Comparison result = compareLines(eventLines(window), eventLines(probe));
        if (carried != nullptr) {
            const Comparison gathered = compareLines(eventLines(*carried), eventLines(probe));
            std::printf(
                "soak: %-22s followed at the end: the window had gathered %zu lines: "
                "lost %ld, doubled %ld%s\n",
                target.c_str(), carried->size(), gathered.lost, gathered.doubled,
                gathered.firstLost.c_str());
            result.lost += gathered.lost;
            result.doubled += gathered.doubled;
        }
        std::printf(
            "soak: %-22s window %zu lines%s, kerrova-cli log %zu lines%s: lost %ld, "
            "doubled %ld%s\n",
            target.c_str(), window.size(), whole ? "" : " (read not whole)", probe.size(),
            status == 0 ? "" : " (failed)", result.lost, result.doubled, result.firstLost.c_str());
        return result;
    }

    ProbeFarm& farm_;
    const qint64 runMs_;
    std::mt19937 random_;
    DeviceManager manager_;
    CKerrovaDoc doc_;
    std::unique_ptr<CMainFrame> frame_;
    QTemporaryDir cliFolder_;
    GapMeter gaps_;
    PollScheduler::TickTimes slowestSummaryTimes_;
    qint64 measureMs_ = 0;   // when the growth is measured from
    qint64 measuredAt_ = 0;  // and when it was
    Usage atMeasure_;
    HeapUse heapAtMeasure_;
    LogPlace::Memory placeAtMeasure_;
    std::string placeTimeline_;
    size_t linesAtMeasure_ = 0;
    std::vector<std::string> fdsAtMeasure_;
    std::map<std::string, long> mappingsAtMeasure_;
    std::string timeline_;
    QElapsedTimer runClock_;
    qint64 slowestSummaryAt_ = 0;
    bool busy_ = false;
    bool ending_ = false;
    bool tickTiming_ = false;
    bool tickInSummary_ = false;
    QElapsedTimer tickClock_;
    qint64 slowestSummaryMs_ = 0;
    qint64 slowestSummaryPollMs_ = 0;
    qint64 summaryShownMs_ = -1;
    int modeSwitches_ = 0;
    int followedGeneration_ = 0;
    int celsiusToggles_ = 0;
    int probeSwitches_ = 0;
    int probeDialogs_ = 0;
    int dialogsCancelled_ = 0;
};

// ---- the exporter ----------------------------------------------------------------

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One HTTP/1.0 GET to 127.0.0.1; status 0 when it failed.
HttpAnswer httpGet(uint16_t port, const std::string& path, double scrapeTimeout) {
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    char timeout[32];
    std::snprintf(timeout, sizeof timeout, "%g", scrapeTimeout);
    const std::string request = "GET " + path +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                "X-Prometheus-Scrape-Timeout-Seconds: " +
                                timeout + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return answer;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (text.rfind("HTTP/", 0) == 0 && text.size() > 12)
        answer.status = std::atoi(text.c_str() + 9);
    const size_t body = text.find("\r\n\r\n");
    if (body != std::string::npos) answer.body = text.substr(body + 4);
    return answer;
}

int exporterSoak(const Options& options, ProbeFarm& farm) {
    const double runSeconds = options.minutes * 60;
    std::vector<std::string> arguments{"--listen", "127.0.0.1:0"};
    if (options.allowAnyTarget) arguments.push_back("--allow-any-target");
    for (const auto& probe : farm.probes())
        if (!options.allowAnyTarget || probe->pty)
            arguments.insert(arguments.end(), {"--target", probe->target()});
    Child exporter;
    if (!exporter.start(KERROVA_EXPORTER_PROGRAM, arguments)) return 1;
    const uint16_t port = static_cast<uint16_t>(std::atoi(exporter.endpoint().c_str()));
    const std::string pid = std::to_string(exporter.pid());
    const auto started = Clock::now();
    std::atomic<bool> over{false};
    std::atomic<long> scrapes{0}, up{0}, late{0}, failed{0};

    // Each probe scraped every second, as Prometheus would: the next scrape of a
    // probe starts when its second comes and the last one has ended.
    std::vector<std::thread> scrapers;
    for (const auto& probe : farm.probes()) {
        const std::string path = "/probe?target=" + probe->target();
        scrapers.emplace_back([&, path] {
            auto next = Clock::now();
            while (!over) {
                const auto begin = Clock::now();
                const HttpAnswer answer = httpGet(port, path, kScrapeTimeoutSeconds);
                if (secondsSince(begin) > kScrapeTimeoutSeconds) ++late;
                ++scrapes;
                if (answer.status != 200) ++failed;
                if (answer.body.find("\nkerrova_up 1") != std::string::npos ||
                    answer.body.rfind("kerrova_up 1", 0) == 0)
                    ++up;
                next += std::chrono::seconds(1);
                while (!over && Clock::now() < next)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (Clock::now() > next) next = Clock::now();
            }
        });
    }

    // 10,000 other probes within the first fifth: unlisted ones, or with
    // --allow-any-target loopback addresses where nothing listens (never an
    // address off this machine, and never 127.0.0.x where the simulators are).
    const double fifth = runSeconds / 5;
    const int askers =
        options.allowAnyTarget
            ? std::clamp(static_cast<int>(std::ceil(kDistinctTargets * kDeadScrapeTimeoutSeconds /
                                                    (0.8 * fifth))),
                         4, 40)
            : 4;
    std::atomic<int> nextTarget{0};
    std::atomic<long> asked{0}, refused{0}, askedLate{0}, slowestAskMs{0};
    std::vector<std::thread> askerThreads;
    for (int a = 0; a < askers; ++a) {
        askerThreads.emplace_back([&] {
            for (int i = nextTarget++; i < kDistinctTargets && !over; i = nextTarget++) {
                const std::string target = "127." + std::to_string(100 + i / 62500) + "." +
                                           std::to_string(i / 250 % 250) + "." +
                                           std::to_string(1 + i % 250) + ":2300";
                const double timeout =
                    options.allowAnyTarget ? kDeadScrapeTimeoutSeconds : kScrapeTimeoutSeconds;
                const auto begin = Clock::now();
                const HttpAnswer answer = httpGet(port, "/probe?target=" + target, timeout);
                const double took = secondsSince(begin);
                if (took > timeout) ++askedLate;
                long ms = static_cast<long>(took * 1000), seen = slowestAskMs.load();
                while (ms > seen && !slowestAskMs.compare_exchange_weak(seen, ms)) {
                }
                ++asked;
                if (answer.status == 403) ++refused;
            }
        });
    }

    std::this_thread::sleep_for(std::chrono::duration<double>(fifth));
    const Usage atFifth = usageOf(pid);
    while (secondsSince(started) < runSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Usage atEnd = usageOf(pid);
    over = true;
    for (std::thread& thread : scrapers) thread.join();
    for (std::thread& thread : askerThreads) thread.join();
    farm.quieten();
    std::printf(
        "soak: faults %s; %ld scrapes of the 10 probes, %ld up, %ld failed; %ld other "
        "probes asked by %d at once (%ld refused, %ld late, the slowest answer after %ld ms)\n",
        farm.counts().c_str(), scrapes.load(), up.load(), failed.load(), asked.load(), askers,
        refused.load(), askedLate.load(), slowestAskMs.load());
    std::printf(
        "soak: lost=0 doubled=0 rss_growth_kb=%ld fds=%ld/%ld threads=%ld/%ld "
        "late_scrapes=%ld\n",
        atEnd.rssKb - atFifth.rssKb, atFifth.fds, atEnd.fds, atFifth.threads, atEnd.threads,
        late.load() + askedLate.load());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // A stopped simulator must not stop this process's writes to it.
    ::signal(SIGPIPE, SIG_IGN);
    ProbeFarm farm(options.minutes * 60, options.seed);
    if (!farm.start()) {
        std::fprintf(stderr, "bench_soak: the simulated probes did not start\n");
        return 1;
    }
    if (options.exporter) return exporterSoak(options, farm);

    // The window's settings and files stay in folders of their own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TaskTracer application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    WindowSoak soak(options, farm, folder.path().toStdString(), &application);
    return soak.run();
}
