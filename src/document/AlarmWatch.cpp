#include "document/AlarmWatch.h"

#include <chrono>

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
    return state.answer == Answer::Up && !state.contacted;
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
        look.notAnswering = state.answer == Answer::Down;
        look.alarmActive = state.activeAlarms != 0;
        look.settling = state.answer == Answer::Up && state.step != Step::Following;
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

// Notes a change in whether the device answers; true when it is connected. Only a
// probe whose first contact is over is announced, and a cut exchange says nothing.
bool AlarmWatch::answering(ProbeDevice& device, ProbeState& state,
                           std::vector<AlarmEvent>& events) {
    if (device.status == ConnectionStatus::Connected) {
        if (state.answer == Answer::Down && state.contacted)
            events.push_back(connectionEvent(device, state, AlarmEvent::Kind::AnsweringAgain));
        state.answer = Answer::Up;
        return true;
    }
    if (device.protocol.abortRequested) return false;
    if (state.answer == Answer::Up && state.contacted)
        events.push_back(connectionEvent(device, state, AlarmEvent::Kind::StoppedAnswering));
    state.answer = Answer::Down;
    return false;
}

void AlarmWatch::pollOne(ProbeDevice& device, ProbeState& state, bool connect,
                         std::vector<AlarmEvent>& events) {
    std::lock_guard guard(device.lock);
    // Someone else (a firmware update, a transport switch) owns the probe.
    if (device.suspended) return;
    if (connect && device.status != ConnectionStatus::Connected) device.connect();
    const bool connected = answering(device, state, events);
    // A read cut by an outage or a cancel is found again by its last record.
    auto cutRead = [&state] {
        if (state.step == Step::Following && state.hasLast) {
            state.seekTarget = state.last;
            state.step = Step::RewindToSeek;
        }
        if (state.step == Step::Following || state.step == Step::Finding)
            state.step = Step::RewindToFind;
        if (state.step == Step::Seeking) state.step = Step::RewindToSeek;
    };
    if (!connected) {
        cutRead();
        return;
    }
    if (state.contacted && device.serialNumber != state.serial) {
        // Another probe answers where this one was: it starts anew, silently.
        state.step = Step::RewindToFind;
        state.contacted = false;
    }
    if (readRecords(device, state, events)) return;
    cutRead();
    device.markConnectFailed();
    answering(device, state, events);
}

int AlarmWatch::rewind(ProbeDevice& device, ProbeState& state) {
    ProbeProtocol& probe = device.protocol;
    char location[kLocationBuffer] = {};
    if (probe.GetLocation(location, sizeof location) != 0) return -1;
    state.location = location;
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

bool AlarmWatch::readRecords(ProbeDevice& device, ProbeState& state,
                             std::vector<AlarmEvent>& events) {
    int budget = kRecordsPerPoll;
    const auto started = std::chrono::steady_clock::now();
    const auto outOfTime = [started, &budget] {
        return kRecordsPerPoll - budget >= kRecordsBeforeTimeLimit &&
               std::chrono::steady_clock::now() - started >
                   std::chrono::milliseconds(kReadMsPerPoll);
    };
    for (;;) {
        if (state.step == Step::RewindToFind || state.step == Step::RewindToSeek) {
            if (rewind(device, state) != 0) return false;
            // The whole log is gone through again; the alarms are counted anew.
            state.activeAlarms = 0;
            if (state.step == Step::RewindToFind) state.hasLast = false;
            state.step = state.step == Step::RewindToFind ? Step::Finding : Step::Seeking;
            continue;
        }
        if (budget <= 0 || outOfTime()) return true;
        --budget;
        Seen seen;
        const int result = nextRecord(device, seen);
        if (result < 0) return false;
        if (result > 0) {
            if (state.step != Step::Following) {
                state.step = Step::Following;
                state.contacted = true;
                state.serial = device.serialNumber;
            }
            return true;
        }
        if (seen.line.empty()) continue;
        switch (state.step) {
            case Step::Finding:
                take(state, seen, false, device, events);
                break;
            case Step::Seeking:
                take(state, seen, false, device, events);
                if (seen.record == state.seekTarget) state.step = Step::Following;
                break;
            default:
                if (state.hasLast && seen.record.timeStamp < state.last.timeStamp) {
                    // Someone read the log from its start meanwhile: a new start.
                    state.step = Step::RewindToFind;
                    break;
                }
                take(state, seen, true, device, events);
                break;
        }
    }
}

void AlarmWatch::take(ProbeState& state, const Seen& seen, bool announce, const ProbeDevice& device,
                      std::vector<AlarmEvent>& events) const {
    state.last = seen.record;
    state.hasLast = true;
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
    const bool connected = answering(device, state, events);
    if (connected && !logEvents.empty()) {
        auto seenAt = [&](size_t i) {
            const LogEvent& e = logEvents[i];
            return Seen{recordOf(e), e.line < lines.size() ? std::string(lines[e.line]) : ""};
        };
        const bool anew = !state.contacted || header.serialNumber != state.serial;
        size_t match = logEvents.size();
        if (!anew && state.hasLast)
            for (size_t i = logEvents.size(); i-- > 0;)
                if (recordOf(logEvents[i]) == state.last) {
                    match = i;
                    break;
                }
        state.serial = header.serialNumber;
        if (!header.location.empty()) state.location = header.location;
        if (match < logEvents.size()) {
            for (size_t i = match + 1; i < logEvents.size(); ++i)
                take(state, seenAt(i), true, device, events);
        } else {
            // A first contact or a new start: the whole log only counts the alarms.
            state.activeAlarms = 0;
            for (size_t i = 0; i < logEvents.size(); ++i)
                take(state, seenAt(i), false, device, events);
        }
        state.contacted = true;
        state.step = Step::Following;
    }
    store(&device, state);
    return events;
}

}  // namespace kerrova
