#include "ExecRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace kerrova::cli {

namespace {

constexpr auto kCheckEvery = std::chrono::milliseconds(20);

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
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

}  // namespace

ExecRunner::ExecRunner(std::vector<std::string> command)
    : command_(std::move(command)), thread_([this] { loop(); }) {}

ExecRunner::~ExecRunner() {
    finish();
}

void ExecRunner::submit(std::vector<std::string> variables) {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(variables));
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

void ExecRunner::start(const std::vector<std::string>& variables) {
    std::vector<std::string> argv = command_;
    std::vector<std::string> env = environmentWith(variables);
    std::vector<char*> argvp = pointers(argv);
    std::vector<char*> envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    // The run starts with no signal blocked and the default handling of all of them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error =
        posix_spawnp(&pid, argvp[0], &actions, &attributes, argvp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "kerrova-cli: cannot run %s: %s\n", command_[0].c_str(),
                     std::strerror(error));
        return;
    }
    running_.push_back({pid, std::chrono::steady_clock::now(), false});
}

void ExecRunner::check(Run& run, bool& gone) {
    int status = 0;
    const pid_t done = waitpid(run.pid, &status, WNOHANG);
    if (done == run.pid || (done < 0 && errno == ECHILD)) {
        gone = true;
        if (run.ended || done != run.pid) return;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "kerrova-cli: %s exited with status %d\n", command_[0].c_str(),
                         WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            std::fprintf(stderr, "kerrova-cli: %s was ended by signal %d\n", command_[0].c_str(),
                         WTERMSIG(status));
        return;
    }
    const auto age = std::chrono::steady_clock::now() - run.started;
    if (!run.ended && age >= kTimeLimit) {
        run.ended = true;
        ::kill(run.pid, SIGTERM);
        std::fprintf(stderr, "kerrova-cli: %s ran longer than %d s and was ended\n",
                     command_[0].c_str(), static_cast<int>(kTimeLimit.count()));
    } else if (run.ended && age >= kTimeLimit + kKillGrace) {
        ::kill(run.pid, SIGKILL);
    }
}

void ExecRunner::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        for (size_t i = 0; i < running_.size();) {
            bool gone = false;
            check(running_[i], gone);
            if (gone)
                running_.erase(running_.begin() + static_cast<long>(i));
            else
                ++i;
        }
        while (!stopping_ && !queue_.empty() && running_.size() < kMaxRunning) {
            std::vector<std::string> variables = std::move(queue_.front());
            queue_.pop_front();
            start(variables);
        }
        if (stopping_ && running_.empty()) return;
        if (running_.empty() && queue_.empty())
            wake_.wait(lock);
        else
            wake_.wait_for(lock, kCheckEvery);
    }
}

}  // namespace kerrova::cli
