/*
 * Polls a set of probes and turns the records their place-keepers took, and changes in whether
 * they answer, into AlarmEvent objects. poll copies each probe's state out of the map, lets
 * pollOne work on the copies on the pool threads, and writes them back once all have finished;
 * collect does the same for a probe whose log is read elsewhere. Inside pollOne the order is
 * connect, identify, location, records, then takeEvents, so that a record gets a location only if
 * that was read for its serial number. mutex_ guards only the state map and is not held during an
 * exchange with a probe.
 */
#include "document/AlarmWatch.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/ExchangePool.h"
#include "devices/PollOrder.h"

#include "protocol/DeviceIntf.h"
#include "protocol/EventTexts.h"
#include "protocol/LogFormat.h"
#include "protocol/LogRecord.h"

namespace kerrova {

namespace {

// Drops the low four bits of the event code and compares the rest: 0x35 >> 4 is 3 and gives 2,
// 0x60 >> 4 is 6 and gives 3. A result of -1 means no temperature quantity; event() tests only for
// >= 0.
int quantityOf(unsigned code) {
    switch (code >> 4) {
        case 3:
            return 2;  // temperature
        case 6:
            return 3;  // external temperature
        default:
            return -1;
    }
}

// The header fields not set here keep their defaults. The serial number is the device's present
// one, which event() replaces with that of the probe that logged the record.
LogHeader headerOf(const ProbeDevice& device, bool celsius) {
    LogHeader header;
    header.serialNumber = device.serialNumber;
    header.firmwareVersion = device.firmwareVersion;
    header.model = device.model;
    header.celsius = celsius;
    return header;
}

}  // namespace

// Without a location the device name stands in. Location "Lab" and serial number 1234 give "Lab
// (1234)".
std::string AlarmEvent::probeName() const {
    const std::string& who = location.empty() ? deviceName : location;
    return who + " (" + std::to_string(serialNumber) + ")";
}

// Returns a copy, so the caller works on it without the lock and must call store to keep a change.
// A device not yet in the map gives a default state, whose answer is Unknown, and is not added.
AlarmWatch::ProbeState AlarmWatch::stateOf(const ProbeDevice* device) const {
    std::lock_guard guard(mutex_);
    auto it = states_.find(device);
    return it == states_.end() ? ProbeState{} : it->second;
}

void AlarmWatch::store(const ProbeDevice* device, const ProbeState& state) {
    std::lock_guard guard(mutex_);
    states_[device] = state;
}

// Compares addresses and never dereferences a key, so a removed device may already be freed here.
// Dropping its entry also keeps a later device at the same address from inheriting the old state.
void AlarmWatch::retain(const std::vector<ProbeDevice*>& devices) {
    std::lock_guard guard(mutex_);
    for (auto it = states_.begin(); it != states_.end();) {
        bool known = false;
        for (const ProbeDevice* device : devices) known = known || device == it->first;
        it = known ? std::next(it) : states_.erase(it);
    }
}

bool AlarmWatch::positioned(const ProbeDevice* device) const {
    return device->place.look().contacted;
}

bool AlarmWatch::firstContactGoingOn(const ProbeDevice* device) const {
    return stateOf(device).answer == Answer::Up && device->place.look().settling;
}

std::vector<ProbeLook> AlarmWatch::looks(const std::vector<ProbeDevice*>& devices) const {
    std::vector<ProbeLook> result;
    for (const ProbeDevice* device : devices) {
        ProbeState state = stateOf(device);
        const LogPlace::Look place = device->place.look();
        ProbeLook look;
        look.device = device;
        // Used only for probeName, so that the tray and the events name a probe the same way.
        AlarmEvent named;
        named.deviceName = device->describe();
        // A location read for another serial number is left out, so an exchanged probe does not
        // appear under the former one's location.
        named.location = state.locationOf == place.serial ? state.location : std::string();
        named.serialNumber = place.contacted ? place.serial : device->serialNumber;
        look.name = place.contacted ? named.probeName() : named.deviceName;
        look.notAnswering = state.toldStopped;
        look.alarmActive = place.activeAlarms != 0;
        // Until its place is found (a first contact, also before the probe was first
        // asked, or a search), whether an alarm is active is not known.
        look.settling = state.answer == Answer::Unknown ||
                        (state.answer == Answer::Up && place.settling);
        result.push_back(std::move(look));
    }
    return result;
}

std::vector<AlarmEvent> AlarmWatch::poll(const std::vector<ProbeDevice*>& devices, bool connect) {
    std::vector<std::vector<AlarmEvent>> found(devices.size());
    std::vector<ProbeState> states;
    // The states are copied out before the pool starts. A worker then changes only states[i] and
    // found[i], elements no other worker touches, so neither vector needs a lock.
    for (const ProbeDevice* device : devices) states.push_back(stateOf(device));
    // Each probe has its own link: a silent one holds up no other. Those that did not
    // answer go first, so their time-outs run while the pool reads the others.
    std::vector<size_t> order = slowFirst(devices);
    ExchangePool::shared().forEach(order.size(), [&](size_t k) {
        // order holds device indexes: with order {2, 0, 1}, k = 0 polls devices[2] and fills
        // found[2]. The events below thus follow the list, whatever order the probes were read in.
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

std::vector<AlarmEvent> AlarmWatch::collect(ProbeDevice& device, const std::string& location) {
    ProbeState state = stateOf(&device);
    std::vector<AlarmEvent> events;
    const bool connected = device.status == ConnectionStatus::Connected;
    // Told before the records are taken, so the news that the probe is back precedes what it
    // logged.
    if (connected && state.toldStopped) {
        state.toldStopped = false;
        events.push_back(connectionEvent(device, state, AlarmEvent::Kind::AnsweringAgain));
    }
    const int32_t serial = device.place.look().serial;
    // The location counts only while the device and its place-keeper agree on the serial number;
    // otherwise it may belong to another probe, and the stored one stays.
    if (!location.empty() && device.serialNumber == serial) {
        state.location = location;
        state.locationOf = serial;
    }
    takeEvents(device, state, events);
    // An aborted exchange says nothing about the probe, so it is not counted as a missed poll.
    if (connected || !device.protocol.abortRequested) noteAnswer(device, state, connected, events);
    store(&device, state);
    return events;
}

std::vector<AlarmEvent> AlarmWatch::leftovers(ProbeDevice& device) const {
    std::vector<AlarmEvent> events;
    takeEvents(device, stateOf(&device), events);
    return events;
}

int AlarmWatch::identify(ProbeDevice& device, bool justConnected) {
    // Reading into a local leaves the device's own serial number untouched when the exchange
    // fails.
    int32_t serial = device.serialNumber;
    if (!justConnected && device.protocol.GetSerialNumber(serial) != 0) return -1;
    // The place-keeper may have met the other probe first (a search's read).
    const bool another =
        device.place.identify(serial, device.logStream()) || serial != device.serialNumber;
    // Assigned only after the comparison above, which needs the old number to notice a change.
    device.serialNumber = serial;
    // A first contact begins here: what the probe logs from now on is owed, also
    // should it stall before its log can be read.
    device.place.takeContactClock(device.protocol);
    return another ? 1 : 0;
}

// Any kind other than StoppedAnswering gets the answering-again text, which takeEvents replaces
// for OtherReader. The line shows the device's status at this moment, so pollOne calls
// markConnectFailed before a failure is noted.
AlarmEvent AlarmWatch::connectionEvent(const ProbeDevice& device, const ProbeState& state,
                                       AlarmEvent::Kind kind) const {
    AlarmEvent event;
    event.kind = kind;
    event.device = &device;
    event.deviceName = device.describe();
    event.serialNumber = device.place.look().serial;
    if (state.locationOf == event.serialNumber) event.location = state.location;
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
    // With kMissedPolls at 2, the first miss is silent, the second is told, and from the third on
    // toldStopped prevents a repeat.
    ++state.missedPolls;
    // One lost exchange is no outage: only a second poll in a row without an answer
    // is told, so that a desktop alarm is not raised and cleared for nothing.
    if (device.place.look().contacted && !state.toldStopped && state.missedPolls >= kMissedPolls) {
        state.toldStopped = true;
        events.push_back(connectionEvent(device, state, AlarmEvent::Kind::StoppedAnswering));
    }
}

// Holds the device's lock for the whole poll. Once a step fails, answered stays false and the
// later exchanges are skipped.
void AlarmWatch::pollOne(ProbeDevice& device, ProbeState& state, bool connect,
                         std::vector<AlarmEvent>& events) {
    std::lock_guard guard(device.lock);
    // Someone else (a firmware update, a transport switch) owns the probe.
    if (device.suspended) return;
    device.place.keep(device.logStream());
    bool connected = device.status == ConnectionStatus::Connected;
    bool justConnected = false;
    if (connect && !connected) justConnected = connected = device.connect() == 0;
    if (!connected) {
        // Records taken before the link was lost are still handed out.
        takeEvents(device, state, events);
        if (!device.protocol.abortRequested) noteAnswer(device, state, false, events);
        return;
    }
    if (state.toldStopped) {
        state.toldStopped = false;
        events.push_back(connectionEvent(device, state, AlarmEvent::Kind::AnsweringAgain));
    }
    bool answered = identify(device, justConnected) >= 0;
    const int32_t serial = device.place.look().serial;
    // The location is asked once per serial number, not at every poll. If the read fails,
    // locationOf keeps its old value and a later poll asks again.
    if (answered && state.locationOf != serial) {
        char location[kLocationBuffer] = {};
        answered = device.protocol.GetLocation(location, sizeof location) == 0;
        if (answered) {
            state.location = location;
            state.locationOf = serial;
        }
    }
    answered = answered && readRecords(device);
    // Records taken: the probe that handed them out is still the one asked before.
    if (answered && device.place.unconfirmed()) answered = identify(device, false) >= 0;
    // Comes before the failure is handled, so that records read ahead of a lost exchange are
    // announced in this poll.
    takeEvents(device, state, events);
    if (answered) {
        noteAnswer(device, state, true, events);
        return;
    }
    // Makes the next connecting poll open the link anew, since connect sends nothing on a device
    // that still counts as connected.
    device.markConnectFailed();
    if (!device.protocol.abortRequested) noteAnswer(device, state, false, events);
}

// The decoded record or line is dropped here, because the events are built from what the
// place-keeper hands out in takeEvents.
int AlarmWatch::nextRecord(ProbeDevice& device) {
    ProbeProtocol& probe = device.protocol;
    if (device.model == ProbeModel::Net) {
        LogRecord record;
        if (probe.ReadLogRecord(record) != 0) return -1;
        return record.timeStamp == kEndOfLog ? 1 : 0;
    }
    std::string line;
    bool cleared = false;
    const int result = probe.readFlashEntry(deviceIntf(&device), false, false, cleared, line);
    // A positive result is the end of the log only if endOfLogSeen is set too; otherwise it counts
    // as a failure, like a negative one.
    if (result > 0 && probe.endOfLogSeen) return 1;
    return result == 0 ? 0 : -1;
}

bool AlarmWatch::readRecords(ProbeDevice& device) {
    ProbeProtocol& probe = device.protocol;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (device.place.needsRewind()) {
            int rewound = 0;
            if (device.model == ProbeModel::Net) {
                rewound = probe.RewindLog();
            } else {
                int32_t count = 0;
                probe.lookAheadPending = false;
                rewound = probe.StartLogRead(count);
            }
            if (rewound != 0) return false;
        }
        // Running out of time is no failure: true is returned and the next poll goes on from
        // there. The test falls between exchanges, so one under way when the limit passes is still
        // finished.
        if (std::chrono::steady_clock::now() - started >
            std::chrono::milliseconds(kSettleMsPerPoll))
            return true;
        const int result = nextRecord(device);
        if (result < 0) return false;
        // The end of the log, unless the place-keeper needs the log from its start.
        if (result > 0 && !device.place.needsRewind()) return true;
    }
}

void AlarmWatch::takeEvents(ProbeDevice& device, const ProbeState& state,
                            std::vector<AlarmEvent>& events) const {
    LogPlace::Taking taking = device.place.take();
    if (taking.otherReader) {
        // connectionEvent supplies the names and the serial number; its text and line do not fit
        // this kind and are replaced.
        AlarmEvent told = connectionEvent(device, state, AlarmEvent::Kind::OtherReader);
        told.text = kOtherReader;
        told.line = told.deviceName + ": " + kOtherReader;
        told.urgent = false;
        events.push_back(std::move(told));
    }
    for (const LogPlace::Taken& taken : taking.records) events.push_back(event(device, state, taken));
}

AlarmEvent AlarmWatch::event(const ProbeDevice& device, const ProbeState& state,
                             const LogPlace::Taken& taken) const {
    AlarmEvent event;
    event.device = &device;
    event.deviceName = device.describe();
    event.serialNumber = taken.serial;
    if (state.locationOf == taken.serial) event.location = state.location;
    // Loaded once, so that the line and the fields use the same unit even if setCelsius is called
    // meanwhile.
    const bool celsius = celsius_;
    // The stream the record was taken from picks the formatter, not the device's present model,
    // because the raw answer keeps the form it was read in.
    if (taken.stream == LogStream::Records)
        formatLogRecord(device.firmwareVersion, deviceIntf(&device), celsius,
                        decodeLogRecord(taken.answer), event.line);
    else
        device.protocol.formatFlashEntry(deviceIntf(&device), celsius, taken.answer, event.line);
    const unsigned code = taken.record.eventCode;
    event.urgent = isAlarmEvent(code);
    // The last field is the index of a document line; this record has none, so it is 0.
    const LogEvent logged{taken.record.timeStamp, taken.record.eventCode, taken.record.value,
                          taken.record.temperature, 0};
    LogHeader header = headerOf(device, celsius);
    header.serialNumber = taken.serial;
    event.fields = describeEvent(header, logged);
    event.record = logged;
    LogEventFields& f = event.fields;
    // A value that describeEvent has set is left alone. The number is tested as well because it is
    // dereferenced below.
    if (f.value.empty() && quantityOf(code) >= 0 && f.temperatureNumber) {
        // A temperature event's value is its temperature.
        f.value = f.temperature;
        f.unit = f.temperatureUnit;
        f.valueNumber = *f.temperatureNumber;
    }
    event.text = event.fields.text;
    return event;
}

}  // namespace kerrova
