// The simulator program's --record and --lose-opcodes, seen from the command line.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "ProbeSimulator.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The simulator program on a free UDP port, with the given options.
struct SimProgram {
    explicit SimProgram(std::vector<std::string> options)
        : child([&] {
              std::vector<std::string> argv = {builtProgram("kerrova-probe-sim"), "--port", "0"};
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
          }()) {
        std::string first = child.readLine();
        std::istringstream words(first);
        std::string udp, host;
        words >> udp >> host >> port;
        if (udp != "udp") throw std::runtime_error("simulator said: " + first);
    }
    std::string device() const { return "127.0.0.1:" + std::to_string(port); }

    ChildProcess child;
    int port = 0;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

CommandResult cli(const std::string& arguments) {
    return runCommand(builtProgram("kerrova-cli") + " " + arguments);
}

TEST(SimRecord, EveryRequestIsOneLineOpcodeFirst) {
    TempDir dir;
    const std::string record = dir.file("requests.txt");
    {
        SimProgram sim({"--serial", "4711", "--record", record});
        auto r = cli("info " + sim.device());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "S/N: 4711  Version: 3.07\n");
        sim.child.stop(SIGTERM);
    }
    auto got = lines(readFile(record));
    ASSERT_EQ(got.size(), 3u) << readFile(record);
    // The synchronising GetSerialNumber, the connect's GetSerialNumber and
    // GetFirmwareVersion, each with its whole frame.
    EXPECT_EQ(got[0].rfind("13 0d ", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("13 0d ", 0), 0u) << got[1];
    EXPECT_EQ(got[2].rfind("15 0f ", 0), 0u) << got[2];
    for (const std::string& line : got) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        ASSERT_EQ(fields.size(), 1u + kFrameSize) << line;
        for (size_t i = 1; i < fields.size(); ++i) EXPECT_EQ(fields[i].size(), 2u) << line;
    }
}

TEST(SimRecord, FormatOfOneLine) {
    Frame frame{};
    frame[0] = 200;
    frame[1] = 7;
    frame[65] = 0xAB;
    std::string line = sim::ProbeSimulator::formatRecordLine(frame);
    EXPECT_EQ(line.rfind("200 c8 07 00 ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 6), " 00 ab");
    EXPECT_EQ(line.size(), 3 + 3 * kFrameSize);
}

TEST(SimRecord, LostOpcodesAreNeverAnsweredButStillRecorded) {
    TempDir dir;
    const std::string record = dir.file("requests.txt");
    SimProgram sim({"--lose-opcodes", "15,18", "--record", record});
    auto r = cli("info " + sim.device());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Connect failed.\n");
    auto got = lines(readFile(record));
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].substr(0, 3), "13 ");
    EXPECT_EQ(got[1].substr(0, 3), "13 ");
    // The version is asked again and again, never answered.
    for (size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i].substr(0, 3), "15 ") << i;
}

// The log's line count as `kerrova-cli log` prints it; -1 when it failed.
int logLineCount(const SimProgram& sim) {
    auto r = cli("log " + sim.device());
    return r.exitCode == 0 ? static_cast<int>(lines(r.out).size()) : -1;
}

// The signal is taken by the simulator's main thread as soon as it arrives; the
// command is tried again for the case that it came a moment too early.
CommandResult cliAfterSignal(const std::string& arguments) {
    CommandResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        usleep(200 * 1000);
        r = cli(arguments);
        if (r.exitCode == 0) break;
    }
    return r;
}

TEST(SimSignals, Usr1EndsEveryFaultAndTheNewEvents) {
    SimProgram sim({"--serial", "4711", "--lose-rate", "1", "--event-every", "1"});
    ::kill(sim.child.pid(), SIGUSR1);
    auto r = cliAfterSignal("info " + sim.device());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "S/N: 4711  Version: 3.07\n");
    const int quiet = logLineCount(sim);
    ASSERT_GT(quiet, 4);
    // Events due every second would have come by now.
    usleep(2200 * 1000);
    EXPECT_EQ(logLineCount(sim), quiet);
}

TEST(SimSignals, Usr2ClearsTheLogAsClearLogDoes) {
    SimProgram sim({"--records", "20"});
    ASSERT_EQ(logLineCount(sim), 4 + 20);
    ::kill(sim.child.pid(), SIGUSR2);
    auto r = cliAfterSignal("log " + sim.device());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Four header lines and the one record a cleared log holds.
    const auto got = lines(r.out);
    ASSERT_EQ(got.size(), 5u) << r.out;
    EXPECT_NE(got.back().find("LOG HAS BEEN CLEARED"), std::string::npos) << got.back();
}

TEST(SimRecord, BadOptionsAreUsageErrors) {
    for (const char* options : {"--lose-opcodes 12,x", "--lose-opcodes 256", "--record"}) {
        auto r = runCommand(builtProgram("kerrova-probe-sim") + " " + options);
        EXPECT_EQ(r.exitCode, 2) << options;
        EXPECT_NE(r.err.find("see --help"), std::string::npos) << r.err;
    }
    auto r = runCommand(builtProgram("kerrova-probe-sim") + " --record /nonexistent/dir/file");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("/nonexistent/dir/file"), std::string::npos) << r.err;
}

}  // namespace
