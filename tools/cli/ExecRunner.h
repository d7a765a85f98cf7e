#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kerrova::cli {

// Runs a program once per event, directly (no shell): with this program's own
// environment plus the event's variables, its standard input from /dev/null and its
// standard output on our standard error (so that it never mixes into the events).
// At most kMaxRunning runs at once, the others wait their turn; a run that outlives
// kTimeLimit is ended, and an exit status other than 0 is told on stderr.
class ExecRunner {
  public:
    static constexpr size_t kMaxRunning = 4;
    static constexpr std::chrono::seconds kTimeLimit{30};
    // A run told to end that still lives after this is killed.
    static constexpr std::chrono::seconds kKillGrace{2};

    explicit ExecRunner(std::vector<std::string> command);
    ~ExecRunner();
    ExecRunner(const ExecRunner&) = delete;
    ExecRunner& operator=(const ExecRunner&) = delete;

    // Queues a run with these "NAME=VALUE" entries added to the environment.
    void submit(std::vector<std::string> variables);
    // Starts no further run and waits for the running ones (each within its limit);
    // returns how many queued runs were dropped.
    size_t finish();

  private:
    struct Run {
        pid_t pid = -1;
        std::chrono::steady_clock::time_point started;
        bool ended = false;  // told to end for its time
    };
    void loop();
    void start(const std::vector<std::string>& variables);
    void check(Run& run, bool& gone);

    std::vector<std::string> command_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<std::string>> queue_;
    std::vector<Run> running_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kerrova::cli
