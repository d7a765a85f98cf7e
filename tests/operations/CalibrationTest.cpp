/*
 * Runs the calibration procedure against a simulated probe and checks the requests sent, their
 * order, the waits, the values written and the texts reported. A test sets up the simulated
 * readings, reads the start values, turns them into the inputs of the dialog, changes some of
 * these and runs the calibration. Time passes only on paper: a recorder stands in for the waits
 * and can also change the simulator or raise a cancel at a chosen one. Many tests clear the
 * request record between the two phases, so that what they examine belongs to the calibration
 * alone.
 */
#include <gtest/gtest.h>

#include "operations/Calibration.h"
#include "operations/OperationsFixture.h"
#include "protocol/CommandLayouts.h"
#include "protocol/Opcodes.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Waits and busy switches as the procedure asks for them, without waiting.
struct Recorder {
    std::vector<int> waits;
    std::vector<bool> busy;
    std::function<void(int)> onWait;
    // The returned functions keep a pointer to this recorder, so it must outlive each use of the
    // context.
    OperationContext context() {
        OperationContext c;
        c.sleep = [this](int ms) {
            waits.push_back(ms);
            // The wait is stored first, so the number passed on starts at 1, and clearing the list
            // restarts the count. The hook runs inside the sleep, so its effect is in place when
            // the procedure goes on.
            if (onWait) onWait(static_cast<int>(waits.size()));
        };
        c.busy = [this](bool on) { busy.push_back(on); };
        return c;
    }
};

// The head is taken by value and grown in place. For example, {3000}, 500, 9 and {1000} give
// eleven values: 3000, nine times 500, then 1000.
std::vector<int> repeated(std::vector<int> head, int value, int times, std::vector<int> tail) {
    head.insert(head.end(), static_cast<size_t>(times), value);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The voltage is in tenths, so 1203 is shown as 120.3, while the temperatures are whole degrees.
sim::ProbeState probe(int64_t volts, int64_t temperature = 72, int64_t external = 70) {
    sim::ProbeState s = OperationsFixture::steadyState(ProbeModel::Net);
    s.readingVoltage = volts;
    s.readingTemperature = temperature;
    s.readingExternal = external;
    return s;
}

// The three fields of each SetVoltageCalibration sent: multiplier, adder, range.
std::vector<std::array<int64_t, 3>> voltageCalibrations(OperationsFixture& f) {
    // Kept in the order sent, so the first entry shows the values the series starts from and the
    // last one the multiplier worked out from the readings.
    std::vector<std::array<int64_t, 3>> out;
    for (const Frame& frame : f.sim.simulator.received())
        if (frame[kOpcodeByte] == opcode::SetVoltageCalibration)
            out.push_back({getField(frame, layout::kSetVoltageCalibration[0]),
                           getField(frame, layout::kSetVoltageCalibration[1]),
                           getField(frame, layout::kSetVoltageCalibration[2])});
    return out;
}

// Later frames overwrite earlier ones, so the result is the last request of this kind. It stays
// all zeros when none was sent, so a caller that expects zeros must also check that the request
// went out.
template <size_t N>
std::array<int64_t, N> fieldsOf(OperationsFixture& f, uint8_t op, const Layout<N>& layout) {
    std::array<int64_t, N> out{};
    for (const Frame& frame : f.sim.simulator.received())
        if (frame[kOpcodeByte] == op)
            for (size_t i = 0; i < N; ++i) out[i] = getField(frame, layout[i]);
    return out;
}

TEST(Calibration, CreationReadsEightTimedVoltages) {
    OperationsFixture f(ProbeModel::Net, probe(1203, -4, 65535));
    Recorder r;
    CalibrationStart start = readCalibrationStart(*f.device, r.context());
    // Nine readings go out for eight waits, and eight of them count as voltage readings.
    EXPECT_EQ(f.series(), repeated({13}, 12, 9, {77}));
    EXPECT_EQ(r.waits, std::vector<int>(8, 500));
    // Busy is raised once and dropped once around the whole read, not for each request.
    EXPECT_EQ(r.busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(start.presentVoltage, "120.3");
    EXPECT_EQ(start.presentTemperature, "-4");
    // An external reading of 65535 is shown as N/C instead of as a number.
    EXPECT_EQ(start.presentExternal, "N/C");
    CalibrationInputs in = calibrationDefaults(start);
    EXPECT_EQ(in.targetVoltage, "120.3");
    EXPECT_EQ(in.serialNumber, "00012345");
    EXPECT_FALSE(in.setSerialNumber);
    EXPECT_TRUE(in.clearLog);
    EXPECT_TRUE(in.setTime);
    EXPECT_EQ(in.voltageAdder, "52");
}

TEST(Calibration, FailedCreationReadsCountAsMinusOne) {
    OperationsFixture f(ProbeModel::Net, probe(1200));
    f.lose({12, 13, 77});
    // The temporary recorder lives until the end of this statement, which covers the whole call.
    CalibrationStart start = readCalibrationStart(*f.device, Recorder().context());
    EXPECT_EQ(start.failedVoltageReadings, 8);
    // Each lost reading counts as -1, so the average is -1 tenth of a volt, shown as -0.1.
    EXPECT_EQ(start.presentVoltage, "-0.1");
    EXPECT_EQ(start.presentTemperature, "-1");
    EXPECT_EQ(start.presentExternal, "-1");
    // A serial number that could not be read is -1, not 0, so the box is not ticked by itself as
    // it is for a probe that reports zero.
    EXPECT_FALSE(calibrationDefaults(start).setSerialNumber);
    // Padded to eight characters, with the sign counted among them.
    EXPECT_EQ(calibrationDefaults(start).serialNumber, "-0000001");
}

TEST(Calibration, NetSeriesWithEveryBoxChecked) {
    OperationsFixture f(ProbeModel::Net, probe(1200));
    Recorder r;
    CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, r.context()));
    in.setSerialNumber = true;
    in.serialNumber = "00004711";
    // With nothing named to lose, the call still empties the request record, so the series below
    // starts with the calibration's own first request.
    f.lose();
    r.waits.clear();
    r.busy.clear();
    TraceFolder trace;
    CalibrationReport report = calibrate(*f.device, in, r.context());
    EXPECT_EQ(f.series(), repeated({3, 24, 28, 86, 19, 21, 25, 12, 25, 29, 87, 24}, 12, 8,
                                   {25, 12, 14, 7, 3, 200, 36, 12, 12}));
    EXPECT_EQ(r.waits, repeated({3000}, 500, 9, {1000}));
    EXPECT_EQ(r.busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(report.leftOut.empty());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.presentVoltage, "120.0");
    EXPECT_EQ(report.presentTemperature, "72");
    EXPECT_EQ(report.presentExternal, "70");
    f.state([](sim::ProbeState& s) {
        EXPECT_EQ(s.serialNumber, 4711);
        // The adder the dialog starts with, whether or not its box is checked.
        EXPECT_EQ(s.voltAdder, 52);
        // The average equals the target, so 1200 × 34 ÷ 1200 leaves the multiplier as it was.
        EXPECT_EQ(s.voltMultiplier, 34);
    });
    const std::string t = trace.current();
    // The trace begins with an adder of 55, and the later lines carry the 52 from the inputs.
    for (const char* line :
         {"log startVoltCal\r\nvoltAdder=55\r\n", "log setVoltCal\r\n",
          "desiredVolt=1200 rcvdVolt=1200 voltAdder=52\r\n",
          "desiredVolt=1200 rcvdVolt=1200  voltMultiplier=34 voltAdder=52\r\n",
          "log done\r\ndesiredVolt=1200 rcvdVolt=1200 voltMultiplier=34 voltAdder=52\r\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
}

// Readings of 1150 tenths against a target of 120.0 V on the original model: the
// low range's multiplier 34 becomes 1200 × 34 ÷ 1150 = 35, and the readings follow.
TEST(Calibration, WorkedExampleOnTheOriginalModel) {
    OperationsFixture f(ProbeModel::Original, probe(1150));
    Recorder r;
    CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, r.context()));
    EXPECT_EQ(in.presentVoltage, "115.0");
    in.targetVoltage = "120.0";
    f.lose();
    CalibrationReport report = calibrate(*f.device, in, r.context());
    // Two writes carry the old multiplier and the third the new one. The division drops the
    // remainder: 40800 ÷ 1150 is 35.47, written as 35.
    EXPECT_EQ(voltageCalibrations(f),
              (std::vector<std::array<int64_t, 3>>{{34, 55, 0}, {34, 55, 0}, {35, 55, 0}}));
    EXPECT_TRUE(report.multiplierWritten);
    EXPECT_EQ(report.newVoltMultiplier, 35);
    // 1150 × 35 ÷ 34
    EXPECT_EQ(report.presentVoltage, "118.3");
    // Requests 86 and 87 are part of the Net series, but the original model must be sent neither.
    const auto s = f.series();
    EXPECT_EQ(std::count(s.begin(), s.end(), 86), 0);
    EXPECT_EQ(std::count(s.begin(), s.end(), 87), 0);
    EXPECT_EQ(std::count(s.begin(), s.end(), 77), 0);
}

TEST(Calibration, TheTargetSelectsTheRange) {
    struct Case {
        ProbeModel model;
        std::string target;
        std::array<int64_t, 3> voltageLimits, frequencyLimits;
        std::array<int64_t, 3> firstCalibration;
    };
    // Each pair of rows straddles a limit that still belongs to the low range: 180.0 V on Net and
    // 150.0 V on the original model. One tenth more selects the high range, with other limits and
    // a range field of 1. On Net both ranges start from 34 and 52, while the original model starts
    // its high range from 72 and 200.
    const Case cases[] = {
        {ProbeModel::Net, "180.0", {128, 105, 1}, {612, 588, 1}, {34, 52, 0}},
        {ProbeModel::Net, "180.1", {230, 210, 1}, {512, 488, 1}, {34, 52, 1}},
        {ProbeModel::Original, "150.0", {128, 105, 1}, {612, 588, 1}, {34, 55, 0}},
        {ProbeModel::Original, "150.1", {230, 210, 1}, {512, 488, 1}, {72, 200, 1}},
    };
    for (const Case& c : cases) {
        OperationsFixture f(c.model, probe(1200));
        Recorder r;
        CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, r.context()));
        in.targetVoltage = c.target;
        f.lose();
        calibrate(*f.device, in, r.context());
        EXPECT_EQ(fieldsOf(f, opcode::SetVoltageLimits, layout::kUnsignedLimits), c.voltageLimits)
            << c.target;
        EXPECT_EQ(fieldsOf(f, opcode::SetFrequencyLimits, layout::kUnsignedLimits),
                  c.frequencyLimits)
            << c.target;
        ASSERT_FALSE(voltageCalibrations(f).empty());
        // Only the first write is compared, because the last one carries a multiplier computed
        // from the target and the readings.
        EXPECT_EQ(voltageCalibrations(f)[0], c.firstCalibration) << c.target;
    }
}

TEST(Calibration, TemperatureAddersMoveByTargetMinusReading) {
    struct Case {
        std::string internal, external;
        int64_t internalAdder, externalAdder;
    };
    // The first row asks for what the probe already shows, so both adders stay. In the second, 5 +
    // (75 - 72) gives 8 and -2 + (68 - 70) gives -4.
    const Case cases[] = {{"72", "70", 5, -2}, {"75", "68", 8, -4}};
    for (const Case& c : cases) {
        sim::ProbeState state = probe(1200, 67, 72);
        state.temperatureAdder = 5;
        state.externalAdder = -2;
        OperationsFixture f(ProbeModel::Net, state);
        Recorder r;
        CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, r.context()));
        // The probe shows its raw reading plus the adder: 67 + 5 is 72 here, and 72 - 2 is 70 for
        // the external one.
        EXPECT_EQ(in.presentTemperature, "72");
        EXPECT_EQ(in.presentExternal, "70");
        in.targetTemperature = c.internal;
        in.targetExternal = c.external;
        CalibrationReport report = calibrate(*f.device, in, r.context());
        f.state([&](sim::ProbeState& s) {
            EXPECT_EQ(s.temperatureAdder, c.internalAdder) << c.internal;
            EXPECT_EQ(s.externalAdder, c.externalAdder) << c.external;
        });
        // Read again after the new adder is in force: 67 + 8 gives 75 in the second row.
        EXPECT_EQ(report.presentTemperature, c.internal);
    }
}

// Nothing is written from a calibration that was not read, from readings that did
// not come, or from a zero average.
TEST(Calibration, WritesNothingItDidNotRead) {
    struct Case {
        ProbeModel model;
        int64_t volts;
        std::set<uint8_t> lost;
        int lostReadingsFromWait;  // lose GetReadings from this wait of the OK series on
        std::vector<CalibrationSkip> leftOut;
        size_t voltageCalibrations;
        std::vector<int> absent;
    };
    using CS = CalibrationSkip;
    // Losing request 24 stops every voltage write on Net, while the original model still sends two
    // and leaves out just the multiplier. Losing 28 or 86 holds back the matching write, 29 or 87,
    // and the voltage part goes on with its three writes. A zero average cannot be divided by, so
    // the multiplier is left out there too.
    const Case cases[] = {
        {ProbeModel::Net, 1200, {24}, 0, {CS::VoltageCalibration, CS::VoltageMultiplier}, 0, {}},
        {ProbeModel::Original, 1200, {24}, 0, {CS::VoltageMultiplier}, 2, {}},
        {ProbeModel::Net, 1200, {28}, 0, {CS::TemperatureCalibration}, 3, {29}},
        {ProbeModel::Net, 1200, {86}, 0, {CS::ExternalCalibration}, 3, {87}},
        {ProbeModel::Net, 1200, {}, 3, {CS::VoltageMultiplier}, 2, {}},
        {ProbeModel::Net, 0, {}, 0, {CS::VoltageMultiplier}, 2, {}},
    };
    for (const Case& c : cases) {
        OperationsFixture f(c.model, probe(c.volts));
        Recorder r;
        CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, r.context()));
        // Equal to the 1200 tenths that most rows read, so a multiplier that does get written
        // comes out as 34 again.
        in.targetVoltage = "120";
        // Restarts the count handed to the hook, so wait 1 is the first wait of the calibration,
        // not of the start readings.
        r.waits.clear();
        f.lose(c.lost);
        // Each lost answer is waited for until the time-out, so a short one keeps the rows quick.
        f.device->protocol.timeoutMs = 50;
        if (c.lostReadingsFromWait > 0)
            r.onWait = [&](int n) {
                // True at one wait only, but the fault stays set, so every later reading is lost
                // as well.
                if (n == c.lostReadingsFromWait) {
                    sim::Faults faults;
                    faults.lose = {12};
                    f.sim.simulator.setFaults(faults);
                }
            };
        CalibrationReport report = calibrate(*f.device, in, r.context());
        r.onWait = nullptr;
        EXPECT_EQ(report.leftOut, c.leftOut) << int(c.model) << " " << c.volts;
        EXPECT_EQ(report.multiplierWritten,
                  std::count(c.leftOut.begin(), c.leftOut.end(), CS::VoltageMultiplier) == 0);
        if (c.lostReadingsFromWait == 0) {
            EXPECT_EQ(voltageCalibrations(f).size(), c.voltageCalibrations);
            const auto s = f.series();
            for (int op : c.absent) EXPECT_EQ(std::count(s.begin(), s.end(), op), 0) << op;
            // The rest of the series runs to its end.
            ASSERT_GE(s.size(), 3u);
            EXPECT_EQ(std::vector<int>(s.end() - 4, s.end() - 2), (std::vector<int>{200, 36}));
        }
        // Holds for every row: the multiplier was either left out or computed to its old value.
        f.state([&](sim::ProbeState& s) { EXPECT_EQ(s.voltMultiplier, 34); });
    }
}

TEST(Calibration, ASerialNumberThatIsNoNumberIsNotSent) {
    OperationsFixture f(ProbeModel::Net, probe(1200));
    Recorder r;
    CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, r.context()));
    in.setSerialNumber = true;
    // Starts with digits on purpose: reading just the leading 12 would give the probe a wrong
    // number, so the whole text has to be a number.
    in.serialNumber = "12AB";
    f.lose();
    CalibrationReport report = calibrate(*f.device, in, r.context());
    // Only the serial number is left out, and the other steps go ahead.
    EXPECT_EQ(report.leftOut, std::vector<CalibrationSkip>{CalibrationSkip::SerialNumber});
    const auto s = f.series();
    EXPECT_EQ(std::count(s.begin(), s.end(), 14), 0);
    f.state([](sim::ProbeState& st) { EXPECT_EQ(st.serialNumber, 12345); });
}

TEST(Calibration, AProbeWithoutSerialNumberIsGivenZero) {
    sim::ProbeState state = probe(1200);
    state.serialNumber = 0;
    OperationsFixture f(ProbeModel::Net, state);
    Recorder r;
    CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, r.context()));
    // The box is ticked without the user's doing, because the probe reported zero.
    EXPECT_TRUE(in.setSerialNumber);
    EXPECT_EQ(in.serialNumber, "00000000");
    f.lose();
    calibrate(*f.device, in, r.context());
    EXPECT_EQ(fieldsOf(f, opcode::SetSerialNumber, layout::kSerialNumber)[0], 0);
    // The field above would read 0 even if nothing had been sent, so this count proves that the
    // zero was written.
    const auto s = f.series();
    EXPECT_EQ(std::count(s.begin(), s.end(), 14), 1);
}

TEST(Calibration, ACancelInAWaitBeforeAnyWriteStopsTheSeries) {
    OperationsFixture f(ProbeModel::Net, probe(1200));
    std::atomic<bool> cancel{false};
    Recorder r;
    OperationContext context = r.context();
    context.cancel = &cancel;
    r.onWait = [&](int) { cancel = true; };
    const CalibrationStart start = readCalibrationStart(*f.device, context);
    EXPECT_TRUE(start.cancelled);
    // The flag rises during the first wait, and the procedure stops there instead of going on to a
    // second.
    EXPECT_EQ(r.waits.size(), 1u);
}

// The log is cleared: from there on the series runs to its end, waits included.
TEST(Calibration, ACancelInAWaitAfterTheClearingDoesNotStopTheSeries) {
    OperationsFixture f(ProbeModel::Net, probe(1200));
    std::atomic<bool> cancel{false};
    Recorder r;
    OperationContext context = r.context();
    context.cancel = &cancel;
    CalibrationInputs in = calibrationDefaults(readCalibrationStart(*f.device, context));
    f.lose();
    // Set only after the start values are read, so the cancel falls into the first wait of the
    // calibration itself.
    r.onWait = [&](int) { cancel = true; };
    CalibrationReport report = calibrate(*f.device, in, context);
    // The late cancel is not reported either, since the series was completed.
    EXPECT_FALSE(report.cancelled);
    EXPECT_TRUE(report.multiplierWritten);
    const std::vector<int> s = f.series();
    ASSERT_GE(s.size(), 5u);
    // The same five requests that end the full Net series.
    EXPECT_EQ(std::vector<int>(s.end() - 5, s.end()), (std::vector<int>{3, 200, 36, 12, 12}));
}

}  // namespace
