#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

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

    void start(const std::string& options) {
        watch = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "cd " + folder.path() + " && exec " + builtProgram("kerrova-cli") + " watch " +
                options + " " + device + " 2>" + folder.file("err")});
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
    ASSERT_EQ(runs.size(), 20u);
    if (runs[2] != "KERROVA_EVENT_CODE=17")
        std::rotate(runs.begin(), runs.begin() + 10, runs.end());
    const std::vector<std::string> alarm(runs.begin(), runs.begin() + 10);
    const std::vector<std::string> expected = {"ARG=$(touch y)",
                                               "KERROVA_DEVICE=" + s.device,
                                               "KERROVA_EVENT_CODE=17",
                                               "KERROVA_EVENT_TEXT=VOLTAGE HIGH ALARM",
                                               "KERROVA_LOCATION=$(touch x)",
                                               "KERROVA_SERIAL=4711",
                                               alarm[6],  // the time, checked below
                                               "KERROVA_UNIT=Vac",
                                               "KERROVA_VALUE=135",
                                               "---"};
    EXPECT_EQ(alarm, expected);
    EXPECT_EQ(alarm[6].rfind("KERROVA_TIME=20", 0), 0u) << alarm[6];
    EXPECT_EQ(alarm[6].back(), 'Z');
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

TEST(WatchCli, ARunPastItsTimeIsEndedAndSaidSo) {
    WatchSession s;
    writeScript(s.folder.file("stuck.sh"), "echo started >> runs.txt\nexec sleep 600\n");
    s.start("--exec ./stuck.sh --");
    s.log(18, 95);
    EXPECT_NE(s.watch->readLine().find("VOLTAGE LOW ALARM"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return s.file("err").find("was ended") != std::string::npos; }));
    EXPECT_EQ(s.file("err"), "kerrova-cli: ./stuck.sh ran longer than 30 s and was ended\n");
    EXPECT_EQ(s.watch->stop(SIGINT), 0);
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

}  // namespace
