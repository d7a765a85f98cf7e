// A write series once begun runs to its end: a cancel counts only before the first
// write, and only a forced end cuts the series after it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "operations/Calibration.h"
#include "operations/ConfigureSettings.h"
#include "operations/LogClearing.h"
#include "operations/MaxMinValues.h"
#include "operations/OperationsFixture.h"
#include "operations/PendingViewRequest.h"
#include "protocol/CommandLayouts.h"
#include "protocol/Opcodes.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The device's own link, with a hand on it that acts as a frame goes out.
class WatchedLink : public CommController {
  public:
    // The inner link is already open when it is wrapped, so its state has to be copied here and
    // not only in open().
    explicit WatchedLink(std::unique_ptr<CommController> inner) : inner_(std::move(inner)) {
        state = inner_->state.load();
    }
    int open() override {
        const int r = inner_->open();
        state = inner_->state.load();
        return r;
    }
    int send(const uint8_t* data, int count) override {
        ++sent;
        // Must come before the callback: a cancel pressed at the first write frame then already
        // finds the write marked as sent. The length is checked first so that a short frame is not
        // read past its end.
        if (count > kOpcodeByte && isWrite(data[kOpcodeByte])) writeSent = true;
        // Runs before the frame is passed on, so whatever the callback sets is in force while this
        // frame is being exchanged.
        if (onSend) onSend(sent);
        return inner_->send(data, count);
    }
    int receive(uint8_t* buffer, int length, int timeoutMs) override {
        // The protocol works with this link, so its abort flag must be handed on before the wait,
        // or an abort would not reach the inner receive.
        inner_->abortFlag = abortFlag;
        const int r = inner_->receive(buffer, length, timeoutMs);
        state = inner_->state.load();
        return r;
    }
    int close() override {
        const int r = inner_->close();
        state = inner_->state.load();
        return r;
    }

    // Counts single frames, including resends and the pieces of a text, and is never set back.
    // Users remember a starting value and take the difference.
    int sent = 0;
    // A command that changes the probe has gone out.
    bool writeSent = false;
    std::function<void(int)> onSend;

  private:
    static bool isWrite(uint8_t op) {
        namespace o = opcode;
        // The tests decide by this set whether a cancel came in time. A command that changes the
        // probe but is missing here would make them expect a cancel after the probe was already
        // written to.
        static const std::set<uint8_t> kWrites = {o::ClearLog,
                                                  o::SetTime,
                                                  o::SetSerialNumber,
                                                  o::SetLocation,
                                                  o::SetVoltageLimits,
                                                  o::SetFrequencyLimits,
                                                  o::SetTemperatureLimits,
                                                  o::SetVoltageCalibration,
                                                  o::SetTemperatureCalibration,
                                                  o::ResetMaxMin,
                                                  o::SetNetworkSettings,
                                                  o::SetNetmaskGateway,
                                                  o::SetDnsServer,
                                                  o::SetEmailAddress1,
                                                  o::SetEmailAddress2,
                                                  o::SetEmailSubject,
                                                  o::SetEmailBody,
                                                  o::SetSmtpServer,
                                                  o::SetSmtpServerAddress,
                                                  o::SetSmtpPort,
                                                  o::SetEmailOptions,
                                                  o::SetEmailUserName,
                                                  o::SetEmailPassword,
                                                  o::SetExternalTemperatureLimits,
                                                  o::SetReplyToAddress,
                                                  o::SetExternalTemperatureCalibration,
                                                  o::SetDigitalInputPolarity,
                                                  o::CommitSettings,
                                                  o::ResetProbe,
                                                  o::SuspendLogging};
        return kWrites.count(op) != 0;
    }

    std::unique_ptr<CommController> inner_;
};

// A Cancel as the window and the command line give it: before the first write it
// stops the procedure and cuts the exchange under way; after it, nothing.
struct CancelAt {
    // Puts the watched link between the protocol and the device's connected link. The callbacks
    // keep a pointer to this object, so it must stay where it was built.
    explicit CancelAt(OperationsFixture& f) : device(*f.device) {
        auto link = std::make_unique<WatchedLink>(std::move(f.device->transport));
        // The plain pointer is taken before the ownership moves into the device.
        watched = link.get();
        f.device->transport = std::move(link);
        // The protocol has its own pointer to the link. Without this line it would go on using the
        // inner one, and no frame would be counted.
        f.device->protocol.transport = watched;
        context.cancel = &cancel;
        context.force = &force;
        // Waiting times of the procedures are skipped.
        context.sleep = [](int) {};
        // Called by a procedure when it is about to write. A pending abort is cleared here, so
        // that a cancel arriving too late cannot cut the first write.
        context.writing = [this] {
            writing = true;
            device.protocol.abortRequested = false;
        };
    }
    // At the n-th frame sent from now on (0: never).
    void pressAt(int n) {
        const int from = watched->sent;
        // The frame count at the time of the call is captured, so n = 1 is the next frame, however
        // many were sent before.
        watched->onSend = [this, n, from](int count) {
            if (count - from != n) return;
            cancel = true;
            writeSentAtPress = watched->writeSent;
            // Cuts the running exchange only while nothing is being written; afterwards the cancel
            // flag alone is set and has to be ignored.
            if (!writing) device.protocol.abortRequested = true;
        };
    }

    ProbeDevice& device;
    WatchedLink* watched = nullptr;
    std::atomic<bool> cancel{false};
    std::atomic<bool> force{false};
    bool writing = false;
    // Taken from the frames seen on the link and not from the procedure's own callback, so the two
    // can be judged independently.
    bool writeSentAtPress = false;
    OperationContext context;
};

bool endsWith(const std::vector<int>& series, const std::vector<int>& tail) {
    // The size is compared first, because with a shorter series the start of the comparison would
    // lie before its beginning.
    return series.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), series.end() - static_cast<long>(tail.size()));
}

// One series, cancelled at every frame it sends: before its first write nothing is
// written; from then on the recorded frames are those of the whole series.
struct Case {
    const char* name;
    ProbeModel model;
    // Runs the procedure; true when it reports being cancelled.
    std::function<bool(ProbeDevice&, const OperationContext&)> run;
    // The opcodes that end a complete run. A cancelled run must not end with them.
    std::vector<int> lastFrames;
};

sim::ProbeState steadyProbe() {
    sim::ProbeState s = OperationsFixture::steadyState(ProbeModel::Net);
    // 120.0 V in tenths, the same as the target voltage used for the calibration.
    s.readingVoltage = 1200;
    return s;
}

std::vector<Case> cases() {
    auto configure = [](ProbeDevice& d, const OperationContext& c) {
        // The reads get no context, so a cancel pressed during them is noticed and reported by
        // writeSettings.
        ConfigureSettings s = readSettings(d);
        std::string error;
        changeSetting(s, Setting::Location, "Panel 7", false, error);
        s.setTime = true;
        return writeSettings(d, s, c).cancelled;
    };
    auto hold = [](ProbeDevice& d, const OperationContext& c) {
        return clearLog(d, ClearMode::HoldUntilPowerOn, c).cancelled;
    };
    auto calibration = [](ProbeDevice& d, const OperationContext& c) {
        // The preparing reads use a context without a cancel flag; only calibrate itself can
        // report the cancel.
        OperationContext quiet;
        quiet.sleep = [](int) {};
        CalibrationInputs in = calibrationDefaults(readCalibrationStart(d, quiet));
        in.targetVoltage = "120.0";
        return calibrate(d, in, c).cancelled;
    };
    // resetMaxMin has no cancelled field, so any result other than 0 counts as a cancel here.
    auto maxMin = [](ProbeDevice& d, const OperationContext& c) { return resetMaxMin(d, c) != 0; };
    return {
        {"configure", ProbeModel::Net, configure, {200, 201}},
        {"configure original", ProbeModel::Original, configure, {200, 201}},
        {"clear log hold", ProbeModel::Net, hold, {204}},
        {"calibrate", ProbeModel::Net, calibration, {3, 200, 36, 12, 12}},
        {"max/min reset", ProbeModel::Net, maxMin, {36}},
    };
}

TEST(WriteSeries, ACancelAtAnyFrameLeavesNothingWrittenOrTheWholeSeries) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<int> whole;
        int frames = 0;
        {
            // The first run is not cancelled. It supplies the complete series to compare with and
            // the number of frames at which to press.
            OperationsFixture f(c.model, steadyProbe());
            CancelAt at(f);
            // Restarts the record, so that the frames of the connect do not belong to the series.
            f.lose();
            const int from = at.watched->sent;
            ASSERT_FALSE(c.run(*f.device, at.context));
            // Frames on the link, not opcodes: a text sent in several pieces offers several
            // moments to cancel.
            frames = at.watched->sent - from;
            whole = f.series();
            ASSERT_TRUE(endsWith(whole, c.lastFrames));
        }
        // Before the start (0), and at every frame the series sends.
        for (int n = 0; n <= frames; ++n) {
            SCOPED_TRACE(n);
            // A new probe for each moment, since the run before may have written to it.
            OperationsFixture f(c.model, steadyProbe());
            CancelAt at(f);
            f.lose();
            if (n == 0)
                at.cancel = true;
            else
                at.pressAt(n);
            const bool cancelled = c.run(*f.device, at.context);
            const std::vector<int> got = f.series();
            // Decided by the frames: was a write out when Cancel was pressed?
            if (at.writeSentAtPress) {
                EXPECT_FALSE(cancelled);
                // The late cancel must leave no mark: the same opcodes in the same order as in the
                // undisturbed run.
                EXPECT_EQ(got, whole);
            } else {
                EXPECT_TRUE(cancelled);
                // Reads may have gone out before the cancel, so the series need not be empty, but
                // it must not have reached its end.
                EXPECT_FALSE(endsWith(got, c.lastFrames));
            }
        }
    }
}

TEST(WriteSeries, OnlyAForcedEndCutsASeriesThatHasBegunWriting) {
    OperationsFixture f;
    CancelAt at(f);
    ConfigureSettings s = readSettings(*f.device);
    std::string error;
    ASSERT_TRUE(changeSetting(s, Setting::Location, "Panel 7", false, error));
    f.lose();
    // Replaces the callback of CancelAt. Both flags are set at the last moment before the first
    // write, when a cancel alone would no longer count.
    at.context.writing = [&] {
        at.writing = true;
        at.cancel = true;
        at.force = true;
    };
    const WriteReport report = writeSettings(*f.device, s, at.context);
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(report.forced);
    // The first write went out; nothing after it.
    EXPECT_EQ(f.series(), (std::vector<int>{17}));
}

TEST(WriteSeries, ACancelBeforeTheFirstWriteIsNoForcedEnd) {
    OperationsFixture f;
    CancelAt at(f);
    // Without force and before any write, this is an ordinary cancel: the writing callback must
    // never be called.
    at.cancel = true;
    const ClearLogResult r = clearLog(*f.device, ClearMode::HoldUntilPowerOn, at.context);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.forced);
    EXPECT_FALSE(at.writing);
}

}  // namespace

namespace {

// The window stores a request while the worker takes another: the one stored is
// never wiped out by the worker.
TEST(PendingViewRequest, ARequestStoredWhileTheWorkerTakesAnotherIsKept) {
    constexpr int kRounds = 200000;
    std::atomic<int32_t> pending{request::None};
    std::atomic<bool> done{false};
    // Takes only reload requests, as fast as it can, to meet the moment between the two stores of
    // the loop below.
    std::thread worker([&] {
        while (!done.load()) takeViewRequest(pending, request::ReloadLog);
    });
    int lost = 0;
    for (int i = 0; i < kRounds; ++i) {
        // A Celsius toggle, then at once a Clear Log that the paint is to take.
        pending = request::ReloadLog;
        // The worker may just have seen the reload request. If taking were a separate look and
        // reset, its reset would now wipe out this newer request.
        pending = request::LogClearedPowerDown;
        // No one else takes this kind of request, so failing to find it means that it was lost.
        if (!takeViewRequest(pending, request::LogClearedPowerDown)) ++lost;
    }
    // Has to come before the join, as the worker runs until it sees this flag.
    done = true;
    worker.join();
    EXPECT_EQ(lost, 0);
}

struct TargetCase {
    const char* volts;
    const char* internal;
    bool accepted;
};

// Nothing is sent for a target that would calibrate to a multiplier of 0.
TEST(Calibration, TargetsMustBeANumberAbove0AndWholeTemperatures) {
    // Spaces around a number are accepted, as in " 120 ", but a text of spaces alone is not. The
    // voltage must be above 0 and may have decimals; the temperature may be negative, but 72.5 is
    // refused.
    const TargetCase cases[] = {
        {"120.0", "72", true}, {" 120 ", " 72 ", true}, {"0.1", "-5", true}, {"0", "72", false},
        {"-120", "72", false}, {"", "72", false},       {" ", "72", false},  {"abc", "72", false},
        {"12x", "72", false},  {"0.0", "72", false},    {"120", "", false},  {"120", "72.5", false},
        {"120", "hot", false},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(std::string(c.volts) + " / " + c.internal);
        OperationsFixture f(ProbeModel::Net, steadyProbe());
        OperationContext quiet;
        quiet.sleep = [](int) {};
        CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, quiet));
        in.targetVoltage = c.volts;
        in.targetTemperature = c.internal;
        // The check can be made beforehand without the probe, and calibrate must come to the same
        // verdict further down.
        EXPECT_EQ(calibrationTargetError(in).empty(), c.accepted);
        // Drops the preparing reads from the record, so a refused target must leave it completely
        // empty.
        f.lose();
        const CalibrationReport report = calibrate(*f.device, in, quiet);
        EXPECT_EQ(report.invalidTarget.empty(), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(f.series().empty());
        }
        // Looks at the raw frames, because the series keeps opcodes only and the multiplier is in
        // the payload. The target of 0.1 tests this most sharply, as it is far below the reading
        // of 120.0.
        for (const auto& sent : f.sim.simulator.received()) {
            if (sent[kOpcodeByte] == opcode::SetVoltageCalibration) {
                EXPECT_NE(getField(sent, layout::kSetVoltageCalibration[0]), 0);
            }
        }
    }
}

}  // namespace
