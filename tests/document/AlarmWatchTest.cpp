#include <gtest/gtest.h>

#include "SimLog.h"
#include "devices/DeviceManager.h"
#include "document/AlarmWatch.h"
#include "document/CKerrovaDoc.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Probe seconds count from the start of 2000: 4822 days of 86400 s make 416620800, and 14:30:05
// adds 52205.
constexpr uint32_t kMarch15 = 416673005;  // 2013-03-15 14:30:05 UTC in probe seconds

// One simulated probe with an old log of ten events, and a device that reaches it.
struct WatchedProbe {
    explicit WatchedProbe(sim::SimModel model = sim::SimModel::Net, sim::Faults faults = {})
        : simulator(options(model, faults)), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        device = createNetworkDevice(
            model == sim::SimModel::Net ? ProbeModel::Net : ProbeModel::Original, kLoopback,
            server.port());
    }

    // Static because the constructor calls it in the initialiser list, before the simulator
    // exists.
    static sim::SimOptions options(sim::SimModel model, sim::Faults faults) {
        sim::SimOptions o;
        o.initial.model = model;
        o.initial.serialNumber = 4711;
        o.initial.firmwareVersion = "3.10";
        o.initial.location = "Panel B";
        // Ten records in time order: this one, then nine that follow at steps of 60 s, the last at
        // kMarch15 + 540 with value 128.
        o.initial.log = {{kMarch15, 80, 0, 75}};
        // Old alarms, already over: none of them may be announced.
        for (uint16_t i = 0; i < 9; ++i)
            o.initial.log.push_back({kMarch15 + 60u * (i + 1),
                                     static_cast<uint16_t>(i % 2 ? 16 : 17),
                                     static_cast<uint16_t>(120 + i), 75});
        o.faults = faults;
        return o;
    }

    // Appends an event to the probe's log, stamped now.
    void log(uint16_t code, uint16_t value) {
        // The stamp is taken from the probe's own state, so it follows the probe's clock and not
        // the test's.
        simulator.withState([&](sim::ProbeState& s) {
            s.log.push_back({sim::probeNow(s), code, value, 75});
        });
    }

    std::vector<AlarmEvent> poll(AlarmWatch& watch) { return watch.poll({device.get()}); }

    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::unique_ptr<ProbeDevice> device;
};

std::vector<std::string> texts(const std::vector<AlarmEvent>& events) {
    std::vector<std::string> result;
    for (const AlarmEvent& e : events) result.push_back(e.text);
    return result;
}

// Leaves out notices about outages and other readers, which may turn up between the records when
// answers are lost.
std::vector<AlarmEvent> logged(const std::vector<AlarmEvent>& events) {
    std::vector<AlarmEvent> result;
    for (const AlarmEvent& e : events)
        if (e.kind == AlarmEvent::Kind::Logged) result.push_back(e);
    return result;
}

class AlarmWatchModels : public ::testing::TestWithParam<sim::SimModel> {};

TEST_P(AlarmWatchModels, ANewAlarmIsReportedOnceAndTheOldLogNever) {
    WatchedProbe probe(GetParam());
    AlarmWatch watch;
    EXPECT_TRUE(probe.poll(watch).empty()) << "first contact only finds the position";
    EXPECT_TRUE(watch.positioned(probe.device.get()));
    EXPECT_TRUE(probe.poll(watch).empty());

    probe.log(17, 135);
    std::vector<AlarmEvent> events = probe.poll(watch);
    // Stops the test here if the count is wrong, because events[0] is read next.
    ASSERT_EQ(events.size(), 1u);
    const AlarmEvent& e = events[0];
    EXPECT_EQ(e.kind, AlarmEvent::Kind::Logged);
    EXPECT_EQ(e.text, "VOLTAGE HIGH ALARM");
    EXPECT_EQ(e.probeName(), "Panel B (4711)");
    EXPECT_TRUE(e.urgent);
    EXPECT_EQ(e.fields.value, "135");
    EXPECT_EQ(e.fields.unit, "Vac");
    EXPECT_NE(e.line.find("VOLTAGE HIGH ALARM"), std::string::npos) << e.line;
    // The look is a lasting state, while the event is given once: code 17 switches alarmActive on,
    // and it stays on through empty polls until code 16 switches it off.
    EXPECT_TRUE(watch.looks({probe.device.get()})[0].alarmActive);
    EXPECT_TRUE(probe.poll(watch).empty()) << "reported once";

    probe.log(16, 121);
    events = probe.poll(watch);
    EXPECT_EQ(texts(events), std::vector<std::string>{"VOLTAGE NORMAL"});
    EXPECT_FALSE(events[0].urgent);
    EXPECT_FALSE(watch.looks({probe.device.get()})[0].alarmActive);
}

INSTANTIATE_TEST_SUITE_P(BothModels, AlarmWatchModels,
                         ::testing::Values(sim::SimModel::Net, sim::SimModel::Original));

// The original probe logs a power failure as a low-voltage alarm at 0 V just before
// the next power-on: it is announced as the power-off it was, and a real low-voltage
// alarm stays one.
TEST(AlarmWatch, TheOriginalProbesPowerFailureIsAPowerOff) {
    WatchedProbe probe(sim::SimModel::Original);
    AlarmWatch watch;
    probe.poll(watch);
    ASSERT_TRUE(watch.positioned(probe.device.get()));
    probe.log(18, 0);
    probe.log(64, 0);
    probe.log(18, 95);
    EXPECT_EQ(texts(probe.poll(watch)),
              std::vector<std::string>({"POWER OFF", "POWER ON", "VOLTAGE LOW ALARM"}));
}

TEST(AlarmWatch, AClearedLogStartsAnewWithoutAFlood) {
    WatchedProbe probe;
    AlarmWatch watch;
    probe.poll(watch);
    // Log and read position change in one step. The log shrinks from ten records to one, and a
    // position left over from the old log could lie beyond its end.
    probe.simulator.withState([](sim::ProbeState& s) {
        s.log = {{sim::probeNow(s), 80, 0, 75}};
        s.logCursor = 0;
    });
    // Code 80 is itself a record of the new log, so the clearing is announced through it like any
    // other event.
    EXPECT_EQ(texts(probe.poll(watch)), std::vector<std::string>{"LOG HAS BEEN CLEARED"});
    probe.log(66, 0);
    EXPECT_EQ(texts(probe.poll(watch)), std::vector<std::string>{"POWER OFF"});
}

TEST(AlarmWatch, AnotherProbeInThePlaceStartsAnewAndTheOutageIsTold) {
    WatchedProbe probe;
    AlarmWatch watch;
    probe.poll(watch);
    probe.simulator.setSilent(true);
    // One poll without an answer is no outage yet: one lost exchange must not raise
    // and clear an alarm on the desktop.
    EXPECT_TRUE(probe.poll(watch).empty());
    EXPECT_EQ(probe.device->status, ConnectionStatus::ConnectFailed)
        << "the status says it at once";
    EXPECT_FALSE(watch.looks({probe.device.get()})[0].notAnswering);
    // The second silent poll in a row makes it an outage. The device's status had already changed
    // at the first, so the two must not be taken for the same thing.
    std::vector<AlarmEvent> events = probe.poll(watch);
    ASSERT_EQ(texts(events), std::vector<std::string>{"stopped answering"});
    EXPECT_TRUE(events[0].urgent);
    // The probe cannot be asked now, so the name has to come from what was learnt while it still
    // answered.
    EXPECT_EQ(events[0].probeName(), "Panel B (4711)");
    EXPECT_TRUE(watch.looks({probe.device.get()})[0].notAnswering);
    EXPECT_TRUE(probe.poll(watch).empty()) << "said once per outage";

    // A replacement with a log of its own, newer than anything seen.
    probe.simulator.withState([](sim::ProbeState& s) { s.location = "Panel C"; });
    probe.simulator.replace(815, 40);
    probe.simulator.setSilent(false);
    // Only the end of the outage is told. The replacement's own log counts as old, so this poll
    // serves as its first contact.
    events = probe.poll(watch);
    EXPECT_EQ(texts(events), std::vector<std::string>{"answering again"});
    EXPECT_FALSE(events[0].urgent);
    EXPECT_FALSE(watch.looks({probe.device.get()})[0].notAnswering);
    probe.log(34, 580);
    events = probe.poll(watch);
    ASSERT_EQ(texts(events), std::vector<std::string>{"FREQUENCY LOW ALARM"});
    // Location and serial number are both those of the new probe; a name kept from before the
    // outage would still say Panel B.
    EXPECT_EQ(events[0].probeName(), "Panel C (815)");
}

TEST(AlarmWatch, AnotherReaderOfTheLogIsToldOnceAWhileNeverTakenForNewEvents) {
    WatchedProbe probe;
    AlarmWatch watch;
    probe.poll(watch);
    // Another program rewinds the probe's one read position and reads a little.
    UDPCommController link(kLoopback, probe.server.port());
    ProbeProtocol other(&link);
    ASSERT_EQ(other.RewindLog(), 0);
    LogRecord record;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(other.ReadLogRecord(record), 0);

    std::vector<AlarmEvent> events = probe.poll(watch);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AlarmEvent::Kind::OtherReader);
    EXPECT_EQ(events[0].text, AlarmWatch::kOtherReader);
    probe.log(49, 0);
    EXPECT_EQ(texts(probe.poll(watch)), std::vector<std::string>{"TEMPERATURE HIGH ALARM"});

    ASSERT_EQ(other.RewindLog(), 0);
    ASSERT_EQ(other.ReadLogRecord(record), 0);
    EXPECT_TRUE(probe.poll(watch).empty()) << "said once a while";

    // Later, once the quiet time is over, it is said again.
    probe.device->place.otherReaderQuiet = std::chrono::milliseconds(0);
    ASSERT_EQ(other.RewindLog(), 0);
    ASSERT_EQ(other.ReadLogRecord(record), 0);
    EXPECT_EQ(texts(probe.poll(watch)), std::vector<std::string>{AlarmWatch::kOtherReader});
    EXPECT_TRUE(probe.poll(watch).empty()) << "nothing more when nothing more happened";
}

TEST(AlarmWatch, LostAnswersGiveNeitherAMissedNorADoubledEvent) {
    sim::Faults faults;
    // About a third of the answers and a tenth of the requests are lost; the fixed seed is there
    // to make the losses repeat from run to run.
    faults.loseRate = 0.35;
    faults.loseRequests = 0.1;
    faults.seed = 7;
    WatchedProbe probe(sim::SimModel::Net, faults);
    // Many exchanges run into the timeout here, so a short one keeps the test quick.
    probe.device->protocol.timeoutMs = 50;
    AlarmWatch watch;
    for (int i = 0; i < 50 && !watch.positioned(probe.device.get()); ++i) probe.poll(watch);
    ASSERT_TRUE(watch.positioned(probe.device.get()));

    std::vector<std::string> seen;
    std::vector<std::string> expected;
    for (uint16_t i = 0; i < 30; ++i) {
        // Peaks with values that tell them apart, two at a time now and then.
        probe.log(20, 130 + i);
        expected.push_back(std::to_string(130 + i));
        for (const AlarmEvent& e : logged(probe.poll(watch))) seen.push_back(e.fields.value);
    }
    // Losses can delay a record past its own poll, so polling goes on until the count is reached,
    // for at most 50 more rounds.
    for (int i = 0; i < 50 && seen.size() < expected.size(); ++i)
        for (const AlarmEvent& e : logged(probe.poll(watch))) seen.push_back(e.fields.value);
    // The loop above stops as soon as the count is right; three further polls would bring out a
    // record announced twice.
    for (int i = 0; i < 3; ++i)
        for (const AlarmEvent& e : logged(probe.poll(watch))) seen.push_back(e.fields.value);
    EXPECT_EQ(seen, expected);
}

TEST(AlarmWatch, TheFollowedProbeIsFedByItsDocument) {
    WatchedProbe probe;
    DeviceManager manager;
    ProbeDevice* device = manager.addDevice(std::move(probe.device));
    probe.device.reset();
    manager.current = device;
    TempDir folder;
    CKerrovaDoc document(manager, folder.path(), false);
    AlarmWatch watch;
    // As the window's poll does: the place kept, the identity asked, then the reads.
    device->place.keep(device->logStream());
    auto observe = [&] {
        std::string location;
        {
            auto guard = document.lockLines();
            location = document.logHeader.location;
        }
        return watch.collect(*device, location);
    };

    ASSERT_EQ(device->connect(), 0);
    ASSERT_EQ(AlarmWatch::identify(*device, true), 0);
    document.getLogEntries();
    EXPECT_TRUE(observe().empty()) << "first contact";
    probe.log(98, 20);
    document.readNewEntries(false);
    std::vector<AlarmEvent> events = observe();
    ASSERT_EQ(texts(events), std::vector<std::string>{"EXTERNAL TEMPERATURE LOW ALARM"});
    EXPECT_EQ(events[0].probeName(), "Panel B (4711)");
    EXPECT_TRUE(observe().empty());

    // The whole log read again (a reconnection) brings nothing old back, and the
    // summary's own poll goes on from where the document stopped.
    document.getLogEntries();
    EXPECT_TRUE(observe().empty());
    probe.log(64, 0);
    EXPECT_EQ(texts(watch.poll({device})), std::vector<std::string>{"POWER ON"});
}

// Another probe answers at the address after the poll asked the serial number and
// before it read the log: the serial number asked again after the read tells, what
// the read took is dropped, and the other probe's old log stays unannounced.
// The probe followed by a document, as the window's poll has it: the place kept, the
// identity asked, then the whole log read.
struct FollowedByDocument : ::testing::Test {
    void SetUp() override {
        device = manager.addDevice(std::move(probe.device));
        manager.current = device;
        device->place.keep(device->logStream());
        ASSERT_EQ(device->connect(), 0);
        ASSERT_EQ(AlarmWatch::identify(*device, true), 0);
        document.getLogEntries();
    }
    WatchedProbe probe;
    DeviceManager manager;
    ProbeDevice* device = nullptr;
    TempDir folder;
    CKerrovaDoc document{manager, folder.path(), false};
    AlarmWatch watch;
};

TEST_F(FollowedByDocument, AProbeReplacedBetweenItsIdentityAndItsReadIsAFirstContact) {
    EXPECT_TRUE(logged(watch.collect(*device, "")).empty());

    ASSERT_EQ(AlarmWatch::identify(*device, false), 0);
    probe.simulator.replace(815, 40);
    // As the window's poll does: what was read is confirmed by the serial number
    // before it is announced.
    document.readNewEntries(false);
    ASSERT_TRUE(device->place.unconfirmed());
    EXPECT_EQ(AlarmWatch::identify(*device, false), 1) << "the device takes its serial number";
    EXPECT_EQ(device->serialNumber, 815);
    document.getLogEntries();
    EXPECT_TRUE(logged(watch.collect(*device, "")).empty()) << "nothing of its old log";

    probe.log(17, 150);
    document.readNewEntries(false);
    const std::vector<AlarmEvent> events = logged(watch.collect(*device, ""));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].serialNumber, 815);
}

// The same with an older log: it goes back under the read, and the read from the
// start that finds the place again asks the serial number first.
TEST_F(FollowedByDocument, AProbeWithAnOlderLogReplacedBeforeTheReadIsAFirstContact) {
    ASSERT_EQ(AlarmWatch::identify(*device, false), 0);
    probe.simulator.replace(815, 40);
    probe.simulator.withState([](sim::ProbeState& s) {
        for (sim::SimLogEntry& e : s.log) e.timeStamp = kMarch15 - 86400 + (e.timeStamp % 3600);
    });
    document.readNewEntries(false);
    ASSERT_TRUE(device->place.needsRewind()) << "the log went back";
    document.getLogEntries();
    EXPECT_TRUE(logged(watch.collect(*device, "")).empty()) << "nothing of its old log";
    EXPECT_EQ(AlarmWatch::identify(*device, false), 1) << "the device takes its serial number";
    probe.log(17, 151);
    document.readNewEntries(false);
    const std::vector<AlarmEvent> events = logged(watch.collect(*device, ""));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].serialNumber, 815);
}

TEST(AlarmWatch, AlarmCodesAreTheHighAndLowAlarms) {
    // The alarms come in pairs of high and low: 17 and 18 for voltage, 33 and 34 for frequency, 49
    // and 50 for temperature, 97 and 98 for external temperature.
    for (unsigned code : {17u, 18u, 33u, 34u, 49u, 50u, 97u, 98u}) EXPECT_TRUE(isAlarmEvent(code));
    // Neighbouring codes must not count: 16 is the return to normal voltage, 20 a peak, 64 and 66
    // power on and off, and 80 a cleared log.
    for (unsigned code : {16u, 20u, 24u, 32u, 48u, 64u, 66u, 80u, 96u, 100u, 108u, 255u})
        EXPECT_FALSE(isAlarmEvent(code)) << code;
}

}  // namespace
