#include "ExecRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

extern char** environ;

namespace kerrova::cli {

namespace {

constexpr auto kCheckEvery = std::chrono::milliseconds(20);
// With no run going, how often the processes inherited from past runs are looked at:
// one that has ended is reaped within this.
constexpr auto kIdleCheckEvery = std::chrono::milliseconds(250);

// The groups of the runs, for a signal handler: lock-free atomics only.
std::atomic<pid_t> groups[ExecRunner::kMaxRunning];
std::atomic<bool> endRequested{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used from a signal handler");

void noteGroup(pid_t group) {
    for (std::atomic<pid_t>& slot : groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void forgetGroup(pid_t group) {
    for (std::atomic<pid_t>& slot : groups) {
        pid_t was = group;
        slot.compare_exchange_strong(was, 0);
    }
}

// A group lives while any process is in it, a zombie not yet reaped included.
bool groupExists(pid_t group) {
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// Calls `visit` with each child of this process, as the kernel lists them per thread
// (a run's program under the thread that started it, an inherited orphan under
// another). Async-signal-safe: system calls and fixed buffers only, so that a signal
// handler may use it too.
template <typename Visit>
void forEachChild(Visit&& visit) {
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return;
    alignas(8) char entries[2048];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, tasks, entries, sizeof entries);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            const char* record = entries + at;
            unsigned short length = 0;
            std::memcpy(&length, record + 16, sizeof length);
            const char* name = record + 19;
            at += length;
            if (name[0] < '0' || name[0] > '9') continue;
            char path[64] = "/proc/self/task/";
            size_t end = std::strlen(path);
            for (const char* c = name; *c != '\0' && end < sizeof path - 10; ++c) path[end++] = *c;
            std::memcpy(path + end, "/children", 10);
            const int list = ::open(path, O_RDONLY | O_CLOEXEC);
            if (list < 0) continue;
            // "PID PID ... ": numbers may straddle two reads.
            char text[512];
            pid_t pid = 0;
            for (ssize_t n; (n = ::read(list, text, sizeof text)) > 0;) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (text[i] >= '0' && text[i] <= '9') {
                        pid = pid * 10 + (text[i] - '0');
                    } else {
                        if (pid > 0) visit(pid);
                        pid = 0;
                    }
                }
            }
            if (pid > 0) visit(pid);
            ::close(list);
        }
    }
    ::close(tasks);
}

// Sends `number` to a child and to its group, unless that group is ours.
void signalChild(pid_t pid, int number) {
    ::kill(pid, number);
    const pid_t group = ::getpgid(pid);
    if (group > 0 && group != ::getpgrp()) ::kill(-group, number);
    // A stopped process acts on SIGTERM only once it runs again.
    if (number == SIGTERM) {
        ::kill(pid, SIGCONT);
        if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGCONT);
    }
}

// Whether this process has any child left, ended and not yet reaped included.
bool anyChild() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

// Our environment with the variables put in, each replacing one of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& variables) {
    std::vector<std::string> result;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& v : variables) replaced = replaced || nameOf(v) == nameOf(entry);
        if (!replaced) result.push_back(entry);
    }
    result.insert(result.end(), variables.begin(), variables.end());
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

// Why the file may not be run; null when it may.
const char* whyNotRunnable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "no such program";
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) return "not executable";
    return nullptr;
}

}  // namespace

ExecRunner::ExecRunner(std::vector<std::string> command, std::string program)
    : command_(std::move(command)), program_(std::move(program)) {
    endRequested = false;
    // The orphans of a run become ours, so that their end is seen and reaped here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // Signals are the main thread's business.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    thread_ = std::thread([this] { loop(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ExecRunner::~ExecRunner() {
    finish();
}

std::string ExecRunner::lookUp(const std::string& name, std::string& why) {
    if (name.find('/') != std::string::npos) {
        const char* problem = whyNotRunnable(name);
        why = problem != nullptr ? problem : "";
        return problem != nullptr ? std::string() : name;
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    why = "no such program";
    for (size_t start = 0;;) {
        const size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        const char* problem = whyNotRunnable(candidate);
        if (problem == nullptr) {
            why.clear();
            return candidate;
        }
        // A file of that name that may not be run says more than none at all.
        if (std::strcmp(problem, "no such program") != 0) why = problem;
        if (colon == std::string::npos) return {};
        start = colon + 1;
    }
}

void ExecRunner::submit(std::vector<std::vector<std::string>> runs) {
    std::lock_guard guard(mutex_);
    size_t dropped = 0;
    // The front of the queue goes to the free run slots as soon as the runner wakes:
    // those events are not waiting, so a burst keeps them and drops the oldest after.
    const size_t free = running_.size() < kMaxRunning ? kMaxRunning - running_.size() : 0;
    for (std::vector<std::string>& variables : runs) {
        queue_.push_back({std::move(variables), 0});
        if (queue_.size() > free + kMaxWaiting) {
            // The run of the event after the gap is told how many came before it.
            const auto oldest = queue_.begin() + static_cast<long>(free);
            std::next(oldest)->droppedBefore += oldest->droppedBefore + 1;
            queue_.erase(oldest);
            ++dropped;
        }
    }
    if (dropped > 0)
        std::fprintf(stderr, "kerrova-cli: %zu events were not passed to %s: it is too slow\n",
                     dropped, command_[0].c_str());
    wake_.notify_all();
}

size_t ExecRunner::finish() {
    size_t dropped = 0;
    {
        std::lock_guard guard(mutex_);
        if (stopping_ && !thread_.joinable()) return 0;
        stopping_ = true;
        dropped = queue_.size();
        queue_.clear();
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return dropped;
}

int ExecRunner::runOnce(const std::vector<std::string>& variables) {
    std::unique_lock lock(mutex_);
    if (!start(variables)) return -1;
    // Its status is the caller's to tell.
    running_.back().quiet = true;
    wake_.notify_all();
    idle_.wait(lock, [this] { return running_.empty(); });
    return lastStatus_;
}

void ExecRunner::endAllSoon() {
    endRequested = true;
}

void ExecRunner::killAllNow() {
    // Reaped here, as nothing may be left behind once the program has ended: the runs'
    // groups and every process inherited from them, including those an ended one
    // hands over meanwhile.
    for (int tries = 0; tries < 100; ++tries) {
        for (std::atomic<pid_t>& slot : groups)
            if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
        forEachChild([](pid_t pid) { signalChild(pid, SIGKILL); });
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        bool left = anyChild();
        for (std::atomic<pid_t>& slot : groups)
            if (const pid_t group = slot.load(); group > 0 && groupExists(group)) left = true;
        if (!left) return;
        timespec step{0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

bool ExecRunner::start(const std::vector<std::string>& given, size_t dropped) {
    droppedSinceRun_ += dropped;
    std::vector<std::string> variables = given;
    variables.push_back("KERROVA_DROPPED=" + std::to_string(droppedSinceRun_));
    std::vector<std::string> argv = command_;
    std::vector<std::string> env = environmentWith(variables);
    std::vector<char*> argvp = pointers(argv);
    std::vector<char*> envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    // The run starts in a group of its own, with no signal blocked and the default
    // handling of all of them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, program_.c_str(), &actions, &attributes, argvp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "kerrova-cli: cannot run %s: %s\n", command_[0].c_str(),
                     std::strerror(error));
        return false;
    }
    droppedSinceRun_ = 0;
    noteGroup(pid);
    Run run;
    run.group = pid;
    run.started = std::chrono::steady_clock::now();
    running_.push_back(run);
    return true;
}

void ExecRunner::reap() {
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
        // Anything else reaped is an orphan of a run, handed to us.
        toldToEnd_.erase(pid);
        for (Run& run : running_) {
            if (run.group != pid) continue;
            run.leaderGone = true;
            run.status = status;
            lastStatus_ = status;
            if (!run.ending && !run.quiet) tell(run);
        }
    }
}

void ExecRunner::tell(const Run& run) const {
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0)
        std::fprintf(stderr, "kerrova-cli: %s exited with status %d\n", command_[0].c_str(),
                     WEXITSTATUS(run.status));
    else if (WIFSIGNALED(run.status))
        std::fprintf(stderr, "kerrova-cli: %s was ended by signal %d\n", command_[0].c_str(),
                     WTERMSIG(run.status));
}

void ExecRunner::end(Run& run, std::chrono::steady_clock::time_point now) {
    run.ending = true;
    run.endingSince = now;
    ::kill(-run.group, SIGTERM);
    // A stopped process acts on SIGTERM only once it runs again.
    ::kill(-run.group, SIGCONT);
}

bool ExecRunner::gone(Run& run, std::chrono::steady_clock::time_point now, bool ending) {
    if (run.leaderGone && !groupExists(run.group)) {
        forgetGroup(run.group);
        return true;
    }
    if (!run.ending && now - run.started >= kTimeLimit) {
        run.forTime = true;
        end(run, now);
        std::fprintf(stderr, "kerrova-cli: %s ran longer than %d s and was ended\n",
                     command_[0].c_str(), static_cast<int>(kTimeLimit.count()));
    } else if (!run.ending && ending) {
        end(run, now);
    } else if (run.ending && !run.killed && now - run.endingSince >= kKillGrace) {
        run.killed = true;
        ::kill(-run.group, SIGKILL);
    }
    return false;
}

void ExecRunner::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        reap();
        const auto now = std::chrono::steady_clock::now();
        const bool ending = stopping_ || endRequested;
        for (size_t i = 0; i < running_.size();) {
            if (gone(running_[i], now, ending))
                running_.erase(running_.begin() + static_cast<long>(i));
            else
                ++i;
        }
        if (ending) endInherited(now);
        while (!ending && !queue_.empty() && running_.size() < kMaxRunning) {
            Waiting next = std::move(queue_.front());
            queue_.pop_front();
            start(next.variables, next.droppedBefore);
        }
        if (running_.empty()) idle_.notify_all();
        const bool children = anyChild();
        if (stopping_ && running_.empty() && !children) return;
        if (!running_.empty() || (!queue_.empty() && !ending) || (ending && children))
            wake_.wait_for(lock, kCheckEvery);
        else if (children)
            wake_.wait_for(lock, kIdleCheckEvery);
        else
            wake_.wait(lock);
    }
}

void ExecRunner::endInherited(std::chrono::steady_clock::time_point now) {
    if (!endingInherited_) {
        endingInherited_ = true;
        inheritedEndingSince_ = now;
    }
    const bool kill = now - inheritedEndingSince_ >= kKillGrace;
    forEachChild([&](pid_t pid) {
        // What is still in a run's group is ended with its run.
        const pid_t group = ::getpgid(pid);
        for (const Run& run : running_)
            if (run.group == pid || run.group == group) return;
        if (kill)
            signalChild(pid, SIGKILL);
        else if (toldToEnd_.insert(pid).second)
            signalChild(pid, SIGTERM);
    });
}

}  // namespace kerrova::cli
