#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

CommandResult cli(const std::string& arguments) {
    return runCommand(builtProgram("kerrova-cli") + " " + arguments);
}

TEST(Cli, InfoPrintsSerialAndVersion) {
    sim::SimOptions options;
    options.initial.serialNumber = 4711;
    options.initial.firmwareVersion = "5.01";
    SimulatorFixture f(options);
    auto r = cli("info 127.0.0.1:" + std::to_string(f.server.port()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "S/N: 4711  Version: 5.01\n");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, SilentProbeIsConnectFailed) {
    sim::SimOptions options;
    options.faults.silent = true;
    SimulatorFixture f(options);
    auto r = cli("info 127.0.0.1:" + std::to_string(f.server.port()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Connect failed.\n");
}

TEST(Cli, UsageErrorsExitWithTwoAndNameTheBadArgument) {
    struct Case {
        std::string arguments;
        std::string named;
    };
    const Case cases[] = {
        {"info 300.1.1.1", "300.1.1.1"},
        {"info 1.2.3", "1.2.3"},
        {"info 10.0.0.1:0", "10.0.0.1:0"},
        {"info 10.0.0.1:70000", "10.0.0.1:70000"},
        {"info 10.0.0.1:x", "10.0.0.1:x"},
        {"info ' 10.0.0.1'", " 10.0.0.1"},
        {"info serial:", "serial:"},
        {"info USB", "USB"},
        {"frobnicate 10.0.0.1", "frobnicate"},
        {"info", "info"},
        {"", "command"},
    };
    for (const Case& c : cases) {
        auto r = cli(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments;
        EXPECT_EQ(r.out, "") << c.arguments;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.arguments << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(Cli, HelpDescribesTheCommands) {
    auto r = cli("--help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* form : {"info DEVICE", "HOST[:PORT]", "usb", "serial:PATH"})
        EXPECT_NE(r.out.find(form), std::string::npos) << form;
}

TEST(ProbeSimProgram, NamesItsPortAndStopsOnSigterm) {
    std::string command = builtProgram("kerrova-probe-sim") + " --port 0 --serial 777";
    FILE* out = ::popen(("exec " + command).c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(line, "udp 127.0.0.1 %u", &port), 1) << line;

    auto r = cli("info 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(r.out, "S/N: 777  Version: 3.07\n");

    // popen ran it through exec, so the shell's pid is the simulator's: find it by port.
    auto pids = runCommand("pgrep -f 'kerrova-probe-sim --port 0 --serial 777'");
    ASSERT_EQ(pids.exitCode, 0);
    ::kill(std::stoi(pids.out), SIGTERM);
    int status = ::pclose(out);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
