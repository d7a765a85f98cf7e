#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "SimLog.h"
#include "base/ExchangePool.h"
#include "devices/DeviceManager.h"
#include "document/AlarmWatch.h"
#include "document/CKerrovaDoc.h"
#include "protocol/Opcodes.h"
#include "support/SimulatorFixture.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

constexpr uint32_t kMarch15 = 416673005;  // 2013-03-15 14:30:05 UTC in probe seconds

template <typename F>
bool eventually(F&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fleet of simulated probes, each with its own serial number and a short log, in
// the process's registry; `silentCount` of them, spread over the list, answer nothing.
struct Fleet {
    struct Probe {
        explicit Probe(sim::SimOptions options) : simulator(std::move(options)), server(simulator) {
            if (!server.start(0)) throw std::runtime_error("simulator did not start");
        }
        sim::ProbeSimulator simulator;
        sim::UdpProbeServer server;
        ProbeDevice* device = nullptr;
        bool silent = false;
    };

    Fleet(int count, int silentCount, sim::Faults faults = {})
        : manager(DeviceManager::instance()), document(manager, folder.path()) {
        for (int i = 0; i < count; ++i) {
            sim::SimOptions o;
            o.initial.serialNumber = 1000 + i;
            o.initial.firmwareVersion = "3.10";
            o.initial.location = "Room " + std::to_string(i);
            o.initial.log = {{kMarch15, 80, 0, 75}, {kMarch15 + 60, 17, 130, 75}};
            // Spread over the list, so the silent ones are not all at its start.
            const int step = silentCount > 0 ? std::max(1, count / silentCount) : 1;
            const bool silent = silentSoFar() < silentCount && i % step == 0;
            o.faults = faults;
            o.faults.silent = silent;
            probes.push_back(std::make_unique<Probe>(o));
            probes.back()->silent = silent;
            probes.back()->device = manager.addDevice(
                createNetworkDevice(ProbeModel::Net, kLoopback, probes.back()->server.port()));
        }
    }

    ~Fleet() {
        manager.current = nullptr;
        while (manager.count() > 0) manager.removeDeviceAt(0);
        manager.listChanged = false;
    }

    int silentSoFar() const {
        int n = 0;
        for (const auto& p : probes) n += p->silent ? 1 : 0;
        return n;
    }

    std::vector<ProbeDevice*> devices() const {
        std::vector<ProbeDevice*> all;
        for (const auto& p : probes) all.push_back(p->device);
        return all;
    }

    std::string line(size_t i) const { return std::string(document.lines[i]); }

    void logEverywhere(uint16_t code, uint16_t value) {
        for (auto& p : probes)
            p->simulator.withState([&](sim::ProbeState& s) {
                s.log.push_back({sim::probeNow(s), code, value, 75});
            });
    }

    TempDir folder;
    DeviceManager& manager;
    CKerrovaDoc document;
    std::vector<std::unique_ptr<Probe>> probes;
};

bool isReading(const std::string& line) {
    return line.find("Vac") != std::string::npos;
}

}  // namespace

// One summary tick and two alarm-watch polls over fleets with silent probes: every
// answering probe is read, every silent one says so, and the events of each probe
// carry its own serial number, once.
TEST(PollEngine, FleetsWithSilentProbesAreReadInOneTick) {
    struct Case {
        int probes;
        int silent;
    };
    for (const Case c : {Case{1, 0}, Case{1, 1}, Case{50, 10}, Case{50, 0}, Case{30, 30}}) {
        SCOPED_TRACE(std::to_string(c.probes) + " probes, " + std::to_string(c.silent) + " silent");
        Fleet fleet(c.probes, c.silent);
        ASSERT_EQ(fleet.silentSoFar(), c.silent);

        fleet.document.buildSummary();
        ASSERT_EQ(fleet.document.lines.size(), static_cast<size_t>(c.probes));
        for (size_t i = 0; i < fleet.probes.size(); ++i) {
            const std::string line = fleet.line(i);
            const auto& probe = *fleet.probes[i];
            EXPECT_EQ(line.rfind(probe.device->describe() + ": ", 0), 0u) << line;
            if (probe.silent)
                EXPECT_EQ(line, probe.device->describe() + ": Connect failed.");
            else
                EXPECT_TRUE(isReading(line)) << line;
        }

        AlarmWatch watch;
        const std::vector<ProbeDevice*> all = fleet.devices();
        EXPECT_TRUE(watch.poll(all, false).empty()) << "a first contact announces nothing";
        fleet.logEverywhere(33, 110);  // a frequency alarm on every probe
        const std::vector<AlarmEvent> events = watch.poll(all);
        std::vector<int> seen(fleet.probes.size(), 0);
        for (const AlarmEvent& e : events) {
            ASSERT_EQ(e.kind, AlarmEvent::Kind::Logged) << e.text;
            size_t i = 0;
            while (i < fleet.probes.size() && fleet.probes[i]->device != e.device) ++i;
            ASSERT_LT(i, fleet.probes.size());
            EXPECT_EQ(e.serialNumber, 1000 + static_cast<int>(i));
            ++seen[i];
        }
        for (size_t i = 0; i < fleet.probes.size(); ++i)
            EXPECT_EQ(seen[i], fleet.probes[i]->silent ? 0 : 1) << "probe " << i;
        EXPECT_LE(ExchangePool::shared().threadCount(), ExchangePool::kMaxThreads);
    }
}

// A cancel (the abort flags raised while the tick runs) ends the tick early and
// leaves nothing half done: a probe cut before it answered is not taken for a
// silent one, and the next tick reads every answering probe.
TEST(PollEngine, CancelMidTick) {
    Fleet fleet(50, 10);
    std::atomic<bool> ended{false};
    std::thread tick([&] {
        fleet.document.buildSummary();
        ended = true;
    });
    // Cut once the silent probes' time-outs are under way.
    ASSERT_TRUE(eventually([&] {
        for (const auto& p : fleet.probes)
            if (p->silent && p->simulator.requestCount() > 0) return true;
        return false;
    }));
    for (ProbeDevice* device : fleet.devices()) device->protocol.abortRequested = true;
    tick.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(fleet.document.lines.size(), 50u);
    for (size_t i = 0; i < fleet.probes.size(); ++i) {
        const std::string line = fleet.line(i);
        if (fleet.probes[i]->silent) {
            EXPECT_FALSE(isReading(line)) << line;
            EXPECT_NE(fleet.probes[i]->device->status, ConnectionStatus::Connected);
        }
    }

    for (ProbeDevice* device : fleet.devices()) device->protocol.abortRequested = false;
    fleet.document.buildSummary();
    for (size_t i = 0; i < fleet.probes.size(); ++i)
        EXPECT_EQ(isReading(fleet.line(i)), !fleet.probes[i]->silent) << fleet.line(i);
}

// A probe that answers the start of a reading and then nothing: only its line says
// so; the others of the same tick are read as usual, and it is read again once it
// answers again.
TEST(PollEngine, AProbeThatStopsAnsweringMidTick) {
    Fleet fleet(20, 0);
    Fleet::Probe& quitter = *fleet.probes[7];
    fleet.document.buildSummary();
    ASSERT_TRUE(isReading(fleet.line(7)));

    sim::Faults faults;
    faults.lose = {opcode::GetTime};  // after GetReadings, nothing more comes back
    quitter.simulator.setFaults(faults);
    fleet.document.buildSummary();
    for (size_t i = 0; i < fleet.probes.size(); ++i) {
        if (i == 7)
            EXPECT_EQ(fleet.line(i), quitter.device->describe() + ": Connect failed.");
        else
            EXPECT_TRUE(isReading(fleet.line(i))) << fleet.line(i);
    }

    quitter.simulator.setFaults({});
    fleet.document.buildSummary();
    EXPECT_TRUE(isReading(fleet.line(7))) << fleet.line(7);
}

// The alarm watch's side: a probe falls silent in the middle of a poll's read of its
// log; the others' events come through in that poll, and its own once it answers
// again, each once.
TEST(PollEngine, AlarmWatchProbeFallsSilentMidPoll) {
    Fleet fleet(10, 0);
    AlarmWatch watch;
    const std::vector<ProbeDevice*> all = fleet.devices();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(watch.poll(all).empty());
    for (ProbeDevice* device : all) ASSERT_TRUE(watch.positioned(device));

    Fleet::Probe& quitter = *fleet.probes[3];
    // A batch of new records, so the read takes several exchanges; the probe falls
    // silent after the first few of them. Its answers are slow, so that the read is
    // still going on when the cutter gets a core, however busy the machine.
    for (uint16_t k = 0; k < 20; ++k) fleet.logEverywhere(33, static_cast<uint16_t>(100 + k));
    sim::Faults slow;
    slow.delayMs = 50;
    quitter.simulator.setFaults(slow);
    const long before = quitter.simulator.requestCount();
    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        while (!stop && quitter.simulator.requestCount() < before + 5)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        quitter.simulator.setSilent(true);
    });
    std::vector<std::vector<double>> values(all.size());
    auto collect = [&](const std::vector<AlarmEvent>& events) {
        for (const AlarmEvent& e : events) {
            if (e.kind != AlarmEvent::Kind::Logged) continue;
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i] == e.device) values[i].push_back(e.fields.valueNumber.value_or(-1));
        }
    };
    collect(watch.poll(all));
    stop = true;
    cutter.join();
    for (size_t i = 0; i < all.size(); ++i) {
        if (i == 3) continue;
        EXPECT_EQ(values[i].size(), 20u) << "probe " << i;
    }
    EXPECT_LT(values[3].size(), 20u);

    quitter.simulator.setSilent(false);
    quitter.simulator.setFaults({});
    for (int i = 0; i < 20 && values[3].size() < 20; ++i) collect(watch.poll(all));
    ASSERT_EQ(values[3].size(), 20u);
    // In log order, each once: the same values as a probe that never fell silent.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(values[i], values[0]) << "probe " << i;
    for (size_t k = 1; k < values[0].size(); ++k) EXPECT_LT(values[0][k - 1], values[0][k]);
}
