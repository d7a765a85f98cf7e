// The chart's samples and the log's fields behind the exports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"
#include "document/CsvWriter.h"
#include "document/LogExport.h"
#include "document/ReadingHistory.h"
#include "document/SampleRing.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// 2013-03-15 14:30:05 UTC in probe seconds (since 2000-01-01).
constexpr uint32_t kMarch15 = 416673005;

// Values are in the probe's raw units: voltage and frequency in tenths, so 1204 means 120.4 V and
// 600 means 60.0 Hz, and temperature in whole degrees Fahrenheit. The external field keeps its
// default, which the tests below rely on as "no sensor".
ReadingSample sampleAt(int64_t timeMs, int16_t voltage) {
    ReadingSample s;
    s.timeMs = timeMs;
    s.voltage = voltage;
    s.frequency = 600;
    s.internal = 75;
    return s;
}

// A simulated probe selected in the process-wide registry (whose unit the texts
// follow) and shown by a document; the registry is left empty behind.
struct DocOnSimulator {
    // The initialisers follow the order in which the members are declared. Port 0 lets the system
    // choose a free port, so server.port() is read after start() has succeeded.
    explicit DocOnSimulator(sim::ProbeState state, ProbeModel model = ProbeModel::Net)
        : simulator(options(std::move(state))),
          server(simulator),
          manager(DeviceManager::instance()),
          document(manager, folder.path()) {
        // A throw here skips the destructor, which does no harm to the registry because no device
        // has been added yet.
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        device = manager.addDevice(createNetworkDevice(model, kLoopback, server.port()));
        manager.current = device;
    }
    // The body runs before the members are destroyed, so the devices leave the registry while the
    // document and the server still exist.
    ~DocOnSimulator() {
        // Cleared first, so that current does not point at a device the loop below has removed.
        manager.current = nullptr;
        while (manager.count() > 0) manager.removeDeviceAt(0);
        // The registry outlives the fixture: without this reset a Celsius case would change the
        // unit in later tests.
        manager.celsius = false;
        manager.listChanged = false;
    }
    static sim::SimOptions options(sim::ProbeState state) {
        sim::SimOptions o;
        o.initial = std::move(state);
        return o;
    }

    // The order of these members matters. The document needs the folder's path and the server
    // needs the simulator, and destruction runs in reverse, so the document goes first and the
    // folder last.
    TempDir folder;
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    DeviceManager& manager;
    CKerrovaDoc document;
    ProbeDevice* device = nullptr;
};

// Every tail an event line can have, an unknown code, and the oldest record not the
// clearing (so the log shows the overflow line).
sim::ProbeState stateWithEveryTail(sim::SimModel model) {
    sim::ProbeState s;
    s.model = model;
    s.serialNumber = 4711;
    s.firmwareVersion = "3.10";
    s.location = "Panel B";
    s.voltageHigh = 132, s.voltageLow = 108, s.voltageAlarm = 1;
    // Tenths of a hertz: 595 has to come out of the JSON as 59.5, while the voltage limit 132
    // stays a whole number.
    s.frequencyHigh = 605, s.frequencyLow = 595, s.frequencyAlarm = 1;
    s.temperatureHigh = 100, s.temperatureLow = 40, s.temperatureAlarm = 0;
    s.steadyReadings = true;
    // Each record is time, event code, value, temperature, oldest first and one minute apart. The
    // codes choose which tails a line gets, so a changed code can silently drop a case from the
    // round trip.
    s.log = {{kMarch15, 64, 0, 70},         {kMarch15 + 60, 17, 133, 76},
             {kMarch15 + 120, 40, 579, 74}, {kMarch15 + 180, 49, 0, 101},
             {kMarch15 + 240, 66, 0, 74},   {kMarch15 + 300, 42, 0, 74}};
    // The Original model therefore has six records and the Net model seven.
    if (model == sim::SimModel::Net) s.log.push_back({kMarch15 + 360, 104, 30, 74});
    return s;
}

// An event line made again from its JSON fields.
std::string lineFromJson(const nlohmann::json& e) {
    std::string line = e["localTime"].get<std::string>() + " event=" + e["text"].get<std::string>();
    // A null value means the event has no measurement, and the line then goes straight on to the
    // temperature, if there is one.
    if (!e["value"].is_null()) {
        const double v = e["value"].get<double>();
        char number[32];
        // Hertz keep one decimal and other units none, and the unit follows without a space: 57.9
        // gives " 57.9Hz" and 133 gives " 133Vac".
        std::snprintf(number, sizeof number, e["unit"] == "Hz" ? " %3.1f" : " %.0f", v);
        line += number + e["unit"].get<std::string>();
    }
    if (!e["temperature"].is_null())
        line += " temperature=" + std::to_string(e["temperature"].get<int>()) +
                e["temperatureUnit"].get<std::string>();
    return line;
}

}  // namespace

TEST(SampleRing, KeepsTheNewestSamplesWithinItsCapacity) {
    SampleRing ring(5);
    // Twelve pushes carry 1200 to 1211. With room for five, the first seven are dropped and index
    // 0 is the oldest one left, 1207.
    for (int i = 0; i < 12; ++i) ring.push(sampleAt(i * 2000, static_cast<int16_t>(1200 + i)));
    ASSERT_EQ(ring.size(), 5u);
    for (size_t i = 0; i < ring.size(); ++i) EXPECT_EQ(ring[i].voltage, 1207 + int(i)) << i;
    const size_t bytes = ring.memoryBytes();
    // Once full, the ring must reuse its slots: a thousand more samples may not change its memory
    // use.
    for (int i = 0; i < 1000; ++i) ring.push(sampleAt(i, 1));
    EXPECT_EQ(ring.memoryBytes(), bytes);
    EXPECT_LE(bytes, 5 * sizeof(ReadingSample) * 2);
}

// A probe followed for a minute holds a minute's samples, not a day's room: the
// window keeps one ring per probe it has followed, for weeks.
TEST(SampleRing, HoldsRoomForTheSamplesItHasNotForAWholeDay) {
    SampleRing ring;
    // Thirty samples two seconds apart make one minute. The limit of 64 leaves room for growth in
    // steps, but not for reserving the default capacity up front.
    for (int i = 0; i < 30; ++i) ring.push(sampleAt(i * 2000, 1200));
    EXPECT_LE(ring.memoryBytes(), 64 * sizeof(ReadingSample));
    SampleRing small(1000);
    // The first 500 of the 1500 samples are overwritten, leaving 500 to 1499. Growth by plain
    // doubling could reach 1024 slots, so the last step has to stop at 1000.
    for (int i = 0; i < 1500; ++i) small.push(sampleAt(i * 2000, static_cast<int16_t>(i)));
    EXPECT_EQ(small.memoryBytes(), 1000 * sizeof(ReadingSample));  // never past the capacity
    EXPECT_EQ(small[0].voltage, 500);
    EXPECT_EQ(small.back().voltage, 1499);
}

// Gaps give no points of their own. The two in a row here collapse into one flag on the next real
// sample, at 8000, so six pushes give four points.
TEST(SampleRing, AGapEndsTheLineAndTheNextPointStartsANewOne) {
    SampleRing ring;
    ring.push(sampleAt(0, 1200));
    ring.push(sampleAt(2000, 1210));
    ring.push(ReadingSample::gap(4000));
    ring.push(ReadingSample::gap(6000));
    ring.push(sampleAt(8000, 1220));
    ring.push(sampleAt(10000, 1230));
    // The arguments are the quantity, whether temperatures are in Celsius, and the number of
    // slots. With 100 slots for six samples nothing is merged.
    auto points = ring.envelope(Quantity::Voltage, false, 100);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_FALSE(points[0].gap);
    EXPECT_FALSE(points[1].gap);
    EXPECT_TRUE(points[2].gap);
    EXPECT_EQ(points[2].timeMs, 8000);
    EXPECT_DOUBLE_EQ(points[2].value, 122.0);
    EXPECT_FALSE(points[3].gap);
    // A probe without an external sensor has no external line at all.
    EXPECT_TRUE(ring.envelope(Quantity::External, false, 100).empty());
}

TEST(SampleRing, EnvelopeKeepsEachSlotsLowestAndHighestInTimeOrder) {
    SampleRing ring;
    const int16_t volts[] = {1200, 1250, 1190, 1205, 1300, 1100, 1201, 1202};
    // The first slot holds 1200, 1250, 1190, 1205. Its highest came before its lowest, so 125.0 is
    // expected ahead of 119.0; the second slot likewise gives 130.0, then 110.0.
    for (int i = 0; i < 8; ++i) ring.push(sampleAt(i * 1000, volts[i]));
    auto points = ring.envelope(Quantity::Voltage, false, 2);  // slots of four samples
    ASSERT_EQ(points.size(), 4u);
    EXPECT_DOUBLE_EQ(points[0].value, 125.0);
    EXPECT_DOUBLE_EQ(points[1].value, 119.0);
    EXPECT_DOUBLE_EQ(points[2].value, 130.0);
    EXPECT_DOUBLE_EQ(points[3].value, 110.0);
    for (size_t i = 1; i < points.size(); ++i) EXPECT_LT(points[i - 1].timeMs, points[i].timeMs);
}

TEST(SampleRing, ValuesInDisplayUnits) {
    ReadingSample s = sampleAt(0, 1204);
    s.external = 212;
    double v = 0;
    ASSERT_TRUE(sampleValue(s, Quantity::Voltage, false, v));
    EXPECT_DOUBLE_EQ(v, 120.4);
    ASSERT_TRUE(sampleValue(s, Quantity::Frequency, false, v));
    EXPECT_DOUBLE_EQ(v, 60.0);
    // 212 F gives (1060 - 156) / 9 = 100.44. The tolerance of 0.1 rejects both the usual
    // conversion and a result cut to whole degrees, since each would give 100.
    ASSERT_TRUE(sampleValue(s, Quantity::External, true, v));
    EXPECT_NEAR(v, 100.4, 0.1);  // the probe's formula, (5F - 156) / 9
    // A gap has no value to convert, so the result is false and v must not be used.
    EXPECT_FALSE(sampleValue(ReadingSample::gap(0), Quantity::Internal, false, v));
}

TEST(ReadingHistory, TakesEachReadingOncePerProbeAndForgetsRemovedProbes) {
    DeviceManager manager;
    ProbeDevice* a = manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, 2300));
    ProbeDevice* b = manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, 2301));
    // The capacity of 3 applies to each probe's ring, not to the history as a whole.
    ReadingHistory history(3);
    LastReading r{a, 1, sampleAt(0, 1200)};
    EXPECT_TRUE(history.add(r));
    EXPECT_FALSE(history.add(r));  // the same tick's reading again
    // A new sequence number makes a reading new. These five bring the accepted readings of a to
    // six, of which its ring keeps the last three.
    for (uint64_t seq = 2; seq < 7; ++seq) history.add({a, seq, sampleAt(int64_t(seq), 1200)});
    history.add({b, 7, sampleAt(7, 1200)});
    ASSERT_NE(history.ring(a), nullptr);
    EXPECT_EQ(history.ring(a)->size(), 3u);
    EXPECT_EQ(history.ring(b)->size(), 1u);
    manager.removeDeviceAt(0);
    // Prune compares the rings with the manager's present list, so it has to run after the
    // removal; b is still listed and keeps its samples.
    history.prune(manager);
    EXPECT_EQ(history.ring(a), nullptr);
    EXPECT_NE(history.ring(b), nullptr);
}

TEST(LastReading, HoldsTheReadingLinesNumbersOrAGap) {
    sim::ProbeState state = stateWithEveryTail(sim::SimModel::Net);
    state.readingVoltage = 2304;
    state.readingFrequency = 600;
    state.readingTemperature = 77;
    // The probe's 65535 stands for an absent sensor and must become kMissing, not a temperature.
    state.readingExternal = 65535;
    DocOnSimulator d(state);
    d.document.updateReading(d.device);
    // A copy, because the second update replaces the document's last reading and its sequence is
    // compared with this one.
    const LastReading first = d.document.lastReading();
    EXPECT_EQ(first.device, d.device);
    EXPECT_TRUE(first.sample.answered());
    EXPECT_EQ(first.sample.voltage, 2304);
    EXPECT_EQ(first.sample.frequency, 600);
    EXPECT_EQ(first.sample.internal, 77);
    EXPECT_EQ(first.sample.external, ReadingSample::kMissing);  // "N/C"

    sim::Faults silent;
    silent.silent = true;
    d.simulator.setFaults(silent);
    // A failed poll still makes a reading with a higher sequence. ReadingHistory tells readings
    // apart by that number, so the silence can enter the chart as a gap.
    d.document.updateReading(d.device);
    EXPECT_GT(d.document.lastReading().sequence, first.sequence);
    EXPECT_FALSE(d.document.lastReading().sample.answered());
}

TEST(LogFields, JsonOfEveryEventGivesBackItsLogLine) {
    struct Case {
        sim::SimModel sim;
        ProbeModel model;
        bool celsius;
    };
    for (const Case& c : {Case{sim::SimModel::Net, ProbeModel::Net, false},
                          Case{sim::SimModel::Net, ProbeModel::Net, true},
                          Case{sim::SimModel::Original, ProbeModel::Original, false}}) {
        DocOnSimulator d(stateWithEveryTail(c.sim), c.model);
        // Set before the log is fetched, because the text lines and the JSON must be made in the
        // same unit to match.
        d.manager.celsius = c.celsius;
        ASSERT_EQ(d.device->connect(), 0);
        d.document.getLogEntries();
        // More than five lines also keeps the unsigned subtraction below from wrapping round.
        ASSERT_GT(d.document.lines.size(), 5u);

        auto log = nlohmann::json::parse(logJson(d.document));
        EXPECT_EQ(log["location"], "Panel B");
        EXPECT_EQ(log["serialNumber"], 4711);
        EXPECT_EQ(log["limits"]["voltage"]["high"], 132);
        EXPECT_EQ(log["limits"]["frequency"]["low"], 59.5);
        EXPECT_EQ(log["limits"]["temperature"]["enabled"], false);
        EXPECT_EQ(log["logBufferFull"], true);
        EXPECT_EQ(log["temperatureUnit"], c.celsius ? "C" : "F");

        // Every line after the header and the overflow line is an event, in order.
        const auto& events = log["events"];
        const size_t firstEvent = 5;
        ASSERT_EQ(events.size(), d.document.lines.size() - firstEvent);
        for (size_t i = 0; i < events.size(); ++i) {
            const std::string line(d.document.lines[firstEvent + i]);
            // For an unknown code just the start of the line is compared; what the text adds after
            // that word is not checked here.
            if (events[i]["text"] == "unknown") {
                EXPECT_EQ(
                    line.rfind(events[i]["localTime"].get<std::string>() + " event=unknown", 0), 0u)
                    << line;
                continue;
            }
            EXPECT_EQ(lineFromJson(events[i]), line);
            // The records run from 14:30:05 to at most 14:36:05 UTC, so the date is fixed here,
            // whereas the local date depends on the time zone.
            EXPECT_EQ(events[i]["utcTime"].get<std::string>().substr(0, 11), "2013-03-15T");
        }
    }
}

TEST(LogFields, ClearingTheLinesClearsTheFields) {
    DocOnSimulator d(stateWithEveryTail(sim::SimModel::Net));
    ASSERT_EQ(d.device->connect(), 0);
    d.document.getLogEntries();
    EXPECT_FALSE(d.document.logEvents.empty());
    d.document.clearLines();
    EXPECT_TRUE(d.document.logEvents.empty());
    // With no events the CSV still has its heading row, ended by CR LF.
    EXPECT_EQ(logCsv(d.document),
              "UTC time,Local time,Event code,Event text,Value,Unit,Temperature,Temperature "
              "unit\r\n");
}

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
    // Pairs of raw text and expected field. A comma, a quote or a line break forces quoting, and
    // quotes inside are doubled; spaces alone do not, and an empty text stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"VOLTAGE HIGH ALARM", "VOLTAGE HIGH ALARM"},
        {"Panel B, east", "\"Panel B, east\""},
        {"the \"old\" panel", "\"the \"\"old\"\" panel\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"", ""},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(CsvWriter::field(text), field) << text;
    CsvWriter csv;
    // The empty last field still gets its separator, hence the comma just before the line end.
    csv.addRow({"a", "b,c", ""});
    EXPECT_EQ(csv.text(), "a,\"b,c\",\r\n");
}
