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
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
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
#include "protocol/Opcodes.h"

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

// A time of nowMs() as the traces print it.
inline std::string seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms / 1000.0);
    return text;
}

inline std::string describe(const RecordKey& k) {
    return "serial " + std::to_string(std::get<0>(k)) + " time " + std::to_string(std::get<1>(k)) +
           " code " + std::to_string(std::get<2>(k)) + " value " + std::to_string(std::get<3>(k));
}

// Holds what one probe logged against what the watch told of it, in order. boundMs < 0
// leaves lateness out; boundOf, when given, gives each record's own bound.
inline void judge(const std::vector<Logged>& logged, const std::vector<Told>& told,
                  const std::vector<Excused>& excused, int64_t boundMs, Verdict& verdict,
                  const std::function<int64_t(const Logged&)>& boundOf = nullptr) {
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
                note("doubled (at " + seconds(t.atMs) + "): " + describe(t.key));
            } else {
                ++verdict.old;
                note("old (at " + seconds(t.atMs) + "): " + describe(t.key));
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
        if (delay > (boundOf ? boundOf(logged[i]) : boundMs)) {
            ++verdict.late;
            note("late by " + std::to_string(delay) + " ms (logged at " +
                 seconds(logged[i].addedMs) + "): " + describe(t.key));
        }
    }
    for (size_t i = 0; i < logged.size(); ++i)
        if (!matched[i] && !logged[i].grey) {
            ++verdict.lost;
            note("lost (logged at " + seconds(logged[i].addedMs) + "): " + describe(logged[i].key));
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
            note("out of order (at " + seconds(told[k].atMs) + "): " + describe(told[k].key) +
                 " announced before " + describe(logged[static_cast<size_t>(later->second)].key));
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

// Three simulated probes and their random schedule (seeded): events, outages, lost
// exchanges, stalls, clears, clock steps, restarts, replacements, wraps. The model of
// the watch and the model of the window both act it out; what they watch through
// differs, what the probes do does not.
class ProbeFleet {
  public:
    enum class Fault { None, Outage, Loss, Stall };
    struct Plan {
        Fault fault = Fault::None;
        int64_t faultEndsMs = 0;
        int64_t faultFromMs = 0;
        int64_t quietUntilMs = 0;  // no events, no faults: a clear or replacement comes
        int64_t quietFromMs = 0;
        int pending = 0;           // 1 clear, 2 replace
        // ReadLogRecord requests counted when the log was first seen handed out to its
        // end (-1: it is not).
        long readsAtEnd = -1;
        // Grey until the watch has had its first contact; the watcher clears it.
        bool waitingContact = true;
        int64_t serial = 0;
        std::vector<int64_t> serials;  // every probe that answered at this address
        int64_t settleFromMs = -1;
        // A stall's own: what the probe logs as it resumes has been logged.
        bool resumed = false;
        int64_t lastEventMs = 0;
        // The clock has been stepped during the first contact going on.
        bool steppedInContact = false;
    };
    using Trace = std::function<void(const std::string&)>;
    static constexpr int kProbes = 3;

    ProbeFleet(uint32_t seed, Trace trace) : random_(seed), trace_(std::move(trace)) {
        for (int i = 0; i < kProbes; ++i) {
            const int records = logLength();
            say("probe " + std::to_string(i) + ": serial " + std::to_string(nextSerial_) + ", " +
                std::to_string(records) + " records");
            probes.push_back(std::make_unique<JournaledProbe>(
                nextSerial_, static_cast<size_t>(records), seed * 31 + static_cast<uint32_t>(i)));
            probes.back()->grey = true;
            plans[i].serial = nextSerial_;
            plans[i].serials.push_back(nextSerial_++);
            if (chance(0.5)) {
                // A small log that wraps: every record added drops the oldest one.
                const int capacity = between(30, 300);
                probes.back()->simulator.setLogCapacity(static_cast<size_t>(capacity));
                say("probe " + std::to_string(i) + ": holds " + std::to_string(capacity) +
                    " records");
            }
        }
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    int between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    // 0 to 10,000 records, the short ones as likely as the long ones.
    int logLength() {
        const int kind = between(0, 3);
        if (kind == 0) return between(0, 3);
        if (kind == 1) return between(4, 100);
        if (kind == 2) return between(100, 2000);
        return between(2000, 10000);
    }
    void say(const std::string& text) {
        if (trace_) trace_(text);
    }

    // Whether the watch's first contact with probe i is going on now (a clock step then
    // is one of the cases); set by the model.
    std::function<bool(int)> firstContactGoingOn = [](int) { return false; };

    // Every fault over from now on (the end of a run).
    void endFaults(int64_t now) {
        for (int i = 0; i < kProbes; ++i) {
            endFault(i, now);
            plans[i].pending = 0;
        }
    }

    // A new probe at address i whose first contact is still to come: what it logs is
    // not owed until the watch has made it. Call with mutex held.
    void awaitContact(int i) {
        plans[i].waitingContact = true;
        plans[i].steppedInContact = false;
        std::lock_guard probeLock(probes[i]->mutex);
        probes[i]->grey = true;
    }
    void contactMade(int i) {
        plans[i].waitingContact = false;
        std::lock_guard probeLock(probes[i]->mutex);
        probes[i]->grey = false;
    }

    // One step of every probe's schedule, about every 250 ms.
    void step(int64_t now) {
        for (int i = 0; i < kProbes; ++i) stepOne(i, now);
    }

    std::vector<std::unique_ptr<JournaledProbe>> probes;
    // Under mutex: the plans' contact state and the spans excused.
    std::mutex mutex;
    std::array<Plan, kProbes> plans;
    std::array<std::vector<Excused>, kProbes> excused;

  private:
    static constexpr int64_t kLongestQuietMs = 60000;
    static constexpr uint16_t kCodes[] = {17, 16, 18, 33, 32, 34, 49, 48,
                                          20, 24, 36, 97, 96, 98, 255};
    uint16_t code() { return kCodes[between(0, static_cast<int>(std::size(kCodes)) - 1)]; }

    // Whether the log has been handed out to its end and the answer of its last record
    // has come: a read asked for more after it.
    bool readToItsEnd(int i) {
        Plan& plan = plans[i];
        sim::ProbeSimulator& simulator = probes[i]->simulator;
        const long reads = simulator.requestCount(opcode::ReadLogRecord);
        const bool atEnd = simulator.withState(
            [](const sim::ProbeState& s) { return s.logCursor >= s.log.size(); });
        if (!atEnd) {
            plan.readsAtEnd = -1;
            return false;
        }
        if (plan.readsAtEnd < 0) plan.readsAtEnd = reads;
        return reads > plan.readsAtEnd;
    }
    // What the log holds that was never handed out, when it is cleared or replaced:
    // nobody can tell it, so it is not owed.
    void greyUnread(int i) {
        JournaledProbe& probe = *probes[i];
        const size_t unread = probe.simulator.withState([](const sim::ProbeState& s) {
            return s.log.size() - std::min(s.logCursor, s.log.size());
        });
        std::lock_guard lock(probe.mutex);
        const size_t n = std::min(unread, probe.logged.size());
        for (size_t k = probe.logged.size() - n; k < probe.logged.size(); ++k)
            probe.logged[k].grey = true;
    }

    void endFault(int i, int64_t now) {
        Plan& plan = plans[i];
        if (plan.fault == Fault::None) return;
        // A stall ends by itself: the requests queued are answered after it.
        if (plan.fault == Fault::Stall) now = std::max(now, plan.faultEndsMs);
        probes[i]->simulator.setSilent(false);
        std::string error;
        probes[i]->simulator.control("lose 0", error);
        std::lock_guard lock(mutex);
        excused[i].push_back({plan.faultFromMs, now});
        plan.fault = Fault::None;
        say("probe " + std::to_string(i) + ": fault over");
    }

    void stepOne(int i, int64_t now) {
        Plan& plan = plans[i];
        JournaledProbe& probe = *probes[i];
        const std::string name = "probe " + std::to_string(i) + ": ";
        if (plan.fault == Fault::Stall && !plan.resumed && now >= plan.faultEndsMs - 300) {
            // What the probe logs as it resumes goes into the log before the requests
            // that waited are carried out.
            plan.resumed = true;
            if (now - plan.lastEventMs > 8000 && chance(0.3)) {
                std::string error;
                probe.simulator.control("clear", error);
                probe.log(code(), value_++);
                say(name + "cleared as it resumes, one event after");
            } else {
                for (int k = 0; k < 3; ++k) probe.log(code(), value_++);
                say(name + "three events as it resumes");
            }
            plan.lastEventMs = now;
        }
        if (plan.fault != Fault::None && now >= plan.faultEndsMs) endFault(i, now);
        if (plan.pending != 0 && now >= plan.quietUntilMs) {
            // Everything logged before is read first, however seldom the probe is
            // asked (the window asks one it does not follow every 10 s, and a whole
            // read of a long log takes a while); a probe left unread that long loses
            // what it was not asked for.
            if (!readToItsEnd(i)) {
                if (now - plan.quietFromMs < kLongestQuietMs) return;
                greyUnread(i);
                say(name + "not read to its end in " + std::to_string(kLongestQuietMs) +
                    " ms: what it was not asked for is not owed");
            }
            // Now cleared or replaced, out of reach meanwhile or (a replacement) with
            // no outage at all.
            const bool outage = plan.pending == 1 || chance(0.5);
            const int outageMs = outage ? between(1000, 4000) : 0;
            if (outage) {
                plan.fault = Fault::Outage;
                plan.faultFromMs = now;
                plan.faultEndsMs = now + outageMs;
                probe.simulator.setSilent(true);
            }
            if (plan.pending == 1) {
                say(name + "out of reach " + std::to_string(outageMs) + " ms, cleared");
                std::string error;
                probe.simulator.control("clear", error);
            } else {
                // Its own log, one that ends with the old probe's last records, or none.
                const int records = chance(0.25) ? 0 : logLength();
                const int tail = chance(0.35) ? between(1, 12) : 0;
                const bool setBack = tail > 0 && chance(0.5);
                say(name + "out of reach " + std::to_string(outageMs) + " ms, replaced by serial " +
                    std::to_string(nextSerial_) + " with " + std::to_string(records + tail) +
                    " records, " + std::to_string(tail) + " of them the old one's last" +
                    (setBack ? ", its clock a few seconds back" : ""));
                {
                    std::lock_guard lock(mutex);
                    awaitContact(i);
                    plan.serial = nextSerial_;
                    plan.serials.push_back(nextSerial_);
                }
                probe.simulator.replace(nextSerial_++, static_cast<size_t>(records),
                                        static_cast<size_t>(tail));
                if (setBack) {
                    // The records it carried over are stamped after its clock.
                    std::string error;
                    probe.simulator.control("clock -" + std::to_string(between(2, 8)), error);
                }
            }
            plan.pending = 0;
            return;
        }
        if (now < plan.quietUntilMs) return;

        // Events: now and then, sometimes several identical ones.
        if (chance(0.35)) {
            const int copies = chance(0.1) ? between(2, 4) : 1;
            probe.log(code(), value_++, copies);
            plan.lastEventMs = now;
        }
        if (plan.fault == Fault::None) {
            if (chance(0.02)) {
                const int ms = between(1000, 10000);
                plan.fault = Fault::Outage;
                plan.faultFromMs = now;
                plan.faultEndsMs = now + ms;
                probe.simulator.setSilent(true);
                say(name + "out of reach " + std::to_string(ms) + " ms");
            } else if (chance(0.02)) {
                const int ms = between(2000, 10000);
                const int percent = between(5, 35);
                plan.fault = Fault::Loss;
                plan.faultFromMs = now;
                plan.faultEndsMs = now + ms;
                std::string error;
                probe.simulator.control("lose " + std::to_string(percent / 100.0), error);
                say(name + "loses " + std::to_string(percent) + " % for " + std::to_string(ms) +
                    " ms");
            } else if (chance(0.02)) {
                const int ms = between(1500, 6000);
                plan.fault = Fault::Stall;
                plan.faultFromMs = now;
                plan.faultEndsMs = now + ms;
                plan.resumed = false;
                probe.server.stall(ms);
                say(name + "stalls " + std::to_string(ms) + " ms");
            }
        }
        if (!plan.steppedInContact && firstContactGoingOn(i) && chance(0.3)) {
            // The clock stepped while the first contact reads the log.
            plan.steppedInContact = true;
            const int seconds = between(5, 3600) * (chance(0.5) ? -1 : 1);
            std::string error;
            probe.simulator.control("clock " + std::to_string(seconds), error);
            say(name + "clock " + std::to_string(seconds) + " s during the first contact");
        }
        // One step of the clock at most while a first contact reads: two steps back
        // during one first read are read as one, and what was logged between them is
        // not announced (as the README tells); it is not owed.
        const bool contactStepped = plan.steppedInContact && firstContactGoingOn(i);
        if (chance(0.006) && !contactStepped) {
            const int seconds = between(60, 7200) * (chance(0.6) ? -1 : 1);
            std::string error;
            probe.simulator.control("clock " + std::to_string(seconds), error);
            say(name + "clock " + std::to_string(seconds) + " s");
            if (firstContactGoingOn(i)) plan.steppedInContact = true;
        }
        if (chance(0.005)) {
            const bool keep = chance(0.5);
            probe.simulator.restart(keep);
            say(name + "restart, read position " + (keep ? "kept" : "reset"));
        }
        bool contacted = false;
        {
            std::lock_guard lock(mutex);
            contacted = !plan.waitingContact;
        }
        if (plan.pending == 0 && contacted && chance(0.004)) {
            // A clear or a replacement: first a quiet spell, so that nothing logged
            // before is lost with the old log.
            endFault(i, now);
            plan.pending = chance(0.5) ? 1 : 2;
            plan.quietFromMs = now;
            plan.quietUntilMs = now + 8000;
            plan.readsAtEnd = -1;
            say(name + "quiet before a " + (plan.pending == 1 ? "clear" : "replacement"));
        }
    }

    std::mt19937 random_;
    Trace trace_;
    int64_t nextSerial_ = 1001;
    uint16_t value_ = 100;
};

inline ProbeFleet::Trace traceTo(std::FILE* file) {
    if (file == nullptr) return nullptr;
    return [file](const std::string& text) {
        std::fprintf(file, "%8.1f %s\n", nowMs() / 1000.0, text.c_str());
        std::fflush(file);
    };
}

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
    ProbeFleet fleet(options.seed, traceTo(options.trace));
    constexpr int kProbes = ProbeFleet::kProbes;
    std::vector<ProbeDevice*> devices;
    for (auto& p : fleet.probes) devices.push_back(p->device.get());
    std::vector<std::vector<Told>> told(kProbes);

    AlarmWatch watch;
    fleet.firstContactGoingOn = [&](int i) {
        return watch.firstContactGoingOn(devices[i]) && !watch.positioned(devices[i]);
    };
    std::atomic<bool> stop{false};
    std::atomic<long> polls{0};
    std::thread poller([&] {
        while (!stop) {
            const int64_t started = nowMs();
            std::vector<AlarmEvent> events = watch.poll(devices);
            const int64_t at = nowMs();
            std::vector<ProbeLook> looks = watch.looks(devices);
            {
                std::lock_guard lock(fleet.mutex);
                for (const AlarmEvent& e : events) {
                    if (e.kind != AlarmEvent::Kind::Logged) continue;
                    for (int i = 0; i < kProbes; ++i)
                        if (e.device == devices[i]) told[i].push_back({keyOf(e), at});
                }
                for (int i = 0; i < kProbes; ++i) {
                    ProbeFleet::Plan& plan = fleet.plans[i];
                    // A search is allowed its read of the log; a first contact is not.
                    const bool searching = looks[i].settling && watch.positioned(devices[i]);
                    if (searching && plan.settleFromMs < 0) plan.settleFromMs = started;
                    if (!searching && plan.settleFromMs >= 0) {
                        fleet.excused[i].push_back({plan.settleFromMs, at});
                        plan.settleFromMs = -1;
                    }
                    const std::string named = "(" + std::to_string(plan.serial) + ")";
                    const bool positioned = watch.positioned(devices[i]);
                    const bool contacting = looks[i].settling && !positioned &&
                                            devices[i]->place.look().contactClockTaken;
                    const bool contacted =
                        positioned && looks[i].name.size() >= named.size() &&
                        looks[i].name.compare(looks[i].name.size() - named.size(), named.size(),
                                              named) == 0;
                    // The first contact has read the probe's clock: what is logged from
                    // now on is owed.
                    if (plan.waitingContact && (contacting || contacted)) fleet.contactMade(i);
                }
            }
            ++polls;
            const int64_t took = nowMs() - started;
            for (int64_t slept = 0; slept < options.pollMs - took && !stop; slept += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const int64_t end = nowMs() + static_cast<int64_t>(options.seconds * 1000);
    while (nowMs() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        fleet.step(nowMs());
    }
    // The end: every fault over, then time for the last records to come through.
    fleet.endFaults(nowMs());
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
        std::vector<Excused> spans = fleet.excused[i];
        if (fleet.plans[i].settleFromMs >= 0)
            spans.push_back({fleet.plans[i].settleFromMs, nowMs()});
        judge(fleet.probes[i]->journal(), told[i], spans, bound, verdict);
    }
    return verdict;
}

}  // namespace kerrova::model
