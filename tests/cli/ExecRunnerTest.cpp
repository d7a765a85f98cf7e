// The exec runner and what its runs leave behind: processes that leave the run's group
// (setsid, a double fork) become the runner's, are reaped as soon as they end, and are
// ended, and waited for, when the runner finishes.
#include "ExecRunner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace kerrova::cli {
namespace {

using test::TempDir;

// A failing test still ends: a condition that never comes true fails it after this.
constexpr auto kGiveUp = std::chrono::seconds(60);

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The pid a program wrote once it had started in full (written to a side file and
// moved, so that it is never read half written).
pid_t pidIn(const std::string& path) {
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// The process exists at all, a zombie (ended, not reaped) included.
bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Whether this process has a child left, ended or not.
bool anyChildLeft() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

// The left-behind process, $DIR/body.sh: tells its pid, then runs until $DIR/go
// appears (or for ever), with a child of its own, and notes a SIGTERM it gets before
// ending. `ignoreTerm` makes it deaf to SIGTERM, its children too.
void writeBody(const TempDir& dir, bool ignoreTerm) {
    test::writeFile(
        dir.file("body.sh"),
        std::string(ignoreTerm ? "trap '' TERM\n" : "trap 'echo > \"$DIR/term\"; exit 0' TERM\n") +
            "echo $$ > \"$DIR/pid.new\"; mv \"$DIR/pid.new\" \"$DIR/pid\"\n"
            "while [ ! -e \"$DIR/go\" ]; do sleep 0.05; done\n");
}

struct Case {
    const char* name;
    const char* program;  // the event program's shell text
    bool ignoresTerm;
};

const Case kCases[] = {
    // setsid: a session (and group) of its own, handed to the runner when the program
    // ends.
    {"daemonises", "setsid sh \"$DIR/body.sh\" </dev/null >/dev/null 2>&1 & exit 0", false},
    // The classic daemon: a child leaves the session, starts a grandchild in it and
    // ends at once; the grandchild's group has no leader left.
    {"double-forks",
     "(setsid sh -c '(sh \"$DIR/body.sh\" &); exit 0' </dev/null >/dev/null 2>&1 &); exit 0",
     false},
    {"ignores SIGTERM", "setsid sh \"$DIR/body.sh\" </dev/null >/dev/null 2>&1 & exit 0", true},
};

std::vector<std::string> shell(const Case& c) {
    return {"sh", "-c", c.program};
}

// A runner of the case's program after one event's run: `left` is the pid of what the
// run left behind once that has started (0 when it never did).
struct LeftBehind {
    explicit LeftBehind(const Case& c) : runner(shell(c), "/bin/sh") {
        writeBody(dir, c.ignoresTerm);
        runner.submit({{"DIR=" + dir.path()}});
        if (waitUntil([&] { return exists(dir.file("pid")); })) left = pidIn(dir.file("pid"));
    }
    TempDir dir;
    ExecRunner runner;
    pid_t left = 0;
};

TEST(ExecRunner, WhatARunLeftBehindIsReapedWhenItEndsWithNoFurtherEvent) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LeftBehind run(c);
        const pid_t left = run.left;
        ASSERT_GT(left, 0);
        // No event comes after: the runner still reaps it once it ends.
        test::writeFile(run.dir.file("go"), "");
        EXPECT_TRUE(waitUntil([&] { return !processExists(left); }))
            << "pid " << left << " was left a zombie";
        EXPECT_TRUE(waitUntil([] { return !anyChildLeft(); }));
        run.runner.finish();
    }
}

TEST(ExecRunner, FinishEndsWhatRunsLeftBehindAndWaitsForIt) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LeftBehind run(c);
        const pid_t left = run.left;
        ASSERT_GT(left, 0);
        ASSERT_TRUE(processExists(left));
        run.runner.finish();
        // Gone, reaped, and its own child with it: nothing of the run is left.
        EXPECT_FALSE(processExists(left)) << "pid " << left << " outlived the runner";
        EXPECT_FALSE(anyChildLeft());
        // Told to end before it was killed, where it listens.
        EXPECT_EQ(exists(run.dir.file("term")), !c.ignoresTerm);
    }
}

TEST(ExecRunner, WhatTheRunLeftBehindEndsWithTheRunnerAfterASampleRun) {
    // --test's path: one run waited for; the runner's end ends what it left.
    TempDir dir;
    const Case& c = kCases[0];
    writeBody(dir, c.ignoresTerm);
    pid_t left = 0;
    {
        ExecRunner runner(shell(c), "/bin/sh");
        const int status = runner.runOnce({"DIR=" + dir.path()});
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ASSERT_TRUE(waitUntil([&] { return exists(dir.file("pid")); }));
        left = pidIn(dir.file("pid"));
        ASSERT_TRUE(processExists(left));
    }
    EXPECT_FALSE(processExists(left));
    EXPECT_FALSE(anyChildLeft());
    EXPECT_TRUE(exists(dir.file("term")));
}

}  // namespace
}  // namespace kerrova::cli
