// The simulator program's --record and --lose-opcodes, seen from the command line.
#include <gtest/gtest.h>

#include <signal.h>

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
