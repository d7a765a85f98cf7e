// The update and recover procedure against the simulator, with a sleeper
// that does not sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "firmware/ImageFiles.h"
#include "firmware/UpdateTexts.h"
#include "firmware/UpdateWorker.h"
#include "protocol/Opcodes.h"
#include "support/PtySimulatorFixture.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;
namespace text = kerrova::update_text;

namespace {

using Kind = UpdateEvent::Kind;
using Clock = std::chrono::steady_clock;

// Everything the worker reported, and the sleeps it asked for.
class Recorder {
  public:
    UpdateListener listener() {
        return [this](const UpdateEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            if (onEvent) onEvent(event);
            changed_.notify_all();
        };
    }
    Sleeper sleeper() {
        return [this](int ms) {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(ms);
        };
    }
    std::vector<UpdateEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> texts;
        for (const UpdateEvent& e : events())
            if (e.kind == Kind::Status) texts.push_back(e.text);
        return texts;
    }
    std::vector<int> positions() const {
        std::vector<int> values;
        for (const UpdateEvent& e : events())
            if (e.kind == Kind::Progress) values.push_back(e.position);
        return values;
    }
    int count(Kind kind) const {
        int n = 0;
        for (const UpdateEvent& e : events()) n += e.kind == kind;
        return n;
    }
    std::vector<int> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Waits until a status text has been reported.
    bool waitForStatus(const std::string& wanted, int ms = 60000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const UpdateEvent& e : events_)
                if (e.kind == Kind::Status && e.text == wanted) return true;
            return false;
        });
    }
    // Runs on the worker's thread with each event (under the recorder's lock).
    std::function<void(const UpdateEvent&)> onEvent;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UpdateEvent> events_;
    std::vector<int> sleeps_;
};

// The simulator over UDP, a NET device for it (the target), and an image file.
struct UpdateFixture {
    explicit UpdateFixture(size_t fileSize = 1000, int resetSilenceMs = 0)
        : sim(SimulatorFixture::recorded()) {
        sim.simulator.withState([&](sim::ProbeState& s) {
            s.firmware.resetSilenceMs = resetSilenceMs;
            s.firmwareVersion = "3.07";
        });
        target = createNetworkDevice(ProbeModel::Net, kLoopback, sim.server.port());
        file = makeImage("Probe", "4.00", fileSize - 64);
        path = dir.file("probe-4.00.img");
        writeImage(path, file);
    }
    UpdateJob job(bool recover = false) { return {target.get(), path, recover}; }
    // Runs a whole update and waits for its end.
    void run(UpdateWorker& worker, bool recover = false) {
        ASSERT_TRUE(worker.start(job(recover)));
        ASSERT_TRUE(worker.waitForEnd(60000));
    }
    std::vector<Frame> received() { return sim.simulator.received(); }
    std::vector<Frame> receivedWith(uint8_t op) {
        std::vector<Frame> frames;
        for (const Frame& f : received())
            if (f[kOpcodeByte] == op) frames.push_back(f);
        return frames;
    }
    std::vector<uint8_t> storedImage() {
        return sim.simulator.withState([](sim::ProbeState& s) { return s.firmware.image; });
    }

    TempDir dir;
    SimulatorFixture sim;
    std::unique_ptr<ProbeDevice> target;
    std::vector<uint8_t> file;
    std::string path;
};

TEST(UpdateWorker, ThousandByteFileGoesAsEighteenBlocksAndTheProbeRestarts) {
    UpdateFixture f(1000);
    ASSERT_EQ(f.target->connect(), 0);
    Recorder r;
    bool suspendedDuringRun = false;
    r.onEvent = [&](const UpdateEvent& e) {
        if (e.kind == Kind::Status && e.text == text::Erasing)
            suspendedDuringRun = f.target->suspended;
    };
    UpdateWorker worker(r.listener(), r.sleeper());
    f.run(worker);

    // The blocks: offsets 0, 57, ..., 969, the last of 31 bytes, each 57 before it.
    const auto blocks = f.receivedWith(opcode::WriteImageBlock);
    ASSERT_EQ(blocks.size(), 18u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(getU32(&blocks[i][2]), 57 * i);
        EXPECT_EQ(blocks[i][6], i == 17 ? 31 : 57);
    }
    EXPECT_EQ(f.storedImage(), f.file);

    const auto statuses = r.statuses();
    ASSERT_GE(statuses.size(), 8u);
    EXPECT_EQ(statuses[0], text::Connecting);
    EXPECT_EQ(statuses[1], text::Erasing);
    EXPECT_EQ(statuses[2], "Downloading image (0% complete)");
    EXPECT_EQ(statuses[3], "Downloading image (5% complete)");
    EXPECT_EQ(statuses[2 + 18], "Downloading image (100% complete)");
    const std::vector<std::string> tail(statuses.end() - 3, statuses.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{text::Verifying, text::Resetting, text::RecoverComplete}));
    EXPECT_EQ(statuses.size(), 2u + 19u + 3u);

    const auto positions = r.positions();
    ASSERT_EQ(positions.size(), 19u);
    EXPECT_EQ(positions[0], 10);
    EXPECT_EQ(positions[1], 15);
    EXPECT_EQ(positions.back(), 100);

    EXPECT_EQ(worker.lastStatus(), text::RecoverComplete);
    EXPECT_EQ(r.count(Kind::ResetControls), 1);
    EXPECT_EQ(r.count(Kind::Finished), 1);
    EXPECT_EQ(r.events().back().kind, Kind::Finished);
    EXPECT_TRUE(suspendedDuringRun);
    EXPECT_FALSE(f.target->suspended);
    EXPECT_FALSE(f.target->protocol.abortRequested);
    EXPECT_FALSE(worker.running());

    // The restart wait: 300 pauses of 100 ms, through the sleeper.
    const auto sleeps = r.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100), 300);
    // The probe now runs the new image.
    char version[64];
    ASSERT_EQ(f.target->protocol.GetFirmwareVersion(version, sizeof version), 0);
    EXPECT_STREQ(version, "4.00");
}

// The work link syncs (13) before the erase; the probe answers the first poll.
TEST(UpdateWorker, WireSeriesAndAProbeAnsweringTheFirstPoll) {
    UpdateFixture f(200);
    Recorder r;
    UpdateWorker worker(r.listener(), r.sleeper());
    f.run(worker);
    std::vector<uint8_t> ops;
    for (const Frame& frame : f.received()) ops.push_back(frame[kOpcodeByte]);
    std::vector<uint8_t> expected = {opcode::GetSerialNumber, opcode::EraseFlash};
    for (int i = 0; i < 4; ++i) expected.push_back(opcode::WriteImageBlock);  // 200 = 3 x 57 + 29
    expected.insert(expected.end(),
                    {opcode::VerifyImage, opcode::ResetProbe, opcode::GetFirmwareVersion});
    EXPECT_EQ(ops, expected);
    EXPECT_EQ(worker.lastStatus(), text::RecoverComplete);
    // No pause after a failed poll: only the restart wait's.
    EXPECT_EQ(r.sleeps(), std::vector<int>(300, 100));
}

// A probe silent for a while after the reset is polled until it answers.
TEST(UpdateWorker, PollsUntilTheRestartedProbeAnswers) {
    UpdateFixture f(200, 700);
    Recorder r;
    UpdateWorker worker(r.listener(), r.sleeper());
    f.run(worker);
    EXPECT_EQ(worker.lastStatus(), text::RecoverComplete);
    const auto polls = f.receivedWith(opcode::GetFirmwareVersion).size();
    EXPECT_GE(polls, 2u);
    const auto sleeps = r.sleeps();
    EXPECT_GE(std::count(sleeps.begin(), sleeps.end(), 500), 1);
}

TEST(UpdateWorker, ProbeNeverBackAfterSixtyPollsIsRecoverFailed) {
    UpdateFixture f(200, 60000);
    Recorder r;
    UpdateWorker worker(r.listener(), r.sleeper());
    f.run(worker);
    EXPECT_EQ(worker.lastStatus(), text::RecoverFailed);
    const auto sleeps = r.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 500), 60);
    EXPECT_FALSE(f.target->suspended);
}

TEST(UpdateWorker, ImageNotVerifiedEndsWithoutReset) {
    UpdateFixture f(1000);
    f.sim.simulator.withState([](sim::ProbeState& s) { s.firmware.verifyFails = true; });
    Recorder r;
    UpdateWorker worker(r.listener(), r.sleeper());
    f.run(worker);
    EXPECT_EQ(worker.lastStatus(), text::NotVerified);
    EXPECT_EQ(r.statuses().back(), text::NotVerified);
    EXPECT_TRUE(f.receivedWith(opcode::ResetProbe).empty());
    EXPECT_EQ(r.count(Kind::ResetControls), 1);
    EXPECT_FALSE(f.target->suspended);
}

// Each failing step ends the run with its text and the same clean-up.
TEST(UpdateWorker, FailingStepsEndWithTheirTexts) {
    struct Case {
        uint8_t opcode;
        bool lost;  // never answered, else refused
        const char* status;
    };
    const Case cases[] = {
        {opcode::EraseFlash, false, text::UnableToErase},
        {opcode::WriteImageBlock, false, text::UnableToConnect},
        {opcode::WriteImageBlock, true, text::UnableToConnect},
        {opcode::VerifyImage, false, text::UnableToConnect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.lost ? " (lost)" : " (refused)"));
        UpdateFixture f(1000);
        sim::Faults faults;
        (c.lost ? faults.lose : faults.refuse) = {c.opcode};
        f.sim.simulator.setFaults(faults);
        Recorder r;
        UpdateWorker worker(r.listener(), r.sleeper());
        f.run(worker);
        EXPECT_EQ(worker.lastStatus(), c.status);
        EXPECT_EQ(f.sim.receivedSettled(1).back()[kOpcodeByte], c.opcode);
        EXPECT_EQ(r.count(Kind::ResetControls), 1);
        EXPECT_FALSE(f.target->suspended);
    }
}

TEST(UpdateWorker, RecoverOverTheNetworkIsRefusedWithoutSuspending) {
    UpdateFixture f(1000);
    ASSERT_EQ(f.target->connect(), 0);
    const size_t before = f.received().size();
    Recorder r;
    bool suspended = false;
    r.onEvent = [&](const UpdateEvent&) { suspended = suspended || f.target->suspended; };
    UpdateWorker worker(r.listener(), r.sleeper());
    f.run(worker, true);
    EXPECT_EQ(r.statuses(), std::vector<std::string>{text::RecoverUsbOnly});
    EXPECT_EQ(r.count(Kind::ResetControls), 1);
    EXPECT_FALSE(suspended);
    EXPECT_EQ(f.target->status.load(), ConnectionStatus::Connected);
    EXPECT_EQ(f.received().size(), before);
}

TEST(UpdateWorker, NoTargetOrNoFileEndsAtOnce) {
    UpdateFixture f(1000);
    Recorder r;
    UpdateWorker worker(r.listener(), r.sleeper());
    ASSERT_TRUE(worker.start({nullptr, f.path, false}));
    ASSERT_TRUE(worker.waitForEnd(60000));
    EXPECT_EQ(worker.lastStatus(), text::InternalError);
    ASSERT_TRUE(worker.start({f.target.get(), f.dir.file("gone.img"), false}));
    ASSERT_TRUE(worker.waitForEnd(60000));
    EXPECT_EQ(worker.lastStatus(), text::InvalidImage);
    EXPECT_FALSE(f.target->suspended);
    EXPECT_TRUE(f.received().empty());
    EXPECT_EQ(r.count(Kind::ResetControls), 2);
    EXPECT_EQ(r.count(Kind::Finished), 2);
}

TEST(UpdateWorker, StopDuringTheEraseEndsTheExchangeAtOnce) {
    UpdateFixture f(1000);
    f.sim.simulator.withState([](sim::ProbeState& s) { s.firmware.eraseMs = 20000; });
    Recorder r;
    UpdateWorker worker(r.listener(), r.sleeper());
    ASSERT_TRUE(worker.start(f.job()));
    ASSERT_TRUE(r.waitForStatus(text::Erasing));
    // The erase request is out and its 40 s wait has begun.
    f.sim.receivedSettled(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(worker.start(f.job()));  // one run at a time
    const auto stopped = Clock::now();
    worker.requestStop();
    // Far below the erase's 40 s wait, far above any busy machine's delay.
    ASSERT_TRUE(worker.waitForEnd(10000));
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(10));
    // Nothing of its own after Stop: no failure text, no progress, no reset of
    // the controls (Stop does that); only the end.
    EXPECT_EQ(r.statuses().back(), text::Erasing);
    EXPECT_TRUE(r.positions().empty());
    EXPECT_EQ(r.count(Kind::ResetControls), 0);
    EXPECT_EQ(r.count(Kind::Finished), 1);
    EXPECT_TRUE(worker.cancelRequested());
    EXPECT_FALSE(f.target->suspended);
    EXPECT_TRUE(f.receivedWith(opcode::WriteImageBlock).empty());
}

// A cancel once the erase is out lets the series finish: the whole image, the
// verify and the reset; the run then stops instead of waiting for the restart.
// requestStop after it ends the series at once.
TEST(UpdateWorker, CancelDuringTheSeriesWaitsForItsEndAndStopForcesIt) {
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "cancel only");
        UpdateFixture f(4000);
        f.sim.simulator.withState([](sim::ProbeState& s) { s.firmware.eraseMs = 300; });
        Recorder r;
        UpdateWorker worker(r.listener(), r.sleeper());
        ASSERT_TRUE(worker.start(f.job()));
        ASSERT_TRUE(r.waitForStatus(text::Erasing));
        f.sim.receivedSettled(2);
        EXPECT_TRUE(worker.writingBegan());
        worker.requestCancel();
        EXPECT_FALSE(worker.cancelRequested());
        if (forced) {
            worker.requestStop();
            EXPECT_TRUE(worker.cancelRequested());
        }
        ASSERT_TRUE(worker.waitForEnd(60000));
        EXPECT_TRUE(worker.cancelRequested());
        EXPECT_EQ(r.count(Kind::ResetControls), 0);
        EXPECT_FALSE(f.target->suspended);
        if (forced) {
            EXPECT_TRUE(f.receivedWith(opcode::WriteImageBlock).empty());
            EXPECT_FALSE(worker.imageStarted());
        } else {
            EXPECT_EQ(f.storedImage(), f.file);
            EXPECT_EQ(f.receivedWith(opcode::VerifyImage).size(), 1u);
            EXPECT_EQ(f.received().back()[kOpcodeByte], opcode::ResetProbe);
            EXPECT_TRUE(worker.imageStarted());
            EXPECT_EQ(r.statuses().back(), text::Resetting);
        }
    }
}

// Before the erase a cancel is a stop.
TEST(UpdateWorker, CancelBeforeTheEraseEndsAtOnce) {
    UpdateFixture f(1000);
    Recorder r;
    // The run is held before its work device exists until the cancel was made.
    std::atomic<bool> go{false};
    auto factory = [&go](const ProbeDevice& target) {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return makeWorkDevice(target);
    };
    UpdateWorker worker(r.listener(), r.sleeper(), factory);
    worker.requestCancel();  // no run: harmless
    ASSERT_TRUE(worker.start(f.job()));
    worker.requestCancel();
    go = true;
    ASSERT_TRUE(worker.waitForEnd(60000));
    EXPECT_TRUE(worker.cancelRequested());
    EXPECT_FALSE(worker.writingBegan());
    EXPECT_TRUE(f.receivedWith(opcode::EraseFlash).empty());
}

// Stop and the finish both reach the work device; whichever comes first, the
// device is suspended at most while it exists and the run ends cleanly. Run under
// ThreadSanitizer with --gtest_repeat.
TEST(UpdateWorker, StopRacingTheFinish) {
    UpdateFixture f(120);
    for (int round = 0; round < 12; ++round) {
        Recorder r;
        UpdateWorker worker(r.listener(), r.sleeper());
        ASSERT_TRUE(worker.start(f.job()));
        // From at once to about when the run ends by itself.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
        worker.requestStop();
        ASSERT_TRUE(worker.waitForEnd(60000)) << "round " << round;
        EXPECT_EQ(r.count(Kind::Finished), 1);
        EXPECT_EQ(r.events().back().kind, Kind::Finished);
        EXPECT_FALSE(worker.running());
        EXPECT_FALSE(f.target->suspended);
        EXPECT_FALSE(f.target->protocol.abortRequested);
        // A stopped run reports nothing after Stop; one that ended first reset them.
        EXPECT_LE(r.count(Kind::ResetControls), 1);
    }
    // Stop with no run, and a worker destroyed mid-run, are harmless.
    UpdateWorker idle(nullptr);
    idle.requestStop();
    EXPECT_TRUE(idle.waitForEnd(0));
    {
        UpdateWorker dropped(nullptr, [](int) {});
        ASSERT_TRUE(dropped.start(f.job()));
    }
    EXPECT_FALSE(f.target->suspended);
}

// Recover mode over the serial line: no sync exchange, RecoveryConnect first.
TEST(UpdateWorker, RecoverOverTheSerialLineStartsWithRecoveryConnect) {
    sim::SimOptions options = SimulatorFixture::recorded();
    options.initial.firmware.resetSilenceMs = 0;
    PtySimulatorFixture pty(options);
    TempDir dir;
    const auto file = makeImage("Probe", "4.10", 300);
    writeImage(dir.file("p.img"), file);
    auto discovery = pty.discovery;
    auto factory = [discovery](const ProbeDevice&) {
        return createDevice(ProbeModel::Original, TransportKind::Usb,
                            std::make_unique<USBCommController>(discovery, nullptr));
    };
    Recorder r;
    UpdateWorker worker(r.listener(), r.sleeper(), factory);
    ASSERT_TRUE(worker.start({pty.device.get(), dir.file("p.img"), true}));
    ASSERT_TRUE(worker.waitForEnd(30000));
    EXPECT_EQ(worker.lastStatus(), text::RecoverComplete);
    const auto frames = pty.simulator.received();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0][kOpcodeByte], opcode::RecoveryConnect);
    EXPECT_EQ(frames[1][kOpcodeByte], opcode::EraseFlash);
    EXPECT_EQ(pty.simulator.withState([](sim::ProbeState& s) { return s.firmware.image; }), file);
    EXPECT_FALSE(pty.device->suspended);
}

// A probe that never answers RecoveryConnect: 41 tries, a pause after each.
TEST(UpdateWorker, RecoveryConnectGivesUpAfterFortyOneFailures) {
    sim::SimOptions options = SimulatorFixture::recorded();
    options.faults.refuse = {opcode::RecoveryConnect};
    PtySimulatorFixture pty(options);
    TempDir dir;
    writeImage(dir.file("p.img"), makeImage("Probe", "4.10", 300));
    auto discovery = pty.discovery;
    auto factory = [discovery](const ProbeDevice&) {
        return createDevice(ProbeModel::Original, TransportKind::Usb,
                            std::make_unique<USBCommController>(discovery, nullptr));
    };
    Recorder r;
    UpdateWorker worker(r.listener(), r.sleeper(), factory);
    ASSERT_TRUE(worker.start({pty.device.get(), dir.file("p.img"), true}));
    ASSERT_TRUE(worker.waitForEnd(30000));
    EXPECT_EQ(worker.lastStatus(), text::UnableToConnect);
    const auto frames = pty.simulator.received();
    EXPECT_EQ(frames.size(), 41u);
    for (const Frame& frame : frames) EXPECT_EQ(frame[kOpcodeByte], opcode::RecoveryConnect);
    EXPECT_EQ(r.sleeps(), std::vector<int>(41, 500));
}

}  // namespace
