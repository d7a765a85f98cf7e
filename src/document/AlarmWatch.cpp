#include "document/AlarmWatch.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/ExchangePool.h"
#include "devices/PollOrder.h"

#include "protocol/DeviceIntf.h"
#include "protocol/EventTexts.h"
#include "protocol/LogFormat.h"
#include "protocol/LogRecord.h"

namespace kerrova {

namespace {

// Alarm codes carry the quantity in their upper bits and the kind in the lower four:
// 0 back to normal, 1 high alarm, 2 low alarm, 4 and 8 peaks.
constexpr unsigned kQuantityGroups[] = {1, 2, 3, 6};  // voltage, frequency, temperature, external

int quantityBit(unsigned code) {
    for (int bit = 0; bit < 4; ++bit)
        if (code >> 4 == kQuantityGroups[bit]) return bit;
    return -1;
}

bool isNormalEvent(unsigned code) {
    return quantityBit(code) >= 0 && (code & 0x0F) == 0;
}

LogHeader headerOf(const ProbeDevice& device, bool celsius) {
    LogHeader header;
    header.serialNumber = device.serialNumber;
    header.firmwareVersion = device.firmwareVersion;
    header.model = device.model;
    header.celsius = celsius;
    return header;
}

AlarmWatch::Record recordOf(const LogEvent& event) {
    return {event.timeStamp, event.eventCode, event.value, event.temperature};
}

}  // namespace

bool isAlarmEvent(unsigned code) {
    return quantityBit(code) >= 0 && ((code & 0x0F) == 1 || (code & 0x0F) == 2);
}

std::string AlarmEvent::probeName() const {
    const std::string& who = location.empty() ? deviceName : location;
    return who + " (" + std::to_string(serialNumber) + ")";
}

AlarmWatch::ProbeState AlarmWatch::stateOf(const ProbeDevice* device) const {
    std::lock_guard guard(mutex_);
    auto it = states_.find(device);
    return it == states_.end() ? ProbeState{} : it->second;
}

void AlarmWatch::store(const ProbeDevice* device, const ProbeState& state) {
    std::lock_guard guard(mutex_);
    states_[device] = state;
}

void AlarmWatch::retain(const std::vector<ProbeDevice*>& devices) {
    std::lock_guard guard(mutex_);
    for (auto it = states_.begin(); it != states_.end();) {
        bool known = false;
        for (const ProbeDevice* device : devices) known = known || device == it->first;
        it = known ? std::next(it) : states_.erase(it);
    }
}

bool AlarmWatch::positioned(const ProbeDevice* device) const {
    return stateOf(device).contacted;
}

bool AlarmWatch::firstContactGoingOn(const ProbeDevice* device) const {
    ProbeState state = stateOf(device);
    return state.answer == Answer::Up && state.step != Step::Following;
}

std::vector<ProbeLook> AlarmWatch::looks(const std::vector<ProbeDevice*>& devices) const {
    std::vector<ProbeLook> result;
    for (const ProbeDevice* device : devices) {
        ProbeState state = stateOf(device);
        ProbeLook look;
        look.device = device;
        AlarmEvent named;
        named.deviceName = device->describe();
        named.location = state.location;
        named.serialNumber = state.contacted ? state.serial : device->serialNumber;
        look.name = state.contacted ? named.probeName() : named.deviceName;
        look.notAnswering = state.toldStopped;
        look.alarmActive = state.activeAlarms != 0;
        // Until its place is found (a first contact, also before the probe was first
        // asked, or a search), whether an alarm is active is not known.
        look.settling = state.answer == Answer::Unknown ||
                        (state.answer == Answer::Up && state.step != Step::Following);
        result.push_back(std::move(look));
    }
    return result;
}

std::vector<AlarmEvent> AlarmWatch::poll(const std::vector<ProbeDevice*>& devices, bool connect) {
    std::vector<std::vector<AlarmEvent>> found(devices.size());
    std::vector<ProbeState> states;
    for (const ProbeDevice* device : devices) states.push_back(stateOf(device));
    // Each probe has its own link: a silent one holds up no other. Those that did not
    // answer go first, so their time-outs run while the pool reads the others.
    std::vector<size_t> order = slowFirst(devices);
    ExchangePool::shared().forEach(order.size(), [&](size_t k) {
        const size_t i = order[k];
        pollOne(*devices[i], states[i], connect, found[i]);
    });

    std::vector<AlarmEvent> events;
    for (size_t i = 0; i < devices.size(); ++i) {
        store(devices[i], states[i]);
        for (AlarmEvent& event : found[i]) events.push_back(std::move(event));
    }
    return events;
}

AlarmEvent AlarmWatch::connectionEvent(const ProbeDevice& device, const ProbeState& state,
                                       AlarmEvent::Kind kind) const {
    AlarmEvent event;
    event.kind = kind;
    event.device = &device;
    event.deviceName = device.describe();
    event.serialNumber = state.serial;
    event.location = state.location;
    const bool stopped = kind == AlarmEvent::Kind::StoppedAnswering;
    event.text = stopped ? AlarmEvent::kStoppedAnswering : AlarmEvent::kAnsweringAgain;
    event.line = event.deviceName + ": " + statusText(device.status);
    event.urgent = stopped;
    return event;
}

void AlarmWatch::noteAnswer(const ProbeDevice& device, ProbeState& state, bool answered,
                            std::vector<AlarmEvent>& events) const {
    if (answered) {
        state.answer = Answer::Up;
        state.missedPolls = 0;
        return;
    }
    state.answer = Answer::Down;
    ++state.missedPolls;
    // One lost exchange is no outage: only a second poll in a row without an answer
    // is told, so that a desktop alarm is not raised and cleared for nothing.
    if (state.contacted && !state.toldStopped && state.missedPolls >= kMissedPolls) {
        state.toldStopped = true;
        events.push_back(connectionEvent(device, state, AlarmEvent::Kind::StoppedAnswering));
    }
}

void AlarmWatch::pollOne(ProbeDevice& device, ProbeState& state, bool connect,
                         std::vector<AlarmEvent>& events) {
    std::lock_guard guard(device.lock);
    // Someone else (a firmware update, a transport switch) owns the probe.
    if (device.suspended) return;
    if (device.protocol.readCut() && state.step == Step::Following && !state.resumed) {
        // The cut read goes out again first. Should the probe have restarted since, it
        // takes it as new and may read on past the record it gave before: the place
        // before it is kept until the log shows whether it did.
        state.resumed = true;
        state.anchorPosition = state.position;
        state.anchorTail = state.tail;
        state.unverified.clear();
    }
    if (connect && device.status != ConnectionStatus::Connected) device.connect();
    lostCutRead(device, state);
    if (device.status != ConnectionStatus::Connected) {
        if (!device.protocol.abortRequested) noteAnswer(device, state, false, events);
        return;
    }
    if (state.toldStopped) {
        state.toldStopped = false;
        events.push_back(connectionEvent(device, state, AlarmEvent::Kind::AnsweringAgain));
    }
    if (state.contacted && device.serialNumber != state.serial) anotherProbe(device, state);
    if (readRecords(device, state, events)) {
        noteAnswer(device, state, true, events);
        return;
    }
    device.markConnectFailed();
    if (!device.protocol.abortRequested) noteAnswer(device, state, false, events);
}

void AlarmWatch::lostCutRead(ProbeDevice& device, ProbeState& state) const {
    // The probe answered another request before the cut read was answered again: the
    // record it may have handed out is not known, and the read goes on from there.
    if (!device.protocol.takeCutReadLost()) return;
    if (state.step == Step::Following)
        startSearch(state, nullptr);
    else
        state.rewound = false;  // the first contact's or the search's read begins again
}

void AlarmWatch::anotherProbe(ProbeDevice& device, ProbeState& state) {
    // Another probe answers where this one was: a first contact, its old log unsaid.
    ProbeState fresh;
    fresh.answer = state.answer;
    fresh.missedPolls = state.missedPolls;
    fresh.toldStopped = state.toldStopped;
    state = std::move(fresh);
    device.protocol.forgetCutRead();
}

int AlarmWatch::beginRead(ProbeDevice& device, ProbeState& state) {
    ProbeProtocol& probe = device.protocol;
    if (state.step == Step::FirstContact) {
        char location[kLocationBuffer] = {};
        if (probe.GetLocation(location, sizeof location) != 0) return -1;
        state.location = location;
        state.serial = device.serialNumber;
        if (!state.clockKnown) {
            // The first contact is the moment the probe's clock turns to its next
            // second: what is stamped before was in the log, what is stamped from
            // then on is new, with no second shared by both. Found once: a first
            // contact that is cut and begins again keeps it.
            uint32_t first = 0;
            const int read = probe.GetClock(first);
            if (read > 0) return -1;
            if (read == 0) {
                uint32_t clock = first;
                for (int i = 0; i < kClockChecks && clock == first; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kClockCheckMs));
                    if (probe.abortRequested || probe.GetClock(clock) != 0) return -1;
                }
                state.clockKnown = true;
                state.contactClock = clock == first ? first + 1 : clock;
                state.contactAt = std::chrono::steady_clock::now();
            }
        }
        state.position = 0;
        state.tail.clear();
        state.hasHead = false;
        state.activeAlarms = 0;
    } else {
        // A log that went back may be another probe's, answering at this address
        // without an outage between.
        int32_t serial = 0;
        if (probe.GetSerialNumber(serial) != 0) return -1;
        if (serial != state.serial) {
            device.status = ConnectionStatus::NotConnected;
            return device.connect() == 0 ? 1 : -1;
        }
        state.searchRead = std::make_shared<std::vector<Seen>>();
    }
    if (device.model == ProbeModel::Net) return probe.RewindLog() == 0 ? 0 : -1;
    int32_t count = 0;
    probe.lookAheadPending = false;
    return probe.StartLogRead(count) == 0 ? 0 : -1;
}

int AlarmWatch::nextRecord(ProbeDevice& device, Seen& seen) {
    ProbeProtocol& probe = device.protocol;
    seen.line.clear();
    if (device.model == ProbeModel::Net) {
        LogRecord record;
        if (probe.ReadLogRecord(record) != 0) return -1;
        if (record.timeStamp == kEndOfLog) return 1;
        seen.record = {record.timeStamp, record.eventCode, record.value, record.temperature};
        formatLogRecord(device.firmwareVersion, deviceIntf(&device), celsius_, record, seen.line);
        return 0;
    }
    LogRecord fields;  // keeps its end-of-log time stamp unless an entry was read
    bool cleared = false;
    int result =
        probe.readFlashEntry(deviceIntf(&device), celsius_, false, cleared, seen.line, &fields);
    if (result > 0 && probe.endOfLogSeen) return 1;
    if (result != 0) return -1;
    if (fields.timeStamp == kEndOfLog) seen.line.clear();  // no entry behind the line
    seen.record = {fields.timeStamp, fields.eventCode, fields.value, fields.temperature};
    return 0;
}

void AlarmWatch::place(ProbeState& state, const Record& record) {
    if (state.position == 0) {
        state.head = record;
        state.hasHead = true;
    }
    ++state.position;
    state.tail.push_back(record);
    if (state.tail.size() > kTailRecords) state.tail.erase(state.tail.begin());
}

bool AlarmWatch::newAtContact(const ProbeState& state, const Record& record) const {
    if (!state.clockKnown) return false;
    // Stamped by the clock since it was read, not later than it can be now: logged
    // during the first contact's read (a stamp further on is an old record of a
    // clock that was set back).
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - state.contactAt)
                             .count();
    return record.timeStamp >= state.contactClock &&
           record.timeStamp <= state.contactClock + static_cast<uint64_t>(elapsed) + 2;
}

void AlarmWatch::startSearch(ProbeState& state, const Record* trigger) const {
    if (!state.resumed) {
        state.anchorPosition = state.position;
        state.anchorTail = state.tail;
        state.unverified.clear();
    }
    state.resumed = true;
    state.searchTrigger = trigger != nullptr ? std::optional<Record>(*trigger) : std::nullopt;
    state.step = Step::Searching;
    state.rewound = false;
}

void AlarmWatch::follow(ProbeState& state, const Seen& seen, const ProbeDevice& device,
                        std::vector<AlarmEvent>& events) {
    const Record& record = seen.record;
    const bool back = !state.tail.empty() && record.timeStamp < state.tail.back().timeStamp;
    const bool headAgain = state.hasHead && record == state.head;
    if (back || (headAgain && record.eventCode == event::LogCleared)) {
        // An older record: the log went back under the watch (a restart, another
        // client's rewind), or the clock was set back. The log tells which.
        startSearch(state, &record);
        return;
    }
    if (state.resumed && record.eventCode == event::PowerOn) {
        // A power cycle after a read was sent again: the probe may have taken the
        // resend as new and read on past a record. The log tells.
        startSearch(state, nullptr);
        return;
    }
    if (record.eventCode == event::LogCleared) {
        // The log was cleared: this is its first record now.
        state.position = 0;
        state.tail.clear();
    }
    place(state, record);
    if (state.resumed) state.unverified.push_back(record);
    take(state, seen, true, device, events);
}

void AlarmWatch::finishSearch(ProbeState& state, const ProbeDevice& device,
                              std::vector<AlarmEvent>& events) {
    const std::vector<Seen>& log = *state.searchRead;
    const std::vector<Record>& tail = state.anchorTail;
    const int64_t n = static_cast<int64_t>(log.size());
    auto matchesAt = [&](int64_t end, size_t length) {
        // The last length records of the tail end just before position end.
        if (end < static_cast<int64_t>(length) || end > n) return false;
        for (size_t i = 0; i < length; ++i)
            if (!(log[static_cast<size_t>(end) - length + i].record ==
                  tail[tail.size() - length + i]))
                return false;
        return true;
    };
    int64_t found = -1;
    if (matchesAt(state.anchorPosition, tail.size())) {
        found = state.anchorPosition;
    } else {
        for (size_t length = tail.size(); length > 0 && found < 0; --length)
            for (int64_t end = n; end >= static_cast<int64_t>(length) && found < 0; --end)
                if (matchesAt(end, length)) found = end;
    }
    if (found < 0)  // cleared since: all of it is new; else nothing can be told
        found = n > 0 && log[0].record.eventCode == event::LogCleared ? 0 : n;

    bool powerCycled = false;
    state.activeAlarms = 0;
    state.position = 0;
    state.tail.clear();
    size_t already = 0;
    std::vector<AlarmEvent> found_events;
    for (int64_t i = 0; i < n; ++i) {
        const Seen& seen = log[static_cast<size_t>(i)];
        place(state, seen.record);
        if (i < found || seen.line.empty()) {
            take(state, seen, false, device, events);
            continue;
        }
        powerCycled = powerCycled || seen.record.eventCode == event::PowerOn;
        // Announced before the search (read on after a resend): not again.
        const bool told =
            already < state.unverified.size() && state.unverified[already] == seen.record;
        if (told) ++already;
        take(state, seen, !told, device, found_events);
    }
    // The record that went back was an old one read again, and no restart explains
    // it: another client moved the read position.
    bool reread = false;
    for (int64_t i = 0; i < found && state.searchTrigger && !reread; ++i)
        reread = log[static_cast<size_t>(i)].record == *state.searchTrigger;
    if (reread && !powerCycled && !state.toldOtherReader) {
        state.toldOtherReader = true;
        AlarmEvent event = connectionEvent(device, state, AlarmEvent::Kind::OtherReader);
        event.text = kOtherReader;
        event.line = event.deviceName + ": " + kOtherReader;
        event.urgent = false;
        events.push_back(std::move(event));
    }
    for (AlarmEvent& event : found_events) events.push_back(std::move(event));
    state.searchRead.reset();
    state.resumed = false;
    state.unverified.clear();
    state.anchorTail.clear();
    state.step = Step::Following;
}

bool AlarmWatch::readRecords(ProbeDevice& device, ProbeState& state,
                             std::vector<AlarmEvent>& events) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        lostCutRead(device, state);
        const bool settling = state.step != Step::Following;
        if (settling && !state.rewound) {
            const int begun = beginRead(device, state);
            if (begun < 0) return false;
            if (begun > 0) {
                anotherProbe(device, state);
                continue;
            }
            state.rewound = true;
        }
        if (std::chrono::steady_clock::now() - started >
            std::chrono::milliseconds(kSettleMsPerPoll))
            return true;
        Seen seen;
        const int result = nextRecord(device, seen);
        if (result < 0) return false;
        if (result > 0) {
            if (state.step == Step::FirstContact) {
                state.contacted = true;
                state.serial = device.serialNumber;
            }
            if (state.step == Step::Searching) finishSearch(state, device, events);
            state.step = Step::Following;
            state.rewound = false;
            if (state.resumed && state.step == Step::Following) {
                // The end reached with no power cycle on the way: the resend was
                // answered as it should have been.
                state.resumed = false;
                state.unverified.clear();
            }
            return true;
        }
        switch (state.step) {
            case Step::FirstContact:
                place(state, seen.record);
                if (!seen.line.empty())
                    take(state, seen, newAtContact(state, seen.record), device, events);
                break;
            case Step::Searching: {
                std::vector<Seen>& read = *state.searchRead;
                if (!read.empty() && seen.record == read.front().record &&
                    seen.record.timeStamp < read.back().record.timeStamp) {
                    // The log went back under the search too: read it again.
                    state.rewound = false;
                    break;
                }
                read.push_back(std::move(seen));
                break;
            }
            case Step::Following:
                if (seen.line.empty()) {
                    place(state, seen.record);
                    break;
                }
                follow(state, seen, device, events);
                break;
        }
    }
}

void AlarmWatch::take(ProbeState& state, const Seen& seen, bool announce, const ProbeDevice& device,
                      std::vector<AlarmEvent>& events) const {
    const unsigned code = seen.record.eventCode;
    const int bit = quantityBit(code);
    if (code == event::LogCleared) state.activeAlarms = 0;
    if (bit >= 0 && isAlarmEvent(code)) state.activeAlarms |= static_cast<uint8_t>(1u << bit);
    if (bit >= 0 && isNormalEvent(code)) state.activeAlarms &= static_cast<uint8_t>(~(1u << bit));
    if (!announce) return;

    AlarmEvent event;
    event.device = &device;
    event.deviceName = device.describe();
    event.serialNumber = state.serial;
    event.location = state.location;
    event.line = seen.line;
    event.urgent = isAlarmEvent(code);
    LogEvent logged{seen.record.timeStamp, seen.record.eventCode, seen.record.value,
                    seen.record.temperature, 0};
    LogHeader header = headerOf(device, celsius_);
    header.serialNumber = state.serial;
    event.fields = describeEvent(header, logged);
    event.record = logged;
    LogEventFields& f = event.fields;
    if (f.value.empty() && (bit == 2 || bit == 3) && f.temperatureNumber) {
        // A temperature event's value is its temperature.
        f.value = f.temperature;
        f.unit = f.temperatureUnit;
        f.valueNumber = *f.temperatureNumber;
    }
    event.text = event.fields.text;
    events.push_back(std::move(event));
}

std::vector<AlarmEvent> AlarmWatch::observe(ProbeDevice& device, const LogHeader& header,
                                            const std::vector<LogEvent>& logEvents,
                                            const LineStore& lines) {
    ProbeState state = stateOf(&device);
    std::vector<AlarmEvent> events;
    const bool connected = device.status == ConnectionStatus::Connected;
    if (connected && state.toldStopped) {
        state.toldStopped = false;
        events.push_back(connectionEvent(device, state, AlarmEvent::Kind::AnsweringAgain));
    }
    if (connected && !logEvents.empty()) {
        auto seenAt = [&](size_t i) {
            const LogEvent& e = logEvents[i];
            return Seen{recordOf(e), e.line < lines.size() ? std::string(lines[e.line]) : ""};
        };
        const bool anew = !state.contacted || header.serialNumber != state.serial;
        const auto readSeconds = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                             header.clockReadAt)
                .count());
        const std::vector<Record>& tail = state.tail;
        const size_t n = logEvents.size();
        auto matchesAt = [&](size_t end, size_t length) {
            if (end < length || end > n) return false;
            for (size_t i = 0; i < length; ++i)
                if (!(recordOf(logEvents[end - length + i]) == tail[tail.size() - length + i]))
                    return false;
            return true;
        };
        // The document reads the whole log each time: the place is after the last
        // records seen, where they were if they still are (identical records), else
        // where they occur last.
        std::optional<size_t> found;
        if (!anew && !tail.empty()) {
            if (state.position >= 0 && matchesAt(static_cast<size_t>(state.position), tail.size()))
                found = static_cast<size_t>(state.position);
            for (size_t length = tail.size(); length > 0 && !found; --length)
                for (size_t end = n; end >= length && !found; --end)
                    if (matchesAt(end, length)) found = end;
            if (!found && logEvents.front().eventCode == event::LogCleared) found = 0;
        }
        state.serial = header.serialNumber;
        if (!header.location.empty()) state.location = header.location;
        state.activeAlarms = 0;
        state.position = 0;
        state.tail.clear();
        for (size_t i = 0; i < n; ++i) {
            const Seen seen = seenAt(i);
            place(state, seen.record);
            // At a first contact, what was logged while the log was read is new: stamped
            // after the second the read began, not later than the clock can be now (a
            // stamp further on is an old record of a clock that was set back).
            const bool loggedDuringRead =
                anew && header.clockKnown && seen.record.timeStamp > header.clockAtRead &&
                seen.record.timeStamp <= header.clockAtRead + readSeconds + 2;
            take(state, seen, (found && i >= *found) || loggedDuringRead, device, events);
        }
        state.contacted = true;
        state.step = Step::Following;
        state.rewound = false;
        state.resumed = false;
        state.unverified.clear();
        state.searchRead.reset();
    }
    if (connected || !device.protocol.abortRequested) noteAnswer(device, state, connected, events);
    store(&device, state);
    return events;
}

}  // namespace kerrova
