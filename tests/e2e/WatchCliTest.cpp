#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "PtyProbeServer.h"
#include "SimLog.h"
#include "protocol/Opcodes.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;
using json = nlohmann::json;

namespace {

constexpr uint32_t kMarch15 = 416673005;  // 2013-03-15 14:30:05 UTC in probe seconds

// Waits for a condition that the programs under test bring about; a generous bound
// only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void writeScript(const std::string& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// A probe with an old log (which watch must not print), a folder with the scripts,
// and kerrova-cli watch running in that folder with its stderr in a file.
struct WatchSession {
    explicit WatchSession(const std::string& location = "Panel B") : probe(options(location)) {
        device = "127.0.0.1:" + std::to_string(probe.server.port());
    }

    static sim::SimOptions options(const std::string& location) {
        sim::SimOptions o;
        o.record = true;
        o.initial.serialNumber = 4711;
        o.initial.firmwareVersion = "3.10";
        o.initial.location = location;
        o.initial.log = {
            {kMarch15, 80, 0, 75}, {kMarch15 + 60, 17, 140, 75}, {kMarch15 + 120, 16, 120, 75}};
        return o;
    }

    // locale: "LC_ALL=..." for kerrova-cli alone, or empty for the test's own.
    void start(const std::string& options, const std::string& locale = "") {
        watch = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "cd " + folder.path() + " && " + (locale.empty() ? "" : "export " + locale + " && ") +
                "exec " + builtProgram("kerrova-cli") + " watch " + options + " '" + device +
                "' 2>" + folder.file("err")});
        // The first contact is over once a second poll asks for a record again.
        ASSERT_TRUE(eventually([this] {
            auto frames = probe.simulator.received();
            return std::count_if(frames.begin(), frames.end(), [](const Frame& f) {
                       return f[kOpcodeByte] == opcode::ReadLogRecord;
                   }) >= 5;
        }));
    }

    void log(uint16_t code, uint16_t value) {
        probe.simulator.withState([&](sim::ProbeState& s) {
            s.log.push_back({sim::probeNow(s), code, value, 75});
        });
    }

    std::string file(const std::string& name) const {
        return std::filesystem::exists(folder.file(name)) ? readFile(folder.file(name)) : "";
    }

    TempDir folder;
    SimulatorFixture probe;
    std::string device;
    std::unique_ptr<ChildProcess> watch;
};

TEST(WatchCli, ExecGetsEachEventInItsEnvironmentAndNoShellReadsTheTexts) {
    WatchSession s("$(touch x)");
    writeScript(s.folder.file("env.sh"),
                // Runs may overlap: each one's record goes out in one write.
                "run=$(printf 'ARG=%s\\n' \"$1\"; env | grep '^KERROVA_' | sort)\n"
                "printf '%s\\n---\\n' \"$run\" >> runs.txt\n");
    s.start("--exec ./env.sh '$(touch y)' --");
    s.log(17, 135);
    s.log(66, 0);
    const std::string prefix = s.device + ": ";
    const std::string first = s.watch->readLine();
    EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
    EXPECT_NE(first.find("event=VOLTAGE HIGH ALARM 135Vac"), std::string::npos) << first;
    EXPECT_NE(s.watch->readLine().find("event=POWER OFF"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return count(s.file("runs.txt"), "---") == 2; }));
    EXPECT_EQ(s.watch->stop(SIGINT), 0);

    // The two runs may end in either order.
    std::vector<std::string> runs = splitLines(s.file("runs.txt"));
    ASSERT_EQ(runs.size(), 22u);
    if (runs[3] != "KERROVA_EVENT_CODE=17")
        std::rotate(runs.begin(), runs.begin() + 11, runs.end());
    const std::vector<std::string> alarm(runs.begin(), runs.begin() + 11);
    const std::vector<std::string> expected = {"ARG=$(touch y)",
                                               "KERROVA_DEVICE=" + s.device,
                                               "KERROVA_DROPPED=0",
                                               "KERROVA_EVENT_CODE=17",
                                               "KERROVA_EVENT_TEXT=VOLTAGE HIGH ALARM",
                                               "KERROVA_LOCATION=$(touch x)",
                                               "KERROVA_SERIAL=4711",
                                               alarm[7],  // the time, checked below
                                               "KERROVA_UNIT=Vac",
                                               "KERROVA_VALUE=135",
                                               "---"};
    EXPECT_EQ(alarm, expected);
    EXPECT_EQ(alarm[7].rfind("KERROVA_TIME=20", 0), 0u) << alarm[7];
    EXPECT_EQ(alarm[7].back(), 'Z');
    EXPECT_NE(s.file("runs.txt").find("KERROVA_EVENT_TEXT=POWER OFF\n"), std::string::npos);
    EXPECT_EQ(count(s.file("runs.txt"), "---"), 2u) << "one run per event";
    EXPECT_FALSE(std::filesystem::exists(s.folder.file("x")));
    EXPECT_FALSE(std::filesystem::exists(s.folder.file("y")));
    EXPECT_EQ(s.file("err"), "");
}

TEST(WatchCli, AtMostFourRunsAtOnceAndAFailedRunIsToldWithoutStoppingTheWatch) {
    WatchSession s;
    // Each run holds until the test lets it go, then fails.
    writeScript(s.folder.file("hold.sh"),
                "echo start >> runs.txt\n"
                "while [ ! -e release ]; do sleep 0.05; done\n"
                "echo end >> runs.txt\n"
                "exit 3\n");
    s.start("--format jsonl --exec ./hold.sh --");
    for (uint16_t i = 0; i < 8; ++i) s.log(34, 570 + i);
    std::vector<json> events;
    for (int i = 0; i < 8; ++i) events.push_back(json::parse(s.watch->readLine()));
    EXPECT_EQ(events[0]["device"], s.device);
    EXPECT_EQ(events[0]["serial"], 4711);
    EXPECT_EQ(events[0]["location"], "Panel B");
    EXPECT_EQ(events[0]["code"], 34);
    EXPECT_EQ(events[0]["text"], "FREQUENCY LOW ALARM");
    EXPECT_EQ(events[7]["value"], 57.7);
    EXPECT_EQ(events[0]["unit"], "Hz");
    EXPECT_TRUE(events[0]["time"].is_string());

    ASSERT_TRUE(eventually([&] { return count(s.file("runs.txt"), "start") == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(count(s.file("runs.txt"), "start"), 4u) << "a fifth run began beside four";
    writeFile(s.folder.file("release"), "");
    ASSERT_TRUE(eventually([&] { return count(s.file("runs.txt"), "end") == 8; }));
    ASSERT_TRUE(eventually([&] { return count(s.file("err"), "exited with status 3") == 8; }));

    // Still watching.
    s.log(64, 0);
    EXPECT_EQ(json::parse(s.watch->readLine())["text"], "POWER ON");
    ASSERT_TRUE(eventually([&] { return count(s.file("runs.txt"), "end") == 9; }));
    EXPECT_EQ(s.watch->stop(SIGTERM), 0);
    int running = 0, most = 0;
    for (const std::string& line : splitLines(s.file("runs.txt"))) {
        running += line == "start" ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_EQ(most, 4);
}

bool groupGone(pid_t group) {
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

pid_t numberIn(const std::string& text) {
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// A run whose program starts a child that ignores SIGTERM and both hang: however the
// run ends (its time, or the watch's end by one signal or two), nothing of its
// process group is left.
TEST(WatchCli, ARunEndsWithEverythingItStarted) {
    enum class End { TimeLimit, Interrupt, Terminate, SecondSignal };
    struct Case {
        const char* name;
        End end;
    };
    for (const Case c :
         {Case{"the time limit", End::TimeLimit}, Case{"SIGINT", End::Interrupt},
          Case{"SIGTERM", End::Terminate}, Case{"a second signal", End::SecondSignal}}) {
        SCOPED_TRACE(c.name);
        WatchSession s;
        writeScript(s.folder.file("stuck.sh"),
                    "(trap '' TERM; exec sleep 600) &\n"
                    "echo $! > child\n"
                    "echo $$ > group\n"
                    "exec sleep 600\n");
        s.start("--exec ./stuck.sh --");
        s.log(18, 95);
        EXPECT_NE(s.watch->readLine().find("VOLTAGE LOW ALARM"), std::string::npos);
        ASSERT_TRUE(
            eventually([&] { return !s.file("group").empty() && !s.file("child").empty(); }));
        const pid_t group = numberIn(s.file("group"));
        const pid_t child = numberIn(s.file("child"));
        EXPECT_EQ(::getpgid(group), group) << "the run is a group of its own";
        EXPECT_EQ(::getpgid(child), group);
        switch (c.end) {
            case End::TimeLimit:
                ASSERT_TRUE(eventually([&] { return groupGone(group); }));
                EXPECT_EQ(s.file("err"),
                          "kerrova-cli: ./stuck.sh ran longer than 30 s and was ended\n");
                EXPECT_EQ(s.watch->stop(SIGINT), 0);
                break;
            case End::Interrupt:
            case End::Terminate:
                EXPECT_EQ(s.watch->stop(c.end == End::Interrupt ? SIGINT : SIGTERM), 0);
                // Waited for: gone by the time watch has ended.
                EXPECT_TRUE(groupGone(group));
                EXPECT_EQ(s.file("err"), "");
                break;
            case End::SecondSignal:
                ::kill(s.watch->pid(), SIGINT);
                // The second once the first was seen (a signal sent while the same one
                // is pending is lost): the program has been told to end.
                ASSERT_TRUE(eventually([&] { return ::kill(group, 0) != 0; }));
                EXPECT_EQ(s.watch->stop(SIGINT), -1);
                EXPECT_TRUE(groupGone(group));
                break;
        }
    }
}

// Events that come faster than the program ends wait, 64 at most: past that the
// oldest are dropped, said at once, and the next run is told how many.
TEST(WatchCli, ASlowProgramDropsTheOldestWaitingEventsAndTheNextRunIsTold) {
    WatchSession s;
    writeScript(s.folder.file("slow.sh"),
                "echo \"$KERROVA_DROPPED $KERROVA_VALUE\" >> runs.txt\n"
                "while [ ! -e release ]; do sleep 0.05; done\n");
    s.start("--exec ./slow.sh --");
    s.probe.simulator.withState([&](sim::ProbeState& state) {
        for (uint16_t i = 0; i < 200; ++i) state.log.push_back({sim::probeNow(state), 17, i, 75});
    });
    for (int i = 0; i < 200; ++i) ASSERT_NE(s.watch->readLine(), "") << i;
    ASSERT_TRUE(eventually([&] { return count(s.file("runs.txt"), "\n") == 4; }));
    // Four run, 64 wait: the other 132 were dropped, each time as it happened.
    size_t dropped = 0;
    for (const std::string& line : splitLines(s.file("err"))) {
        size_t n = 0;
        char program[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "kerrova-cli: %zu events were not passed to %63s", &n,
                              program),
                  2)
            << line;
        EXPECT_STREQ(program, "./slow.sh:");
        EXPECT_NE(line.find(": it is too slow"), std::string::npos) << line;
        dropped += n;
    }
    EXPECT_EQ(dropped, 132u);
    writeFile(s.folder.file("release"), "");
    ASSERT_TRUE(eventually([&] { return count(s.file("runs.txt"), "\n") == 68; }));
    const std::vector<std::string> runs = splitLines(s.file("runs.txt"));
    // The first four ran, the waiting events kept are the newest (136 to 199); the
    // run after the drops (the event 136) was told of them, no other.
    std::vector<int> values;
    for (const std::string& run : runs) {
        int told = -1, value = -1;
        ASSERT_EQ(std::sscanf(run.c_str(), "%d %d", &told, &value), 2) << run;
        EXPECT_EQ(told, value == 136 ? 132 : 0) << run;
        values.push_back(value);
    }
    std::sort(values.begin(), values.end());
    std::vector<int> expected = {0, 1, 2, 3};
    for (int v = 136; v < 200; ++v) expected.push_back(v);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(s.watch->stop(SIGTERM), 0);
}

// The probe's Latin-1 texts reach the program and the jsonl in the locale's encoding,
// and so does a device named on the command line: under a UTF-8 locale both are
// UTF-8; under another, the program gets escapes and the jsonl only ASCII.
TEST(WatchCli, TextsAreInTheLocalesEncoding) {
    struct Case {
        const char* locale;
        const char* location;  // as KERROVA_LOCATION holds it
    };
    for (const Case c : {Case{"C.UTF-8",
                              "Keller S\xc3\xbc"
                              "d"},
                         Case{"C", "Keller S\\xfcd"}}) {
        SCOPED_TRACE(c.locale);
        WatchSession s(
            "Keller S\xfc"
            "d");
        sim::PtyProbeServer pty(s.probe.simulator);
        ASSERT_TRUE(pty.start());
        const std::string device = s.folder.file("Z\xc3\xa4hler");
        std::filesystem::create_symlink(pty.path(), device);
        writeScript(s.folder.file("env.sh"), "env | grep '^KERROVA_' | sort > env.txt\n");
        s.device = "serial:" + device;
        s.start("--format jsonl --exec ./env.sh --", std::string("LC_ALL=") + c.locale);
        s.log(17, 135);
        const std::string line = s.watch->readLine();
        const bool utf8 = std::string(c.locale) == "C.UTF-8";
        if (!utf8) {
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x80;
            })) << line;
        }
        const json event = json::parse(line);
        EXPECT_EQ(event["device"], s.device);
        EXPECT_EQ(event["location"],
                  "Keller S\xc3\xbc"
                  "d");
        ASSERT_TRUE(eventually([&] { return !s.file("env.txt").empty(); }));
        const std::string env = s.file("env.txt");
        EXPECT_NE(env.find("KERROVA_DEVICE=" + s.device + "\n"), std::string::npos) << env;
        EXPECT_NE(env.find(std::string("KERROVA_LOCATION=") + c.location + "\n"), std::string::npos)
            << env;
        EXPECT_EQ(s.watch->stop(SIGTERM), 0);
        pty.stop();
    }
}

TEST(WatchCli, UsageErrorsAndNoProbes) {
    TempDir empty;
    auto r = runCommand("cd " + empty.path() + " && " + builtProgram("kerrova-cli") + " watch");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no Connect.txt"), std::string::npos) << r.err;
    for (const char* arguments :
         {"watch --exec", "watch --format csv 127.0.0.1", "watch --bogus"}) {
        r = runCommand(builtProgram("kerrova-cli") + " " + arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments;
        EXPECT_EQ(r.out, "") << arguments;
    }
}

// A PROGRAM that cannot run is a usage error at the start: nothing is watched.
TEST(WatchCli, AProgramThatCannotRunIsAUsageError) {
    WatchSession s;
    writeFile(s.folder.file("plain.sh"), "#!/bin/sh\n");
    ::chmod(s.folder.file("plain.sh").c_str(), 0644);
    std::filesystem::create_directory(s.folder.file("folder"));
    struct Case {
        const char* program;
        const char* why;
    };
    for (const Case c :
         {Case{"./missing.sh", "no such program"},
          Case{"no-such-program-anywhere", "no such program"}, Case{"./plain.sh", "not executable"},
          Case{"./folder", "not executable"}}) {
        SCOPED_TRACE(c.program);
        auto r = runCommand("cd " + s.folder.path() + " && " + builtProgram("kerrova-cli") +
                            " watch --exec " + c.program + " -- " + s.device);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("kerrova-cli: watch: ") + c.program + ": " + c.why +
                             " (see --help)\n");
    }
    EXPECT_TRUE(s.probe.simulator.received().empty()) << "a probe was asked";
}

// --test runs the program once, at once, with a sample alarm of the first device,
// prints its exit status and exits with it; no probe is asked.
TEST(WatchCli, TestRunsTheProgramOnceWithASample) {
    struct Case {
        const char* end;  // how try.sh ends
        int exitCode;
        const char* said;
    };
    for (const Case c : {Case{"exit 0", 0, "./try.sh exited with status 0\n"},
                         Case{"exit 7", 7, "./try.sh exited with status 7\n"},
                         Case{"exit 130", 130, "./try.sh exited with status 130\n"},
                         Case{"kill -TERM $$", 143, "./try.sh was ended by signal 15\n"}}) {
        SCOPED_TRACE(c.end);
        WatchSession s;
        writeScript(s.folder.file("try.sh"),
                    std::string("env | grep '^KERROVA_' | sort >> env.txt\n") + c.end + "\n");
        auto r = runCommand("cd " + s.folder.path() + " && " + builtProgram("kerrova-cli") +
                            " watch --test --exec ./try.sh -- " + s.device + " 127.0.0.1:9");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.said);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> env = splitLines(s.file("env.txt"));
        ASSERT_EQ(env.size(), 10u) << s.file("env.txt");
        EXPECT_EQ(env[0], "KERROVA_DEVICE=" + s.device);
        EXPECT_EQ(env[1], "KERROVA_DROPPED=0");
        EXPECT_EQ(env[2], "KERROVA_EVENT_CODE=17");
        EXPECT_EQ(env[3], "KERROVA_EVENT_TEXT=VOLTAGE HIGH ALARM");
        EXPECT_EQ(env[5], "KERROVA_SERIAL=0");
        EXPECT_EQ(env[6], "KERROVA_TEST=1");
        EXPECT_EQ(env[7].rfind("KERROVA_TIME=20", 0), 0u) << env[7];
        EXPECT_EQ(env[8], "KERROVA_UNIT=Vac");
        EXPECT_EQ(env[9], "KERROVA_VALUE=135");
        EXPECT_TRUE(s.probe.simulator.received().empty()) << "a probe was asked";
    }
    auto r = runCommand(builtProgram("kerrova-cli") + " watch --test 127.0.0.1:9");
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
