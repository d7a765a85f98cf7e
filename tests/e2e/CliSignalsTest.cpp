// Signals during kerrova-cli's write series, against the simulator: a signal before
// the first write cancels, after it the series is finished, a second one forces the
// end. The program is started as a script's background job is: SIGINT ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "firmware/ImageFiles.h"
#include "firmware/UpdateWorker.h"
#include "operations/OperationsFixture.h"
#include "protocol/Opcodes.h"
#include "support/SimulatorFixture.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// kerrova-cli started with SIGINT ignored and its output going to files.
class CliRun {
  public:
    // The tests' build of the client (`quick`) leaves the settling waits out.
    CliRun(const std::vector<std::string>& arguments, bool quick = false) {
        const std::string command =
            std::string("exec ") + builtProgram(quick ? "kerrova-cli-test" : "kerrova-cli") +
            join(arguments) + " >" + dir_.file("out") + " 2>" + dir_.file("err");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::signal(SIGINT, SIG_IGN);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~CliRun() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int number) { ::kill(pid_, number); }
    // The exit status, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return readFile(dir_.file("out")); }
    std::string err() const { return readFile(dir_.file("err")); }

  private:
    static std::string join(const std::vector<std::string>& arguments) {
        std::string out;
        for (const std::string& a : arguments) out += " '" + a + "'";
        return out;
    }
    TempDir dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

std::string udp(const SimulatorFixture& f) {
    return "127.0.0.1:" + std::to_string(f.server.port());
}

size_t countOf(const std::vector<Frame>& frames, uint8_t op) {
    size_t n = 0;
    for (const Frame& frame : frames) n += frame[kOpcodeByte] == op;
    return n;
}

// Waits until the simulator has received the request; false when it never came
// (the guard only keeps a broken run from hanging the suite).
bool waitForRequest(SimulatorFixture& f, uint8_t op, size_t count = 1) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (countOf(f.simulator.received(), op) < count) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until the condition holds; false when it never did (the guard only keeps a
// broken run from hanging the suite).
bool waitUntil(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the first signal during a write series says at once, for an update too.
const char* const kFinishing = "interrupt again to end it now";

std::vector<uint8_t> storedImage(sim::ProbeSimulator& simulator) {
    return simulator.withState([](sim::ProbeState& s) { return s.firmware.image; });
}

const char* const kWrittenLine =
    "kerrova-cli: the image was written, verified and started, but the probe was not yet "
    "seen back\n";

// --- the firmware update (the erase is its first write) ---

struct UpdateProbe {
    explicit UpdateProbe(int eraseMs = 0, int delayMs = 0, size_t imageBytes = 2000)
        : bytes(makeImage("Probe", "4.00", imageBytes)) {
        f.simulator.withState([&](sim::ProbeState& s) { s.firmware.eraseMs = eraseMs; });
        sim::Faults faults;
        faults.delayMs = delayMs;
        f.simulator.setFaults(faults);
        writeImage(path(), bytes);
    }
    std::string path() const { return dir.file("probe-4.00.img"); }
    SimulatorFixture f;
    TempDir dir;
    std::vector<uint8_t> bytes;
};

TEST(CliSignals, UpdateInterruptedBeforeTheEraseIsCanceled) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // Answers slow enough (but within the 200 ms wait) that the signal comes
        // during the connect.
        UpdateProbe p(0, 150);
        CliRun run({"update", udp(p.f), p.path()});
        ASSERT_TRUE(waitForRequest(p.f, opcode::GetSerialNumber));
        run.signal(signal);
        EXPECT_EQ(run.wait(), 1);
        EXPECT_EQ(run.err(), "Canceled\n");
        EXPECT_EQ(countOf(p.f.receivedSettled(1), opcode::EraseFlash), 0u);
    }
}

// Once the erase is out the image goes whole, is verified and started; the run then
// stops in the restart wait instead of waiting 30 s for the probe.
TEST(CliSignals, UpdateInterruptedDuringTheEraseFinishesTheSeries) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        UpdateProbe p(1500);
        CliRun run({"update", udp(p.f), p.path()});
        ASSERT_TRUE(waitForRequest(p.f, opcode::EraseFlash));
        run.signal(signal);
        EXPECT_EQ(run.wait(), 1);
        const std::string err = run.err();
        EXPECT_NE(err.find("kerrova-cli: the probe is being written; the update goes on"),
                  std::string::npos)
            << err;
        const std::string tail =
            "Verifying image\nResetting target\nCanceled\n" + std::string(kWrittenLine);
        ASSERT_GE(err.size(), tail.size()) << err;
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
        const auto frames = p.f.receivedSettled(1);
        EXPECT_EQ(countOf(frames, opcode::VerifyImage), 1u);
        EXPECT_EQ(frames.back()[kOpcodeByte], opcode::ResetProbe);
        EXPECT_EQ(storedImage(p.f.simulator), p.bytes);
    }
}

TEST(CliSignals, UpdateInterruptedTwiceDuringTheSeriesEndsAtOnce) {
    // A long image: the series, left alone, would go on for seconds after the first
    // signal, however slowly this test gets to the second.
    UpdateProbe p(0, 20, 20000);
    const size_t allBlocks = (p.bytes.size() + update::kBlockSize - 1) / update::kBlockSize;
    CliRun run({"update", udp(p.f), p.path()});
    ASSERT_TRUE(waitForRequest(p.f, opcode::WriteImageBlock));
    run.signal(SIGTERM);
    // The second signal once the first has been taken as "finish the series first".
    ASSERT_TRUE(waitUntil([&] { return run.err().find(kFinishing) != std::string::npos; }));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 1);
    const std::string err = run.err();
    EXPECT_NE(err.find("Canceled\nkerrova-cli: stopped during the update: the probe may be "
                       "half-written\n"),
              std::string::npos)
        << err;
    const auto frames = p.f.receivedSettled(1);
    EXPECT_EQ(countOf(frames, opcode::VerifyImage), 0u);
    EXPECT_LT(countOf(frames, opcode::WriteImageBlock), allBlocks);
}

TEST(CliSignals, UpdateInterruptedInTheRestartWaitSaysTheImageRuns) {
    UpdateProbe p;
    CliRun run({"update", udp(p.f), p.path()});
    ASSERT_TRUE(waitForRequest(p.f, opcode::ResetProbe));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 1);
    const std::string err = run.err();
    const std::string tail = "Resetting target\nCanceled\n" + std::string(kWrittenLine);
    ASSERT_GE(err.size(), tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    EXPECT_EQ(storedImage(p.f.simulator), p.bytes);
}

// A reader that goes away takes the status lines, not the update: the image is
// still written to its end (here the verify fails, so the run ends at once after).
TEST(CliSignals, UpdateIntoAClosedPipeRunsToItsEnd) {
    UpdateProbe p;
    p.f.simulator.withState([](sim::ProbeState& s) { s.firmware.verifyFails = true; });
    auto r = runCommand("bash -c '" + builtProgram("kerrova-cli") + " update " + udp(p.f) + " " +
                        p.path() + " 2>&1 | head -1 >/dev/null; exit ${PIPESTATUS[0]}'");
    EXPECT_EQ(r.exitCode, 1) << "141 is death by SIGPIPE";
    EXPECT_EQ(storedImage(p.f.simulator), p.bytes);
    EXPECT_EQ(countOf(p.f.receivedSettled(1), opcode::VerifyImage), 1u);
}

// --- the probe operations (their procedures name their first write) ---

struct OperationCase {
    std::string name;
    std::vector<std::string> arguments;  // after the device
    uint8_t firstWrite;
    uint8_t lastWrite;
};

std::vector<OperationCase> operationCases() {
    return {
        {"configure", {"location=Somewhere"}, 17, 201},
        {"clear", {"--hold"}, 3, 204},
        {"calibrate", {"--yes", "--volts", "125"}, 3, 12},
        {"maxmin", {"--reset"}, 36, 36},
    };
}

struct OperationProbe {
    explicit OperationProbe(int delayMs)
        : f([] {
              sim::SimOptions options = SimulatorFixture::recorded();
              options.initial = OperationsFixture::steadyState(ProbeModel::Net);
              return options;
          }()) {
        sim::Faults faults;
        faults.delayMs = delayMs;
        f.simulator.setFaults(faults);
    }
    std::vector<std::string> arguments(const OperationCase& c) const {
        std::vector<std::string> all = {c.name, udp(f)};
        all.insert(all.end(), c.arguments.begin(), c.arguments.end());
        return all;
    }
    SimulatorFixture f;
};

constexpr bool kSkipWaits = true;

TEST(CliSignals, OperationInterruptedBeforeItsFirstWriteIsCanceled) {
    for (const OperationCase& c : operationCases()) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(c.name + " " + std::to_string(signal));
            // Answers slow enough (but within the 200 ms wait) that the signal comes
            // during the connect.
            OperationProbe p(150);
            CliRun run(p.arguments(c), kSkipWaits);
            ASSERT_TRUE(waitForRequest(p.f, opcode::GetSerialNumber));
            run.signal(signal);
            EXPECT_EQ(run.wait(), 1);
            EXPECT_NE(run.err().find("Canceled\n"), std::string::npos) << run.err();
            EXPECT_EQ(countOf(p.f.receivedSettled(1), c.firstWrite), 0u);
        }
    }
}

// Needs the procedures to name their first write (OperationContext::writing).
TEST(CliSignals, OperationInterruptedAfterItsFirstWriteFinishesTheSeries) {
    for (const OperationCase& c : operationCases()) {
        SCOPED_TRACE(c.name);
        OperationProbe p(60);
        CliRun run(p.arguments(c), kSkipWaits);
        ASSERT_TRUE(waitForRequest(p.f, c.firstWrite));
        run.signal(SIGTERM);
        const int status = run.wait();
        EXPECT_EQ(status, 0) << run.err();
        EXPECT_EQ(run.err().find("Canceled"), std::string::npos) << run.err();
        EXPECT_NE(run.err().find("the series is finished first"), std::string::npos) << run.err();
        const auto frames = p.f.receivedSettled(1);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back()[kOpcodeByte], c.lastWrite);
    }
}

// Needs the procedures to honour OperationContext::force.
TEST(CliSignals, OperationInterruptedTwiceAfterItsFirstWriteEndsHalfWritten) {
    for (const OperationCase& c : operationCases()) {
        // Series of a command or two are over before a second signal could cut them.
        if (c.name != "configure" && c.name != "calibrate") continue;
        SCOPED_TRACE(c.name);
        OperationProbe p(80);
        CliRun run(p.arguments(c), kSkipWaits);
        ASSERT_TRUE(waitForRequest(p.f, c.firstWrite));
        run.signal(SIGINT);
        // The second only once the first was taken (a signal sent while the same one
        // is still pending would be lost), as soon as it was: the series goes on.
        ASSERT_TRUE(waitUntil([&] { return run.err().find(kFinishing) != std::string::npos; }))
            << "the series stopped";
        run.signal(SIGINT);
        EXPECT_EQ(run.wait(), 1);
        EXPECT_NE(run.err().find("the probe may be half-written"), std::string::npos) << run.err();
        const auto frames = p.f.receivedSettled(1);
        ASSERT_FALSE(frames.empty());
        EXPECT_NE(frames.back()[kOpcodeByte], c.lastWrite);
    }
}

// A signal that lands after the last check for a cancel and before the first frame
// (the tests' build raises it there): the series was not cancelled, so it runs to its
// end and says a signal came; never "Canceled" after a write.
TEST(CliSignals, OperationSignalledAtItsFirstWriteFinishesTheSeries) {
    ::setenv("KERROVA_TEST_SIGNAL_BEFORE_FIRST_WRITE", "1", 1);
    for (const OperationCase& c : operationCases()) {
        SCOPED_TRACE(c.name);
        OperationProbe p(0);
        CliRun run(p.arguments(c), kSkipWaits);
        EXPECT_EQ(run.wait(), 0) << run.err();
        EXPECT_EQ(run.err().find("Canceled"), std::string::npos) << run.err();
        EXPECT_NE(run.err().find("the series is finished first"), std::string::npos) << run.err();
        const auto frames = p.f.receivedSettled(1);
        EXPECT_GE(countOf(frames, c.firstWrite), 1u);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back()[kOpcodeByte], c.lastWrite);
    }
    ::unsetenv("KERROVA_TEST_SIGNAL_BEFORE_FIRST_WRITE");
}

}  // namespace
