#pragma once

// The alarm watch against the simulators' own journals: three simulated probes on
// real UDP sockets go through a random schedule (seeded) of events, outages, lost
// requests and answers, stalls (requests queued and answered late), clears, clock
// steps (also during a first contact, and just before one), restarts, a probe
// replaced at the same address (with or without an outage, with a log of its own,
// one that ends with the old probe's last records, or an empty one), logs that wrap
// (a small capacity), identical records and long logs, while an AlarmWatch polls them
// as `kerrova-cli watch` does. What it announced is then held against what the probes
// logged. Shared by the model test and bench_alarms.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ProbeSimulator.h"
#include "SimLog.h"
#include "UdpProbeServer.h"
#include "devices/ProbeDevice.h"
#include "document/AlarmWatch.h"
#include "protocol/EventTexts.h"

namespace kerrova::model {

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A record as both sides know it: the probe's serial number and the record's fields.
using RecordKey = std::tuple<int64_t, uint32_t, uint16_t, uint16_t, uint16_t>;

inline RecordKey keyOf(int64_t serial, const sim::SimLogEntry& e) {
    return {serial, e.timeStamp, e.eventCode, e.value, e.temperature};
}

inline RecordKey keyOf(const AlarmEvent& event) {
    return {event.serialNumber, event.record.timeStamp, event.record.eventCode, event.record.value,
            event.record.temperature};
}

// One record a probe added while running, and whether the watch owes it: records
// added while the watch could not yet have made its first contact with that probe are
// neither owed nor old ("grey").
struct Logged {
    RecordKey key;
    int64_t addedMs = 0;
    bool grey = false;
};

struct Told {
    RecordKey key;
    int64_t atMs = 0;
};

// Spans of time in which a probe could not be asked (an outage, lost exchanges) or
// the watch was allowed to take longer (a search for its place).
struct Excused {
    int64_t fromMs = 0;
    int64_t toMs = 0;
};

struct Verdict {
    long expected = 0;
    long announced = 0;
    long lost = 0;
    long doubled = 0;
    long old = 0;
    long late = 0;
    // Announced before a record of the same probe that was logged earlier and is
    // announced later.
    long outOfOrder = 0;
    double maxDelayS = 0;
    std::vector<std::string> notes;  // the first faults found, for the failure message

    bool clean() const {
        return lost == 0 && doubled == 0 && old == 0 && late == 0 && outOfOrder == 0;
    }
    std::string line() const {
        char text[240];
        std::snprintf(text, sizeof text,
                      "alarms: expected=%ld announced=%ld lost=%ld doubled=%ld old=%ld "
                      "out_of_order=%ld late=%ld max_delay_s=%.1f",
                      expected, announced, lost, doubled, old, outOfOrder, late, maxDelayS);
        return text;
    }
};

inline std::string describe(const RecordKey& k) {
    return "serial " + std::to_string(std::get<0>(k)) + " time " + std::to_string(std::get<1>(k)) +
           " code " + std::to_string(std::get<2>(k)) + " value " + std::to_string(std::get<3>(k));
}

// Holds what one probe logged against what the watch told of it, in order. boundMs < 0
// leaves lateness out.
inline void judge(const std::vector<Logged>& logged, const std::vector<Told>& told,
                  const std::vector<Excused>& excused, int64_t boundMs, Verdict& verdict) {
    auto note = [&](const std::string& text) {
        if (verdict.notes.size() < 12) verdict.notes.push_back(text);
    };
    std::map<RecordKey, std::vector<size_t>> waiting;  // unmatched journal entries by key
    std::map<RecordKey, long> loggedCount;
    for (size_t i = 0; i < logged.size(); ++i) {
        waiting[logged[i].key].push_back(i);
        ++loggedCount[logged[i].key];
        if (!logged[i].grey) ++verdict.expected;
    }
    std::vector<bool> matched(logged.size(), false);
    std::map<RecordKey, long> toldCount;
    // The journal entry each announcement took (-1: none), for the order.
    std::vector<long> takenAt;
    for (const Told& t : told) {
        takenAt.push_back(-1);
        ++verdict.announced;
        ++toldCount[t.key];
        auto it = waiting.find(t.key);
        if (it == waiting.end() || it->second.empty()) {
            if (loggedCount.count(t.key) != 0) {
                ++verdict.doubled;
                note("doubled: " + describe(t.key));
            } else {
                ++verdict.old;
                note("old: " + describe(t.key));
            }
            continue;
        }
        const size_t i = it->second.front();
        it->second.erase(it->second.begin());
        matched[i] = true;
        takenAt.back() = static_cast<long>(i);
        if (logged[i].grey || boundMs < 0) continue;
        int64_t start = logged[i].addedMs;
        for (const Excused& e : excused)
            if (e.fromMs <= t.atMs && e.toMs >= logged[i].addedMs) start = std::max(start, e.toMs);
        const int64_t delay = std::max<int64_t>(0, t.atMs - start);
        verdict.maxDelayS = std::max(verdict.maxDelayS, delay / 1000.0);
        if (delay > boundMs) {
            ++verdict.late;
            note("late by " + std::to_string(delay) + " ms: " + describe(t.key));
        }
    }
    for (size_t i = 0; i < logged.size(); ++i)
        if (!matched[i] && !logged[i].grey) {
            ++verdict.lost;
            note("lost: " + describe(logged[i].key));
        }
    // Log order: per serial number, an announcement is out of order when a record
    // logged before it is announced after it.
    std::map<int64_t, long> earliestLater;
    for (size_t k = told.size(); k-- > 0;) {
        if (takenAt[k] < 0) continue;
        const int64_t serial = std::get<0>(told[k].key);
        auto later = earliestLater.find(serial);
        if (later != earliestLater.end() && later->second < takenAt[k]) {
            ++verdict.outOfOrder;
            note("out of order: " + describe(told[k].key) + " announced before " +
                 describe(logged[static_cast<size_t>(later->second)].key));
        }
        if (later == earliestLater.end() || takenAt[k] < later->second)
            earliestLater[serial] = takenAt[k];
    }
}

// A simulated probe with its journal, on a loopback port of its own.
struct JournaledProbe {
    JournaledProbe(int64_t serial, size_t records, uint32_t seed,
                   sim::SimModel model = sim::SimModel::Net)
        : simulator(options(serial, records, seed, model, this)), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        device = createNetworkDevice(
            model == sim::SimModel::Net ? ProbeModel::Net : ProbeModel::Original, 0x7F000001,
            server.port());
    }

    static sim::SimOptions options(int64_t serial, size_t records, uint32_t seed,
                                   sim::SimModel model, JournaledProbe* self) {
        sim::SimOptions o;
        o.initial.model = model;
        o.initial.serialNumber = serial;
        o.initial.location = "Probe " + std::to_string(serial);
        o.initial.eventSeed = seed;
        o.initial.steadyReadings = true;
        // The old log ends two seconds ago: nothing in it shares a second with the
        // first contact.
        o.initial.clockOffset = -2;
        sim::generateLog(o.initial, records);
        o.initial.clockOffset = 0;
        o.initial.onRecordAdded = [self](const sim::ProbeState& state,
                                         const sim::SimLogEntry& entry) {
            std::lock_guard lock(self->mutex);
            self->logged.push_back({keyOf(state.serialNumber, entry), nowMs(), self->grey});
        };
        return o;
    }

    void log(uint16_t code, uint16_t value, int copies = 1) {
        simulator.withState([&](sim::ProbeState& s) {
            const sim::SimLogEntry entry{sim::probeNow(s), code, value, 75};
            for (int i = 0; i < copies; ++i) sim::addRecord(s, entry);
        });
    }

    std::vector<Logged> journal() {
        std::lock_guard lock(mutex);
        return logged;
    }

    std::mutex mutex;
    std::vector<Logged> logged;
    bool grey = false;  // under mutex
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::unique_ptr<ProbeDevice> device;
};

struct ModelOptions {
    uint32_t seed = 1;
    double seconds = 60;
    int pollMs = 2000;
    std::FILE* trace = nullptr;  // the schedule as it goes, when given
};

// Runs the schedule and judges it. The bound of lateness: two polls and the longest a
// poll may read, counted from when the record was logged, or from the end of an
// outage, of lost exchanges or of a search for the place that came after it.
inline Verdict runAlarmModel(const ModelOptions& options) {
    std::mt19937 random(options.seed);
    auto chance = [&](double p) {
        return std::uniform_real_distribution<double>(0, 1)(random) < p;
    };
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto logLength = [&] {
        // 0 to 10,000 records, the short ones as likely as the long ones.
        const int kind = between(0, 3);
        if (kind == 0) return between(0, 3);
        if (kind == 1) return between(4, 100);
        if (kind == 2) return between(100, 2000);
        return between(2000, 10000);
    };
    auto trace = [&](const char* format, auto... args) {
        if (options.trace == nullptr) return;
        std::fprintf(options.trace, "%8.1f ", nowMs() / 1000.0);
        std::fprintf(options.trace, format, args...);
        std::fputc('\n', options.trace);
        std::fflush(options.trace);
    };

    constexpr int kProbes = 3;
    std::vector<std::unique_ptr<JournaledProbe>> probes;
    int64_t nextSerial = 1001;
    for (int i = 0; i < kProbes; ++i) {
        const int records = logLength();
        trace("probe %d: serial %lld, %d records", i, static_cast<long long>(nextSerial), records);
        probes.push_back(std::make_unique<JournaledProbe>(
            nextSerial++, static_cast<size_t>(records), options.seed * 31 + i));
        if (chance(0.5)) {
            // A small log that wraps: every record added drops the oldest one.
            const int capacity = between(30, 300);
            probes.back()->simulator.setLogCapacity(static_cast<size_t>(capacity));
            trace("probe %d: holds %d records", i, capacity);
        }
    }
    std::vector<ProbeDevice*> devices;
    for (auto& p : probes) devices.push_back(p->device.get());

    // Each probe's schedule.
    enum class Fault { None, Outage, Loss, Stall };
    struct Plan {
        Fault fault = Fault::None;
        int64_t faultEndsMs = 0;
        int64_t faultFromMs = 0;
        int64_t quietUntilMs = 0;    // no events, no faults: a clear or replacement comes
        int pending = 0;             // 1 clear, 2 replace
        // Grey until the watch has had its first contact; the watcher clears it.
        std::atomic<bool> waitingContact{true};
        int64_t serial = 0;
        int64_t settleFromMs = -1;
        // A stall's own: what the probe logs as it resumes has been logged.
        bool resumed = false;
        int64_t lastEventMs = 0;
        // The clock has been stepped during the first contact going on.
        bool steppedInContact = false;
    };
    std::vector<Plan> plans(kProbes);
    for (int i = 0; i < kProbes; ++i) plans[i].serial = 1001 + i;
    std::vector<std::vector<Excused>> excused(kProbes);
    std::vector<std::vector<Told>> told(kProbes);
    for (auto& p : probes) p->grey = true;

    AlarmWatch watch;
    std::atomic<bool> stop{false};
    std::mutex toldMutex;
    std::atomic<long> polls{0};
    std::thread poller([&] {
        while (!stop) {
            const int64_t started = nowMs();
            std::vector<AlarmEvent> events = watch.poll(devices);
            const int64_t at = nowMs();
            std::vector<ProbeLook> looks = watch.looks(devices);
            {
                std::lock_guard lock(toldMutex);
                for (const AlarmEvent& e : events) {
                    if (e.kind != AlarmEvent::Kind::Logged) continue;
                    for (int i = 0; i < kProbes; ++i)
                        if (e.device == devices[i]) told[i].push_back({keyOf(e), at});
                }
                for (int i = 0; i < kProbes; ++i) {
                    Plan& plan = plans[i];
                    // A search is allowed its read of the log; a first contact is not.
                    const bool searching = looks[i].settling && watch.positioned(devices[i]);
                    if (searching && plan.settleFromMs < 0) plan.settleFromMs = started;
                    if (!searching && plan.settleFromMs >= 0) {
                        excused[i].push_back({plan.settleFromMs, at});
                        plan.settleFromMs = -1;
                    }
                    const std::string named = "(" + std::to_string(plan.serial) + ")";
                    const bool positioned = watch.positioned(devices[i]);
                    const bool contacting = looks[i].settling && !positioned;
                    const bool contacted =
                        positioned && looks[i].name.size() >= named.size() &&
                        looks[i].name.compare(looks[i].name.size() - named.size(), named.size(),
                                              named) == 0;
                    if (plan.waitingContact && (contacting || contacted)) {
                        // The first contact has read the probe's clock: what is logged
                        // from now on is owed.
                        plan.waitingContact = false;
                        std::lock_guard probeLock(probes[i]->mutex);
                        probes[i]->grey = false;
                    }
                }
            }
            ++polls;
            const int64_t took = nowMs() - started;
            for (int64_t slept = 0; slept < options.pollMs - took && !stop; slept += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    auto endFault = [&](int i, int64_t now) {
        Plan& plan = plans[i];
        if (plan.fault == Fault::None) return;
        // A stall ends by itself: the requests queued are answered after it.
        if (plan.fault == Fault::Stall) now = std::max(now, plan.faultEndsMs);
        probes[i]->simulator.setSilent(false);
        std::string error;
        probes[i]->simulator.control("lose 0", error);
        std::lock_guard lock(toldMutex);
        excused[i].push_back({plan.faultFromMs, now});
        plan.fault = Fault::None;
        trace("probe %d: fault over", i);
    };

    const uint16_t kCodes[] = {17, 16, 18, 33, 32, 34, 49, 48, 20, 24, 36, 97, 96, 98, 255};
    uint16_t value = 100;
    const int64_t start = nowMs();
    const int64_t end = start + static_cast<int64_t>(options.seconds * 1000);
    while (nowMs() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int64_t now = nowMs();
        for (int i = 0; i < kProbes; ++i) {
            Plan& plan = plans[i];
            JournaledProbe& probe = *probes[i];
            if (plan.fault != Fault::None && now >= plan.faultEndsMs) endFault(i, now);
            if (plan.pending != 0 && now >= plan.quietUntilMs) {
                // Everything logged before has been read; now cleared or replaced, out
                // of reach meanwhile or (a replacement) with no outage at all.
                const bool outage = plan.pending == 1 || chance(0.5);
                const int outageMs = outage ? between(1000, 4000) : 0;
                if (outage) {
                    plan.fault = Fault::Outage;
                    plan.faultFromMs = now;
                    plan.faultEndsMs = now + outageMs;
                    probe.simulator.setSilent(true);
                }
                if (plan.pending == 1) {
                    trace("probe %d: out of reach %d ms, cleared", i, outageMs);
                    std::string error;
                    probe.simulator.control("clear", error);
                } else {
                    // Its own log, one that ends with the old probe's last records, or
                    // none at all.
                    const int records = chance(0.25) ? 0 : logLength();
                    const int tail = chance(0.35) ? between(1, 12) : 0;
                    const bool setBack = tail > 0 && chance(0.5);
                    trace("probe %d: out of reach %d ms, replaced by serial %lld with %d records, "
                          "%d of them the old one's last%s",
                          i, outageMs, static_cast<long long>(nextSerial), records + tail, tail,
                          setBack ? ", its clock a few seconds back" : "");
                    {
                        std::lock_guard toldLock(toldMutex);
                        plan.waitingContact = true;
                        plan.steppedInContact = false;
                        plan.serial = nextSerial;
                        std::lock_guard probeLock(probe.mutex);
                        probe.grey = true;
                    }
                    probe.simulator.replace(nextSerial++, static_cast<size_t>(records),
                                            static_cast<size_t>(tail));
                    if (setBack) {
                        // The records it carried over are stamped after its clock.
                        std::string error;
                        probe.simulator.control("clock -" + std::to_string(between(2, 8)), error);
                    }
                }
                plan.pending = 0;
                continue;
            }
            if (plan.fault == Fault::Stall && !plan.resumed && now >= plan.faultEndsMs - 300) {
                // What the probe logs as it resumes goes into the log before the
                // requests that waited are carried out.
                plan.resumed = true;
                if (now - plan.lastEventMs > 8000 && chance(0.3)) {
                    std::string error;
                    probe.simulator.control("clear", error);
                    probe.log(kCodes[between(0, std::size(kCodes) - 1)], value++);
                    trace("probe %d: cleared as it resumes, one event after", i);
                } else {
                    for (int k = 0; k < 3; ++k)
                        probe.log(kCodes[between(0, std::size(kCodes) - 1)], value++);
                    trace("probe %d: three events as it resumes", i);
                }
                plan.lastEventMs = now;
            }
            if (now < plan.quietUntilMs) continue;

            // Events: now and then, sometimes several identical ones.
            if (chance(0.35)) {
                const uint16_t code = kCodes[between(0, std::size(kCodes) - 1)];
                const int copies = chance(0.1) ? between(2, 4) : 1;
                probe.log(code, value++, copies);
                plan.lastEventMs = now;
            }
            if (plan.fault == Fault::None) {
                if (chance(0.02)) {
                    const int ms = between(1000, 10000);
                    plan.fault = Fault::Outage;
                    plan.faultFromMs = now;
                    plan.faultEndsMs = now + ms;
                    probe.simulator.setSilent(true);
                    trace("probe %d: out of reach %d ms", i, ms);
                } else if (chance(0.02)) {
                    const int ms = between(2000, 10000);
                    const double rate = between(5, 35) / 100.0;
                    plan.fault = Fault::Loss;
                    plan.faultFromMs = now;
                    plan.faultEndsMs = now + ms;
                    std::string error;
                    probe.simulator.control("lose " + std::to_string(rate), error);
                    trace("probe %d: loses %.2f for %d ms", i, rate, ms);
                } else if (chance(0.02)) {
                    const int ms = between(1500, 6000);
                    plan.fault = Fault::Stall;
                    plan.faultFromMs = now;
                    plan.faultEndsMs = now + ms;
                    plan.resumed = false;
                    probe.server.stall(ms);
                    trace("probe %d: stalls %d ms", i, ms);
                }
            }
            if (!plan.steppedInContact && watch.firstContactGoingOn(devices[i]) &&
                !watch.positioned(devices[i]) && chance(0.3)) {
                // The clock stepped while the first contact reads the log.
                plan.steppedInContact = true;
                const int seconds = between(5, 3600) * (chance(0.5) ? -1 : 1);
                std::string error;
                probe.simulator.control("clock " + std::to_string(seconds), error);
                trace("probe %d: clock %+d s during the first contact", i, seconds);
            }
            if (chance(0.006)) {
                const int seconds = between(60, 7200) * (chance(0.6) ? -1 : 1);
                std::string error;
                probe.simulator.control("clock " + std::to_string(seconds), error);
                trace("probe %d: clock %+d s", i, seconds);
            }
            if (chance(0.005)) {
                const bool keep = chance(0.5);
                probe.simulator.restart(keep);
                trace("probe %d: restart, read position %s", i, keep ? "kept" : "reset");
            }
            if (plan.pending == 0 && !plan.waitingContact && chance(0.004)) {
                // A clear or a replacement while out of reach: first a quiet spell,
                // so that nothing logged before is lost with the old log.
                endFault(i, now);
                plan.pending = chance(0.5) ? 1 : 2;
                plan.quietUntilMs = now + 8000;
                trace("probe %d: quiet before a %s", i,
                      plan.pending == 1 ? "clear" : "replacement");
            }
        }
    }
    // The end: every fault over, then time for the last records to come through.
    for (int i = 0; i < kProbes; ++i) endFault(i, nowMs());
    for (int i = 0; i < kProbes; ++i) plans[i].pending = 0;
    const long pollsAtEnd = polls;
    const int64_t drainUntil = nowMs() + 30000;
    while (nowMs() < drainUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool settled = polls >= pollsAtEnd + 4;
        for (int i = 0; i < kProbes; ++i)
            settled = settled && watch.positioned(devices[i]) && !watch.looks(devices)[i].settling;
        if (settled) break;
    }
    stop = true;
    poller.join();

    Verdict verdict;
    const int64_t bound = 2 * options.pollMs + AlarmWatch::kSettleMsPerPoll + 500;
    for (int i = 0; i < kProbes; ++i) {
        std::vector<Excused> spans = excused[i];
        if (plans[i].settleFromMs >= 0) spans.push_back({plans[i].settleFromMs, nowMs()});
        judge(probes[i]->journal(), told[i], spans, bound, verdict);
    }
    return verdict;
}

}  // namespace kerrova::model
