#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kerrova::cli {

// Runs a program once per event, directly (no shell): with this program's own
// environment plus the event's variables, its standard input from /dev/null and its
// standard output on our standard error (so that it never mixes into the events).
//
// Each run is a process group of its own, and lasts until the last process of that
// group has ended: what the program starts is ended with it. At most kMaxRunning
// runs at once and kMaxWaiting events waiting; past that the oldest waiting event is
// dropped, told on stderr at once, and the next run gets their number in
// KERROVA_DROPPED. A run that outlives kTimeLimit, and every run when the runner
// finishes, is ended: SIGTERM to its group, SIGKILL kKillGrace later. An exit status
// other than 0 is told on stderr.
//
// The runner becomes the reaper of the orphans of its runs (a child subreaper), so
// that their ends are seen even where the system's first process reaps nothing;
// the program that holds it starts no other child. Those it inherits (what a run
// left behind with setsid or a double fork) are reaped as soon as they end, while
// runs go on or not, and are ended when the runner finishes: each gets SIGTERM (its
// group too), and whatever is left kKillGrace later SIGKILL; finish waits for them.
class ExecRunner {
  public:
    static constexpr size_t kMaxRunning = 4;
    static constexpr size_t kMaxWaiting = 64;
    static constexpr std::chrono::seconds kTimeLimit{30};
    // A run told to end that still lives after this is killed.
    static constexpr std::chrono::seconds kKillGrace{2};

    // command[0] as given by the user; `program` the file it was found as (lookUp).
    ExecRunner(std::vector<std::string> command, std::string program);
    ~ExecRunner();
    ExecRunner(const ExecRunner&) = delete;
    ExecRunner& operator=(const ExecRunner&) = delete;

    // The file a program name stands for, found as the shell would (along $PATH when
    // the name has no slash); empty, with the reason in `why`, when there is none or
    // it may not be run.
    static std::string lookUp(const std::string& name, std::string& why);

    // Queues a run per entry, each with its "NAME=VALUE" entries added to the
    // environment.
    void submit(std::vector<std::vector<std::string>> runs);
    // Starts no further run, ends the running ones and the processes inherited from
    // runs and waits until they are all gone; returns how many queued runs were
    // dropped.
    size_t finish();
    // One run now, waited for (within the time limit): its wait status (as waitpid
    // gives it); -1 when it could not be started.
    int runOnce(const std::vector<std::string>& variables);

    // From a signal handler (async-signal-safe): every run is to end now, as finish
    // ends them.
    static void endAllSoon();
    // From a signal handler, when the program is about to end at once: every run's
    // group and every inherited process is killed, and what can be reaped within a
    // moment is.
    static void killAllNow();

  private:
    struct Run {
        pid_t group = -1;  // the group's id: the pid of the program started
        std::chrono::steady_clock::time_point started;
        bool leaderGone = false;
        std::chrono::steady_clock::time_point endingSince;
        bool ending = false;   // told to end (SIGTERM sent)
        bool killed = false;   // SIGKILL sent
        bool forTime = false;  // ended for outliving its limit
        bool quiet = false;    // its exit status is not told on stderr
        int status = 0;        // the program's wait status, once leaderGone
    };
    void loop();
    // dropped: the events dropped just before this one, told to the run.
    bool start(const std::vector<std::string>& variables, size_t dropped = 0);
    void reap();
    void end(Run& run, std::chrono::steady_clock::time_point now);
    void tell(const Run& run) const;
    bool gone(Run& run, std::chrono::steady_clock::time_point now, bool ending);
    // Ends what was inherited from runs, as finish ends it.
    void endInherited(std::chrono::steady_clock::time_point now);

    std::vector<std::string> command_;
    std::string program_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;  // no run left
    int lastStatus_ = -1;           // of the last program that ended, as runOnce gives it
    struct Waiting {
        std::vector<std::string> variables;
        size_t droppedBefore = 0;  // dropped events that came right before it
    };
    std::deque<Waiting> queue_;
    size_t droppedSinceRun_ = 0;
    std::vector<Run> running_;
    bool stopping_ = false;
    bool endingInherited_ = false;
    std::chrono::steady_clock::time_point inheritedEndingSince_;
    std::set<pid_t> toldToEnd_;  // inherited processes sent SIGTERM, until reaped
    std::thread thread_;
};

}  // namespace kerrova::cli
