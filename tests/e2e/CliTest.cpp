/*
 * Runs the built kerrova-cli as a separate process, through a shell, and checks its exit status,
 * standard output and standard error as a script would see them. Most tests start a probe
 * simulator inside the test process, pass its port on the command line and change the simulated
 * probe's state or faults to bring about the case. The expected statuses are 0 for success, 1 for
 * a failed run and 2 for a usage error. A failed read must leave standard output empty, so a
 * partial log can't be mistaken for a whole one. The last test runs the simulator program itself
 * as a child process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "SimLog.h"
#include "protocol/Opcodes.h"
#include "support/PtySimulatorFixture.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The arguments go into a shell command line as they stand, so a caller must quote blanks itself,
// as the case with the leading blank in the address does.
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
    // No simulator is needed, since the arguments are refused for their form alone. Ports 0 and
    // 70000 lie outside 1 to 65535. With the device left out the message names the command, and
    // with nothing given at all it has to contain the word "command".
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
        // Exactly one newline: the message is a single line, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(Cli, HelpDescribesTheCommands) {
    auto r = cli("--help");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* form :
         {"info DEVICE", "log DEVICE", "reading DEVICE", "follow DEVICE", "summary",
          "save DEVICE FILE", "--celsius", "HOST[:PORT]", "usb", "serial:PATH"})
        EXPECT_NE(r.out.find(form), std::string::npos) << form;
}

// A probe with a short known log; time stamps print in UTC (the tests run with TZ=UTC).
sim::SimOptions probeWithLog() {
    sim::SimOptions options;
    options.initial.serialNumber = 4711;
    options.initial.firmwareVersion = "3.10";
    options.initial.location = "Lab 3";
    options.initial.temperatureHigh = 212;
    // A record holds the time in seconds since 2000-01-01 00:00 UTC, the event code, the voltage
    // and the temperature in Fahrenheit. 416673005 is 03/15/2013 14:30:05, and the second record
    // comes 60 seconds later. Code 17 prints as VOLTAGE HIGH ALARM with 132Vac and 75F, while the
    // line for code 80 shows neither number.
    options.initial.log = {{416673005, 80, 0, 75}, {416673065, 17, 132, 75}};
    return options;
}

// Must agree with probeWithLog. Only the 212F limit is set there; the other limits are the
// simulator's defaults, so a change to those changes this text too. Four heading lines come before
// the events.
const char* const kLabLog =
    "Location: Lab 3\n"
    "S/N: 4711  Version: 3.10\n"
    "Voltage limits:132/108  Frequency limits:61.0/59.0  Temperature limits:212F/40F\n"
    "=========================================================\n"
    "03/15/2013 02:30:05 PM event=LOG HAS BEEN CLEARED\n"
    "03/15/2013 02:31:05 PM event=VOLTAGE HIGH ALARM 132Vac temperature=75F\n";

TEST(Cli, LogPrintsTheWholeLog) {
    SimulatorFixture f(probeWithLog());
    auto r = cli("log 127.0.0.1:" + std::to_string(f.server.port()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kLabLog);
}

TEST(Cli, CelsiusOptionChangesTheUnitOnly) {
    SimulatorFixture f(probeWithLog());
    // Run from an empty directory, so that a file the option left in the working directory would
    // be found by the last check.
    TempDir dir;
    auto r = runCommand("cd " + dir.path() + " && " + builtProgram("kerrova-cli") +
                        " --celsius log 127.0.0.1:" + std::to_string(f.server.port()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Rounded to whole degrees: 212F is exactly 100C, 40F is 4.4 and prints as 4C, and 75F is 23.9
    // and prints as 24C.
    EXPECT_NE(r.out.find("Temperature limits:100C/4C"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("temperature=24C"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("Celcius")));
}

TEST(Cli, ReadingPrintsTheReadingLine) {
    SimulatorFixture f(probeWithLog());
    auto r = cli("reading 127.0.0.1:" + std::to_string(f.server.port()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Vac "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hz Int: "), std::string::npos) << r.out;
}

TEST(Cli, SaveWritesTheExactLayout) {
    SimulatorFixture f(probeWithLog());
    TempDir dir;
    auto r = cli("save 127.0.0.1:" + std::to_string(f.server.port()) + " " + dir.file("lab.txt"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string saved = readFile(dir.file("lab.txt"));
    // The saved file is the reading, an empty line, then the log. The first double line end
    // separates the two parts, and its four characters are skipped in the comparison below.
    auto blank = saved.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    EXPECT_NE(saved.substr(0, blank).find("Vac "), std::string::npos);  // the reading line
    std::string expected;
    // The file has the same text as the log command prints, but with CR LF line ends, so each
    // newline of the expected text is widened.
    for (char c : std::string(kLabLog))
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(saved.substr(blank + 4), expected);
}

TEST(Cli, SummaryReadsTheDeviceList) {
    SimulatorFixture f(probeWithLog());
    TempDir dir;
    std::string port = std::to_string(f.server.port());
    // The list gives the serial number as zeros, yet the summary must show 00004711: the number
    // printed is the one the probe reports, padded to eight digits.
    writeFile(dir.file("Connect.txt"), "127.0.0.1 " + port + " (00000000)\n");
    auto r = runCommand("cd " + dir.path() + " && " + builtProgram("kerrova-cli") + " summary");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string prefix = "127.0.0.1 " + port + " (00004711): ";
    EXPECT_EQ(r.out.substr(0, prefix.size()), prefix);
    EXPECT_NE(r.out.find("Vac "), std::string::npos) << r.out;
}

TEST(Cli, LogCutShortIsAFailureNotAShortLog) {
    sim::SimOptions options = probeWithLog();
    // Only the record reads are refused, so the connection itself can succeed. Even then neither
    // the heading lines nor a started file may remain.
    options.faults.refuse = {opcode::ReadLogRecord};
    SimulatorFixture f(options);
    TempDir dir;
    std::string port = std::to_string(f.server.port());
    auto log = cli("log 127.0.0.1:" + port);
    EXPECT_EQ(log.exitCode, 1);
    EXPECT_EQ(log.out, "");
    EXPECT_EQ(log.err, "Connect failed.\n");
    auto save = cli("save 127.0.0.1:" + port + " " + dir.file("cut.txt"));
    EXPECT_EQ(save.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut.txt")));
}

// A probe that loses requests or answers: the program resends with the same sequence
// number, and the probe answers a resend without running the command again. Every
// log is then whole or a failure, never a shorter log passed off as whole.
struct LossCase {
    bool serial;
    bool requests;  // lose requests, else answers
    uint32_t seed;
};

// GoogleTest finds this function by the parameter's type and uses it to describe a failing case;
// without it the struct would be shown as raw bytes.
void PrintTo(const LossCase& c, std::ostream* out) {
    *out << (c.serial ? "serial" : "udp") << (c.requests ? " lost requests" : " lost answers")
         << " seed " << c.seed;
}

class LogUnderLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(LogUnderLoss, IsWholeOrAFailure) {
    const LossCase c = GetParam();
    sim::SimOptions options;
    sim::generateLog(options.initial, 200);
    // Only the fixture for the chosen transport is created. The simulator pointer refers into it,
    // so both owners are declared at test scope and live until the last run is over.
    std::unique_ptr<SimulatorFixture> udp;
    std::unique_ptr<PtySimulatorFixture> pty;
    std::string device;
    sim::ProbeSimulator* simulator = nullptr;
    if (c.serial) {
        pty = std::make_unique<PtySimulatorFixture>(options);
        device = "serial:" + pty->server.path();
        simulator = &pty->simulator;
    } else {
        udp = std::make_unique<SimulatorFixture>(options);
        device = "127.0.0.1:" + std::to_string(udp->server.port());
        simulator = &udp->simulator;
    }
    // The reference is read before any faults are set. Its 204 lines are the 4 heading lines and
    // one line for each of the 200 generated records.
    auto whole = cli("log " + device);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 204);

    // The conditional selects which of the two fields gets the rate of 0.1; the parentheses are
    // needed, because without them the assignment would belong to the second branch alone.
    sim::Faults faults;
    (c.requests ? faults.loseRequests : faults.loseRate) = 0.1;
    faults.seed = c.seed;
    simulator->setFaults(faults);
    auto lossy = cli("log " + device);
    // Either outcome is accepted, as losses may outlast the resends. Success demands the very same
    // text as the reference, and failure demands no text at all.
    if (lossy.exitCode == 0) {
        EXPECT_EQ(lossy.out, whole.out);
    } else {
        EXPECT_EQ(lossy.exitCode, 1);
        EXPECT_EQ(lossy.out, "");
    }
}

// For each kind of loss there are 12 seeds over UDP and 3 over the serial line, 30 cases in all.
std::vector<LossCase> lossCases() {
    std::vector<LossCase> cases;
    for (bool requests : {false, true}) {
        for (uint32_t seed = 1; seed <= 12; ++seed) cases.push_back({false, requests, seed});
        for (uint32_t seed = 1; seed <= 3; ++seed) cases.push_back({true, requests, seed});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cli, LogUnderLoss, ::testing::ValuesIn(lossCases()),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             // Names must be unique and free of blanks, so each field takes part:
                             // {false, true, 3} becomes UdpLostRequestsSeed3. A field added to
                             // LossCase and varied in the list has to be added here too.
                             return std::string(info.param.serial ? "Serial" : "Udp") +
                                    (info.param.requests ? "LostRequests" : "LostAnswers") +
                                    "Seed" + std::to_string(info.param.seed);
                         });

TEST(Cli, OutputThatCannotBeWrittenIsAFailure) {
    SimulatorFixture f(probeWithLog());
    // Every write to /dev/full fails with "no space left". Output this short may stay buffered
    // until it is flushed, so the error may not show before the end of the run.
    for (const char* command : {"log", "reading", "info"}) {
        auto r = runCommand("(" + builtProgram("kerrova-cli") + " " + command +
                            " 127.0.0.1:" + std::to_string(f.server.port()) + " >/dev/full)");
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
    }
}

TEST(Cli, FollowInterruptedDuringTheFirstReadPrintsNothing) {
    sim::SimOptions options = probeWithLog();
    sim::generateLog(options.initial, 5000);
    options.faults.delayMs = 1;  // the whole read takes seconds
    SimulatorFixture f(options);
    TempDir dir;
    std::string out = dir.file("out");
    // The exec replaces the shell with the client, so the signal sent by stop reaches the client
    // and the status is the client's own.
    ChildProcess follow({"/bin/sh", "-c",
                         "exec " + builtProgram("kerrova-cli") +
                             " follow 127.0.0.1:" + std::to_string(f.server.port()) + " >" + out});
    // Twenty requests show that the read has begun, while a log of 5000 records is still far from
    // complete. Being stopped is the normal end of follow, hence the expected status 0.
    while (f.simulator.requestCount() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(follow.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(out), "");
}

TEST(Cli, SilentProbeGivesNoLogAtAll) {
    sim::SimOptions options;
    options.faults.silent = true;
    SimulatorFixture f(options);
    for (const char* command : {"log", "reading"}) {
        auto r = cli(std::string(command) + " 127.0.0.1:" + std::to_string(f.server.port()));
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.err, "Connect failed.\n") << command;
    }
}

TEST(Cli, FollowPrintsNewEventsAndSurvivesAnOutage) {
    SimulatorFixture f(probeWithLog());
    TempDir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    // The shell puts the client in the background and prints its process id, which is the only
    // line on the pipe because the client's own output goes to files.
    std::string command = builtProgram("kerrova-cli") +
                          " follow 127.0.0.1:" + std::to_string(f.server.port()) + " >" + out +
                          " 2>" + err + " & echo $!";
    FILE* shell = ::popen(command.c_str(), "r");
    char pidText[32] = {};
    ASSERT_NE(std::fgets(pidText, sizeof pidText, shell), nullptr);
    ::pclose(shell);
    int pid = std::atoi(pidText);

    // Within a minute, so that a broken run still ends.
    auto waitFor = [&](const std::string& path, const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (readFile(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    EXPECT_TRUE(waitFor(out, "VOLTAGE HIGH ALARM"));
    f.simulator.withState([](sim::ProbeState& s) { s.log.push_back({416673125, 18, 104, 75}); });
    EXPECT_TRUE(waitFor(out, "VOLTAGE LOW ALARM 104Vac"));

    // The failure message is awaited before the next record is added, so that the event surely
    // falls into the outage and has to be picked up after the reconnection.
    f.simulator.setSilent(true);
    EXPECT_TRUE(waitFor(err, "Connect failed."));
    f.simulator.withState([](sim::ProbeState& s) { s.log.push_back({416673185, 16, 120, 75}); });
    f.simulator.setSilent(false);
    EXPECT_TRUE(waitFor(out, "VOLTAGE NORMAL 120Vac"));

    ::kill(pid, SIGTERM);
    // The client is a child of the shell that has ended, not of this process, so it can't be
    // waited for. Signal 0 only asks whether the process still exists; the loop gives it up to 5
    // seconds.
    for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After the outage only the lines not yet printed follow: every line once.
    std::string text = readFile(out);
    // The first and the last position agree when the text occurs no more than once. A reconnection
    // that printed the log from its start again would make them differ.
    EXPECT_EQ(text.find("Location: Lab 3"), text.rfind("Location: Lab 3")) << text;
    EXPECT_EQ(text.find("VOLTAGE HIGH ALARM"), text.rfind("VOLTAGE HIGH ALARM")) << text;
}

// With standard output closed, the first file the program opened would take its
// place and the result text would go into it (a serial port: down the probe's line).
TEST(Cli, ClosedStandardOutputTakesNoFileItsPlace) {
    SimulatorFixture f(probeWithLog());
    TempDir dir;
    auto r = runCommand("cd " + dir.path() + " && " + builtProgram("kerrova-cli") +
                        " log 127.0.0.1:" + std::to_string(f.server.port()) + " >&-");
    // A closed output counts as a wish for no output and is no error, unlike the full device in
    // OutputThatCannotBeWrittenIsAFailure.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(Cli, TracesIntoAPrivateFileOfItsOwn) {
    TempDir dir;
    // The trace file is expected beside the program, so a copy in a temporary directory keeps the
    // trace apart from the build directory and from other runs.
    std::filesystem::copy_file(builtProgram("kerrova-cli"), dir.file("kerrova-cli"));
    std::filesystem::permissions(dir.file("kerrova-cli"), std::filesystem::perms::owner_all);
    sim::SimOptions options = probeWithLog();
    options.faults.refuse = {opcode::ReadLogRecord};  // a refusal is traced
    SimulatorFixture f(options);
    runCommand(dir.file("kerrova-cli") + " log 127.0.0.1:" + std::to_string(f.server.port()));
    ASSERT_TRUE(std::filesystem::exists(dir.file("kerrova-cli-log.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("usblog.txt")));
    // Compared for equality, so the mode is exactly 0600: a single bit for the group or for others
    // fails the test.
    EXPECT_EQ(std::filesystem::status(dir.file("kerrova-cli-log.txt")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Cli, UsbWithNothingPluggedInSaysWhy) {
    auto r = cli("info usb");
    // The result depends on the machine. A probe that answers, or one that may not be opened,
    // means that something is plugged in and the case can't be tested.
    if (r.err.find("No permission") != std::string::npos || r.exitCode == 0)
        GTEST_SKIP() << "a probe is plugged into this machine";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Connect failed.\nno probe found on USB\n");
}

TEST(Cli, SummaryWithoutADeviceListSaysSo) {
    TempDir dir;
    auto r = runCommand("cd " + dir.path() + " && " + builtProgram("kerrova-cli") + " summary");
    // A missing list is not a failure: the status stays 0 and the notice goes to standard error,
    // leaving standard output empty for a script.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no Connect.txt"), std::string::npos) << r.err;
}

TEST(Cli, VersionNamesTheProgram) {
    auto r = cli("--version");
    EXPECT_EQ(r.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix. The two dots below stand for a version of three parts.
    EXPECT_EQ(r.out.rfind("kerrova-cli ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '.'), 2) << r.out;
}

TEST(ProbeSimProgram, NamesItsPortAndStopsOnSigterm) {
    // Port 0 lets the system choose a free port, so the first line of output has to be read before
    // a client can connect.
    ChildProcess simulator({builtProgram("kerrova-probe-sim"), "--port", "0", "--serial", "777"});
    std::string line = simulator.readLine();
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "udp 127.0.0.1 %u", &port), 1) << line;

    auto r = cli("info 127.0.0.1:" + std::to_string(port));
    // The serial number comes from the command line; the version was not given, so 3.07 is the
    // program's default.
    EXPECT_EQ(r.out, "S/N: 777  Version: 3.07\n");
    EXPECT_EQ(simulator.stop(SIGTERM), 0);
}

}  // namespace
