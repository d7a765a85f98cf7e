#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/ProbeDevice.h"
#include "document/LineStore.h"
#include "document/LogEvent.h"

namespace kerrova {

// One thing a user watching many probes should hear about: a new event in a
// probe's log, or a change in whether the probe answers.
struct AlarmEvent {
    enum class Kind { Logged, StoppedAnswering, AnsweringAgain };
    static constexpr const char* kStoppedAnswering = "stopped answering";
    static constexpr const char* kAnsweringAgain = "answering again";

    Kind kind = Kind::Logged;
    const ProbeDevice* device = nullptr;
    std::string deviceName;  // the device as the summary names it
    int32_t serialNumber = 0;
    std::string location;
    std::string text;  // the event text, or one of the two texts above
    std::string line;  // the log line; for the connection texts, the device and its state
    // An alarm or a probe that stopped answering: worth more than a glance.
    bool urgent = false;
    // The record's fields (Logged only).
    LogEventFields fields;

    // "LOCATION (S/N)", the serial number in decimal as info prints it.
    std::string probeName() const;
};

// What the tray and the tooltip show of one probe.
struct ProbeLook {
    const ProbeDevice* device = nullptr;
    std::string name;  // "LOCATION (S/N)" once known, else the device
    bool notAnswering = false;
    bool alarmActive = false;  // an alarm not yet followed by its return to normal
    // The watch is still finding its place in this probe's log (a first contact, or a
    // search after it lost its place): whether an alarm is active is not known yet.
    bool settling = false;
};

// Whether an event code is an alarm, and which quantity's alarm it raises or ends.
bool isAlarmEvent(unsigned code);

// Follows the logs of many probes at once and turns the records they gain into
// events. Each probe's position is the last record seen. The first contact with a
// probe only finds its position: what its log held before is never announced, and
// neither is its first answer. The probe keeps one read position for all its
// clients, so another program reading the same log may move it: a record older than
// the last one seen is taken as a new start, as are a changed serial number and an
// outage that cut a read (found again by the last record seen), never as new events.
//
// poll runs on a worker, never on the window's thread; the probes' reads go side by
// side on threads of their own. A first contact with a long log reads a bounded
// number of records per poll and goes on at the next one, so that it holds no one up:
// the summary's poll waits for these reads, and on a probe that loses answers each
// record can cost a time-out, so a poll's share is kept to about a second.
class AlarmWatch {
  public:
    static constexpr int kRecordsPerPoll = 64;
    // And, once a few records were read, at most this long a poll, for a probe whose
    // lost answers cost time-outs.
    static constexpr int kRecordsBeforeTimeLimit = 32;
    static constexpr int kReadMsPerPoll = 400;
    static constexpr size_t kLocationBuffer = 40;

    explicit AlarmWatch(bool celsius = false) : celsius_(celsius) {}

    // Asks each device (side by side) for its new records and its state; returns
    // the events in the order of the devices, each device's oldest first. Without
    // connect, a device that is not connected is only noted as not answering (the
    // summary has just tried it).
    std::vector<AlarmEvent> poll(const std::vector<ProbeDevice*>& devices, bool connect = true);

    // The followed device's log as the document holds it after a poll (all its events
    // from the start, with their lines), and whether it answered. Only records after
    // the last one seen become events. Call with the document's lines locked.
    std::vector<AlarmEvent> observe(ProbeDevice& device, const LogHeader& header,
                                    const std::vector<LogEvent>& events, const LineStore& lines);

    // Drops every device not in the list (removed devices).
    void retain(const std::vector<ProbeDevice*>& devices);
    // A look at each device, in the list's order.
    std::vector<ProbeLook> looks(const std::vector<ProbeDevice*>& devices) const;
    // Whether the device's position is known (its first contact is over).
    bool positioned(const ProbeDevice* device) const;
    // Whether the device answers and its first contact is still reading its log.
    bool firstContactGoingOn(const ProbeDevice* device) const;

    void setCelsius(bool celsius) { celsius_ = celsius; }

    struct Record {
        uint32_t timeStamp = 0;
        uint16_t eventCode = 0;
        uint16_t value = 0;
        uint16_t temperature = 0;
        bool operator==(const Record&) const = default;
    };

  private:
    enum class Step { RewindToFind, Finding, RewindToSeek, Seeking, Following };
    enum class Answer { Unknown, Up, Down };
    struct ProbeState {
        Step step = Step::RewindToFind;
        bool contacted = false;  // the first contact found a position
        bool hasLast = false;
        Record last;
        Record seekTarget;  // the last record seen before a read was cut
        int32_t serial = 0;
        std::string location;
        Answer answer = Answer::Unknown;
        uint8_t activeAlarms = 0;  // a bit per quantity
    };
    struct Seen {
        Record record;
        std::string line;
    };

    void pollOne(ProbeDevice& device, ProbeState& state, bool connect,
                 std::vector<AlarmEvent>& events);
    bool answering(ProbeDevice& device, ProbeState& state, std::vector<AlarmEvent>& events);
    // Reads until the end of the log or the budget; false when an exchange failed.
    bool readRecords(ProbeDevice& device, ProbeState& state, std::vector<AlarmEvent>& events);
    int rewind(ProbeDevice& device, ProbeState& state);
    // 0 a record (line empty when it is no event), 1 the end of the log, -1 a failure.
    int nextRecord(ProbeDevice& device, Seen& seen);
    void take(ProbeState& state, const Seen& seen, bool announce, const ProbeDevice& device,
              std::vector<AlarmEvent>& events) const;
    AlarmEvent connectionEvent(const ProbeDevice& device, const ProbeState& state,
                               AlarmEvent::Kind kind) const;
    ProbeState stateOf(const ProbeDevice* device) const;
    void store(const ProbeDevice* device, const ProbeState& state);

    std::atomic<bool> celsius_;
    mutable std::mutex mutex_;
    std::map<const ProbeDevice*, ProbeState> states_;
};

}  // namespace kerrova
