// kerrova-cli at the edges: special files where a file is expected, control
// characters in probe and file text, the locale's encoding, the password file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "firmware/FirmwareImage.h"
#include "firmware/ImageFiles.h"
#include "operations/OperationsFixture.h"
#include "support/SimulatorFixture.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

constexpr uid_t kNobody = 65534;

std::string udp(const SimulatorFixture& f) {
    return "127.0.0.1:" + std::to_string(f.server.port());
}

CommandResult cli(const std::string& arguments, const std::string& env = "") {
    // The locale is chosen by each test; the guard keeps a hanging run from hanging
    // the suite (a FIFO opened for reading would wait for ever).
    return runCommand("LC_ALL=C.UTF-8 " + env + " timeout 60 " + builtProgram("kerrova-cli") + " " +
                      arguments);
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Special files made in a temporary folder (never the real /dev); the device node
// only as root. Each also through a link to it.
struct SpecialFiles {
    SpecialFiles() {
        ::mkfifo(dir.file("fifo").c_str(), 0666);
        names.push_back("fifo");
        std::filesystem::create_directory(dir.file("folder"));
        names.push_back("folder");
        if (::geteuid() == 0 &&
            ::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
            names.push_back("null");
        std::filesystem::create_symlink(dir.file("fifo"), dir.file("fifo-link"));
        names.push_back("fifo-link");
    }
    TempDir dir;
    std::vector<std::string> names;
};

// --- save replaces only regular files ---

TEST(CliEdges, SaveRefusesSpecialFilesAndChangesNothing) {
    SimulatorFixture f;
    SpecialFiles special;
    for (const std::string& name : special.names) {
        SCOPED_TRACE(name);
        const std::string path = special.dir.file(name);
        const ino_t before = inodeOf(path);
        auto r = cli("save " + udp(f) + " " + path);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("kerrova-cli: cannot write " + path + ": it is a", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(", not a regular file; nothing was changed\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(inodeOf(path), before);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(special.dir.file("fifo")));
    // A link to the program's own standard output, as /dev/stdout is, here a pipe.
    const std::string link = special.dir.file("stdout");
    std::filesystem::create_symlink("/proc/self/fd/1", link);
    auto r = runCommand("bash -c '" + builtProgram("kerrova-cli") + " save " + udp(f) + " " + link +
                        " | cat; exit ${PIPESTATUS[0]}'");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("it is a FIFO, not a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // A regular file still is replaced.
    writeFile(special.dir.file("plain.txt"), "old");
    EXPECT_EQ(cli("save " + udp(f) + " " + special.dir.file("plain.txt")).exitCode, 0);
    EXPECT_NE(readFile(special.dir.file("plain.txt")), "old");
}

// --- firmware files ---

TEST(CliEdges, UpdateTakesOnlyRegularImageFilesOfASaneSize) {
    SimulatorFixture f;
    SpecialFiles special;
    if (::geteuid() == 0 &&
        ::mknod(special.dir.file("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0)
        special.names.push_back("zero");
    // A sparse file one byte past the largest image: no disk space taken.
    const std::string huge = special.dir.file("huge.img");
    writeImage(huge, makeImage("Probe", "4.00", 100));
    std::filesystem::resize_file(huge, image::kMaxFileSize + 1);
    special.names.push_back("huge.img");
    for (const std::string& name : special.names) {
        SCOPED_TRACE(name);
        auto r = cli("update " + udp(f) + " " + special.dir.file(name));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err, "Invalid image file\n");
    }
    EXPECT_TRUE(f.receivedSettled(0).empty());
    // The listing passes them over too, without waiting on the FIFO.
    std::filesystem::create_directory(special.dir.file("images"));
    ::mkfifo(special.dir.file("images/fifo.img").c_str(), 0666);
    std::filesystem::create_symlink(huge, special.dir.file("images/huge.img"));
    writeImage(special.dir.file("images/good.img"), makeImage("Probe", "4.00", 100));
    auto r = cli("images " + special.dir.file("images"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Probe v4.00\t" + special.dir.file("images/good.img") + "\n");
}

// --- control characters are shown, never sent to the terminal ---

TEST(CliEdges, ImagesShowControlCharactersEscaped) {
    TempDir dir;
    writeImage(dir.file("a\nb.img"), makeImage("Evil\x1b[31m\nProbe\tX", "4.00", 10));
    auto r = cli("images " + dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Evil\\x1b[31m\\nProbe\\tX v4.00\t" + dir.path() + "/a\\nb.img\n");
}

TEST(CliEdges, ProbeTextIsPrintedEscapedAndInTheLocalesEncoding) {
    sim::SimOptions options = SimulatorFixture::recorded();
    options.initial = OperationsFixture::steadyState(ProbeModel::Net);
    options.initial.location =
        "Hall\x1b[2J\x9b"
        "1m\ncaf\xe9\\";
    SimulatorFixture f(options);
    const std::string shown = "Hall\\x1b[2J\\x9b1m\\ncaf\xc3\xa9\\\\";
    auto r = cli("settings " + udp(f));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nlocation=" + shown + "\n"), std::string::npos) << r.out;
    r = cli("log " + udp(f));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    // In a locale without those characters they are written out as well.
    r = cli("settings " + udp(f), "LC_ALL=C");
    EXPECT_NE(r.out.find("\nlocation=Hall\\x1b[2J\\x9b1m\\ncaf\\xe9\\\\\n"), std::string::npos)
        << r.out;
}

TEST(CliEdges, FileNamesInMessagesAreEscaped) {
    SimulatorFixture f;
    TempDir dir;
    std::filesystem::create_directory(dir.file("x\x1b[31m"));
    auto r = cli("save " + udp(f) + " " + quoted(dir.file("x\x1b[31m")));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x\\x1b[31m"), std::string::npos) << r.err;
}

// --- configure: texts, the locale, the password ---

struct ConfigureProbe {
    ConfigureProbe()
        : f([] {
              sim::SimOptions options = SimulatorFixture::recorded();
              options.initial = OperationsFixture::steadyState(ProbeModel::Net);
              options.initial.emailPassword = "s3cret!";
              return options;
          }()) {}
    template <typename F>
    auto state(F&& fn) {
        return f.simulator.withState(std::forward<F>(fn));
    }
    std::string configure(const std::string& args) const {
        return "configure " + udp(f) + " " + args;
    }
    SimulatorFixture f;
};

TEST(CliEdges, ConfigureKeepsAValueGivenAsTheTextSettingsShows) {
    ConfigureProbe p;
    p.state([](sim::ProbeState& s) {
        s.temperatureHigh = 99;
        s.temperatureLow = 41;
    });
    auto shown = cli("--celsius settings " + udp(p.f));
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    std::vector<std::string> given;
    for (const std::string key : {"temperature.high", "temperature.low"}) {
        const size_t at = shown.out.find("\n" + key + "=");
        ASSERT_NE(at, std::string::npos) << shown.out;
        given.push_back(shown.out.substr(at + 1, shown.out.find('\n', at + 1) - at - 1));
    }
    auto r = cli("--celsius " + p.configure(given[0] + " " + given[1]));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    p.state([](sim::ProbeState& s) {
        EXPECT_EQ(s.temperatureHigh, 99);
        EXPECT_EQ(s.temperatureLow, 41);
    });
}

TEST(CliEdges, ConfigureTextsGoToTheProbeInLatin1) {
    ConfigureProbe p;
    auto r = cli(p.configure(quoted("location=Caf\xc3\xa9 \\t1")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    p.state([](sim::ProbeState& s) { EXPECT_EQ(s.location, "Caf\xe9 \t1"); });
    r = cli("settings " + udp(p.f));
    EXPECT_NE(r.out.find("\nlocation=Caf\xc3\xa9 \\t1\n"), std::string::npos) << r.out;

    // A character Latin-1 lacks, or a text not in the locale's encoding: nothing sent.
    const size_t sent = p.f.simulator.received().size();
    for (const std::string& bad :
         {std::string("location=5 \xe2\x82\xac"), std::string("location=\xe9")}) {
        SCOPED_TRACE(bad);
        r = cli(p.configure(quoted(bad)));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("a character the probe cannot hold"), std::string::npos) << r.err;
    }
    EXPECT_EQ(p.f.receivedSettled(0).size(), sent);
    p.state([](sim::ProbeState& s) { EXPECT_EQ(s.location, "Caf\xe9 \t1"); });
}

TEST(CliEdges, PasswordFileMustBeARegularFileWithAFirstLine) {
    ConfigureProbe p;
    SpecialFiles special;
    writeFile(special.dir.file("empty"), "");
    writeFile(special.dir.file("blank-first"), "\nsecond\n");
    writeFile(special.dir.file("crlf-blank"), "\r\nsecond\n");
    for (const char* name : {"empty", "blank-first", "crlf-blank", "missing"})
        special.names.push_back(name);
    for (const std::string& name : special.names) {
        SCOPED_TRACE(name);
        auto r = cli(p.configure("--password-file " + special.dir.file(name)));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
    }
    auto r = cli(p.configure("--password-file " + special.dir.file("empty") + " --clear-password"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(p.f.receivedSettled(0).empty());
    p.state([](sim::ProbeState& s) { EXPECT_EQ(s.emailPassword, "s3cret!"); });

    r = cli(p.configure("--clear-password"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    p.state([](sim::ProbeState& s) { EXPECT_EQ(s.emailPassword, ""); });
    EXPECT_NE(cli("--help").out.find("--clear-password"), std::string::npos);
}

// Whether nobody may run the program at `path` (every folder on the way searchable),
// asked on a thread whose effective user alone becomes nobody: the raw system calls
// change that thread only.
bool nobodyCanRun(const std::string& path) {
    bool can = false;
    std::thread nobody([&] {
        if (::syscall(SYS_setresgid, -1, kNobody, -1) != 0 ||
            ::syscall(SYS_setresuid, -1, kNobody, -1) != 0)
            return;
        can = ::access(path.c_str(), X_OK) == 0;
        if (::syscall(SYS_setresuid, -1, 0, -1) != 0 || ::syscall(SYS_setresgid, -1, 0, -1) != 0)
            std::abort();
    });
    nobody.join();
    return can;
}

// The commands that hold the e-mail password keep it out of core dumps: the kernel
// then gives the files of their /proc folder to root instead of their user.
TEST(CliEdges, CommandsHoldingThePasswordAreNotDumpable) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    // A copy where nobody can reach it: the build may lie under a folder only root
    // may enter (a checkout in /root).
    TempDir bin;
    ::chmod(bin.path().c_str(), 0755);
    const std::string program = bin.file("kerrova-cli");
    std::filesystem::copy_file(builtProgram("kerrova-cli"), program);
    ::chmod(program.c_str(), 0755);
    if (!nobodyCanRun(program))
        GTEST_SKIP() << "nobody cannot reach " << program << " (the temporary folder is closed)";
    for (const std::string command : {"settings", "configure", "info"}) {
        SCOPED_TRACE(command);
        ConfigureProbe p;
        sim::Faults slow;
        slow.delayMs = 100;
        p.f.simulator.setFaults(slow);
        TempDir work;
        ::chmod(work.path().c_str(), 0777);
        // Everything the child needs is made before the fork: a forked copy of the test
        // may only call async-signal-safe functions.
        const std::string device = udp(p.f);
        const std::string folder = work.path();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(folder.c_str()) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
            ::execl(program.c_str(), program.c_str(), command.c_str(), device.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Once it talks to the probe it has long passed its start.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (p.f.simulator.received().size() < 3 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        struct stat info {};
        const bool seen = ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info) == 0;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(seen);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 126) << "could not start";
        EXPECT_EQ(info.st_uid, command == "info" ? kNobody : 0u);
    }
}

}  // namespace
