/*
 * Runs the command-line client against a simulated probe behind a pseudo-terminal and checks its
 * exit code and output. PtySimulatorProcess starts the simulator and reads the port's path from
 * its first line; a test passes that path to the client as a "serial:" address. The simulator must
 * outlive the client's run, so tests keep it in a local variable whose destructor ends it. The
 * cases cover a working line, a silent probe, a missing port, two kinds of refused access and a
 * rejected option.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace kerrova::test;

namespace {

// kerrova-probe-sim --pty as a child process; its first line names the port.
class PtySimulatorProcess {
  public:
    explicit PtySimulatorProcess(std::vector<std::string> extra = {}) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
        std::string program = builtProgram("kerrova-probe-sim");
        std::vector<std::string> args = {program, "--pty"};
        args.insert(args.end(), extra.begin(), extra.end());
        // Made before the fork: the child may only call async-signal-safe functions.
        std::vector<char*> argv;
        // These pointers refer to the strings in args, so args must not change between here and
        // execv, which also needs the closing null.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // With the parent's write end closed, a child that dies before printing ends the stream,
        // so fgets returns null instead of blocking.
        out_ = ::fdopen(pipeFds[0], "r");
        char line[256] = {};
        if (out_ == nullptr || std::fgets(line, sizeof line, out_) == nullptr)
            throw std::runtime_error("simulator printed nothing");
        firstLine_ = line;
        char path[200] = {};
        // At most 199 characters plus the terminator fit path: "pty /dev/pts/4" yields
        // "/dev/pts/4". On any other line path_ stays empty and firstLine_ keeps the text for the
        // failure message.
        if (std::sscanf(line, "pty %199s", path) == 1) path_ = path;
    }
    ~PtySimulatorProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // Closed only after the child has been reaped, so it never writes to a pipe without a
        // reader.
        if (out_ != nullptr) std::fclose(out_);
    }
    const std::string& path() const { return path_; }
    const std::string& firstLine() const { return firstLine_; }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string firstLine_, path_;
};

CommandResult cli(const std::string& arguments) {
    return runCommand(builtProgram("kerrova-cli") + " " + arguments);
}

TEST(SerialCli, InfoOverTheSimulatorsPseudoTerminal) {
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    // The second case sets neither serial number nor version, so it expects the simulator's
    // defaults to come through the noise intact.
    const Case cases[] = {
        {{"--serial", "31337", "--firmware", "6.02"}, "S/N: 31337  Version: 6.02\n"},
        {{"--serial-noise", "--seed", "3"}, "S/N: 12345  Version: 3.07\n"},
    };
    for (const Case& c : cases) {
        PtySimulatorProcess sim(c.options);
        ASSERT_EQ(sim.path().rfind("/dev/pts/", 0), 0u) << sim.firstLine();
        // Each run is a new client process, so the port must survive being opened and closed
        // repeatedly.
        for (int i = 0; i < 3; ++i) {
            auto r = cli("info serial:" + sim.path());
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, c.expected);
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(SerialCli, SilentProbeOnTheLineIsConnectFailed) {
    PtySimulatorProcess sim({"--silent"});
    auto r = cli("info serial:" + sim.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Connect failed.\n");
}

TEST(SerialCli, MissingPortIsConnectFailed) {
    auto r = cli("info serial:/dev/kerrova-no-such-port");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Connect failed.\n");
}

TEST(SerialCli, PortWithoutPermissionPointsToTheUdevRules) {
    PtySimulatorProcess sim;
    // The pseudo-terminal belongs to this user; another one may not open it.
    auto r = runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                        builtProgram("kerrova-cli") + " info serial:" + sim.path());
    // Without root, setpriv itself may fail to switch users; an exit code other than 1 is taken as
    // that and skips the test.
    if (geteuid() != 0 && r.exitCode != 1) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("Connect failed.\nNo permission to open " + sim.path(), 0), 0u) << r.err;
    EXPECT_NE(r.err.find("udev rules"), std::string::npos) << r.err;
}

TEST(SerialCli, PortOfThePlugdevGroupAsksForTheGroup) {
    // As the plugdev rules leave a probe's node: the rules are in place, the user
    // is not in the group, and installing rules would not help.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the port to another group";
    group* plugdev = getgrnam("plugdev");
    if (plugdev == nullptr) GTEST_SKIP() << "no plugdev group here";
    PtySimulatorProcess sim;
    ASSERT_EQ(chown(sim.path().c_str(), 0, plugdev->gr_gid), 0);
    // Mode 0660 shuts out everyone but root and the group; user 65534, stripped of supplementary
    // groups, is neither.
    ASSERT_EQ(chmod(sim.path().c_str(), 0660), 0);
    auto r = runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                        builtProgram("kerrova-cli") + " info serial:" + sim.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "Connect failed.\nNo permission to open " + sim.path() +
                         ": it is open to the group plugdev, which this login is not in: have "
                         "your user added to it (see \"USB access\" in the README) and log in "
                         "again.\n");
}

TEST(SerialCli, SimulatorRefusesNoiseWithoutPty) {
    auto r = runCommand(builtProgram("kerrova-probe-sim") + " --serial-noise");
    // A usage error exits with 2, unlike the 1 of a failed connection.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--serial-noise"), std::string::npos);
}

}  // namespace
