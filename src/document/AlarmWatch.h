#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/ProbeDevice.h"
#include "document/LogEvent.h"

namespace kerrova {

// One thing a user watching many probes should hear about: a new event in a
// probe's log, or a change in whether the probe answers.
struct AlarmEvent {
    // OtherReader: the watch saw another client move the probe's read position.
    enum class Kind { Logged, StoppedAnswering, AnsweringAgain, OtherReader };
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
    // The record's fields (Logged only), and the record as logged.
    LogEventFields fields;
    LogEvent record{};

    // "LOCATION (S/N)", the serial number in decimal as info prints it.
    std::string probeName() const;
};

// What the tray and the tooltip show of one probe.
struct ProbeLook {
    const ProbeDevice* device = nullptr;
    std::string name;  // "LOCATION (S/N)" once known, else the device
    bool notAnswering = false;
    bool alarmActive = false;  // an alarm not yet followed by its return to normal
    // The watch is still finding its place in this probe's log (a first contact, also
    // before the probe was first asked, or a search after it lost its place): whether an
    // alarm is active is not known yet.
    bool settling = false;
};

// Follows the logs of many probes at once and turns the records they gain into
// events: from the first contact with a probe on, every record it adds is announced
// once, in log order, and none it held before, with the serial number of the probe
// that logged it.
//
// Where the program stands in each log is the probe's own place-keeper (LogPlace):
// every record the probe hands out, to the watch's reads or to the document's, goes
// through it, and the events come only from it. The watch asks the probes that the
// window does not follow (or every probe, on the command line): their serial number
// at every poll (another one is a first contact), then their new records, or their
// log from the start where the place-keeper needs it. A first contact or a search
// reads at most kSettleMsPerPoll a poll and goes on at the next one. The followed
// probe's records are the document's reads: collect takes them after each poll.
//
// The probe keeps one read position for all its clients: another program reading
// the same log takes records this watch never sees. When the watch can tell (the log
// went back with no power cycle), it says so (again if it happens again later).
//
// poll runs on a worker, never on the window's thread; the probes' reads go side by
// side on the shared exchange pool, a bounded set of threads whatever the fleet.
class AlarmWatch {
  public:
    // The reading time a first contact or a search takes a poll.
    static constexpr int kSettleMsPerPoll = 1500;
    // Polls in a row without an answer before "stopped answering" is announced.
    static constexpr int kMissedPolls = 2;
    static constexpr size_t kLocationBuffer = 40;
    static constexpr const char* kOtherReader =
        "another program reads this probe's log: its events may be missed";

    explicit AlarmWatch(bool celsius = false) : celsius_(celsius) {}

    // Asks each device (side by side) for its new records and its state; returns
    // the events in the order of the devices, each device's oldest first. Without
    // connect, a device that is not connected is only noted as not answering (the
    // summary has just tried it).
    std::vector<AlarmEvent> poll(const std::vector<ProbeDevice*>& devices, bool connect = true);

    // The followed device after the document's reads of this poll: the records its
    // place-keeper took, and whether it answered. location: the log header's.
    std::vector<AlarmEvent> collect(ProbeDevice& device, const std::string& location);
    // The records the device's place-keeper took and no one collected yet (a poll
    // cut short as the program ends).
    std::vector<AlarmEvent> leftovers(ProbeDevice& device) const;

    // The probe's identity at a poll, for a reader of its log: its serial number
    // (asked unless the device has just connected and so read it), given to its
    // place-keeper. 0 the same probe, 1 another one (the device takes its serial
    // number), -1 the probe did not answer.
    static int identify(ProbeDevice& device, bool justConnected);

    // Drops every device not in the list (removed devices).
    void retain(const std::vector<ProbeDevice*>& devices);
    // A look at each device, in the list's order.
    std::vector<ProbeLook> looks(const std::vector<ProbeDevice*>& devices) const;
    // Whether the device's position is known (its first contact is over).
    bool positioned(const ProbeDevice* device) const;
    // Whether the device answers and the watch is still finding its place in its log
    // (a first contact, or a search): it is worth asking at every poll.
    bool firstContactGoingOn(const ProbeDevice* device) const;

    void setCelsius(bool celsius) { celsius_ = celsius; }

  private:
    enum class Answer { Unknown, Up, Down };
    struct ProbeState {
        std::string location;
        int32_t locationOf = 0;  // the serial number the location was read for
        Answer answer = Answer::Unknown;
        int missedPolls = 0;
        bool toldStopped = false;
    };

    void pollOne(ProbeDevice& device, ProbeState& state, bool connect,
                 std::vector<AlarmEvent>& events);
    // Notes whether the device answered this poll; "stopped answering" after
    // kMissedPolls in a row, "answering again" after that.
    void noteAnswer(const ProbeDevice& device, ProbeState& state, bool answered,
                    std::vector<AlarmEvent>& events) const;
    // Reads what the place-keeper needs, until the end of the log or the time
    // allowed; false when an exchange failed.
    bool readRecords(ProbeDevice& device);
    // 0 a record, 1 the end of the log, -1 a failure.
    static int nextRecord(ProbeDevice& device);
    // The place-keeper's new records as events.
    void takeEvents(ProbeDevice& device, const ProbeState& state,
                    std::vector<AlarmEvent>& events) const;
    AlarmEvent event(const ProbeDevice& device, const ProbeState& state,
                     const LogPlace::Taken& taken) const;
    AlarmEvent connectionEvent(const ProbeDevice& device, const ProbeState& state,
                               AlarmEvent::Kind kind) const;
    ProbeState stateOf(const ProbeDevice* device) const;
    void store(const ProbeDevice* device, const ProbeState& state);

    std::atomic<bool> celsius_;
    mutable std::mutex mutex_;
    std::map<const ProbeDevice*, ProbeState> states_;
};

}  // namespace kerrova
