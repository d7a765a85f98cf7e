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
#include "document/LineStore.h"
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

// Whether an event code is an alarm, and which quantity's alarm it raises or ends.
bool isAlarmEvent(unsigned code);

// Follows the logs of many probes at once and turns the records they gain into
// events: from the first contact with a probe on, every record it adds is announced
// once, in log order, and none it held before.
//
// The watch keeps its place in each log as the probe's read position (the records
// read since its last rewind) and the last records seen. A read cut by a silent or
// lossy link is sent again as it was (ProbeProtocol), so the probe hands out the
// same record and the place holds. The place is lost only when the log goes back
// under the watch, or a power cycle follows a cut read (the probe forgot the
// request it was to answer again). Then the watch reads the
// log once from its start and finds its place by the last records seen, at the
// position it had if they are there (so that of several identical records the right
// one is taken), else where they occur last; what follows is announced, less what
// was already. A record older than the last one is such a case too (a restart, a
// rewind by another client, or a clock set back: the search tells them apart).
// "LOG HAS BEEN CLEARED" and what follows it are new events; another serial number
// at the same address is a first contact.
//
// The first contact waits for the probe's clock to turn to its next second, then
// reads the log from its start: records stamped from that second on were logged
// during the read and are announced as they come. A first contact or a search reads at most
// kSettleMsPerPoll a poll and goes on at the next one.
//
// The probe keeps one read position for all its clients: another program reading
// the same log takes records this watch never sees. When the watch can tell (the log
// went back with no power cycle), it says so once.
//
// poll runs on a worker, never on the window's thread; the probes' reads go side by
// side on the shared exchange pool, a bounded set of threads whatever the fleet.
class AlarmWatch {
  public:
    // The reading time a first contact or a search takes a poll.
    static constexpr int kSettleMsPerPoll = 1500;
    // The last records seen that mark the place.
    static constexpr size_t kTailRecords = 8;
    // Polls in a row without an answer before "stopped answering" is announced.
    static constexpr int kMissedPolls = 2;
    static constexpr size_t kLocationBuffer = 40;
    // How often and how far apart a first contact reads the probe's clock to see
    // it turn to its next second.
    static constexpr int kClockChecks = 30;
    static constexpr int kClockCheckMs = 50;
    static constexpr const char* kOtherReader =
        "another program reads this probe's log: its events may be missed";

    explicit AlarmWatch(bool celsius = false) : celsius_(celsius) {}

    // Asks each device (side by side) for its new records and its state; returns
    // the events in the order of the devices, each device's oldest first. Without
    // connect, a device that is not connected is only noted as not answering (the
    // summary has just tried it).
    std::vector<AlarmEvent> poll(const std::vector<ProbeDevice*>& devices, bool connect = true);

    // The followed device's log as the document holds it after a poll (all its events
    // from the start, with their lines), and whether it answered. Only records after
    // the last ones seen become events. Call with the document's lines locked.
    std::vector<AlarmEvent> observe(ProbeDevice& device, const LogHeader& header,
                                    const std::vector<LogEvent>& events, const LineStore& lines);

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

    struct Record {
        uint32_t timeStamp = 0;
        uint16_t eventCode = 0;
        uint16_t value = 0;
        uint16_t temperature = 0;
        bool operator==(const Record&) const = default;
    };

  private:
    enum class Step { FirstContact, Searching, Following };
    enum class Answer { Unknown, Up, Down };
    struct Seen {
        Record record;
        std::string line;
    };
    struct ProbeState {
        Step step = Step::FirstContact;
        bool contacted = false;  // the first contact found a position
        bool rewound = false;    // the first contact's or the search's read has begun
        int32_t serial = 0;
        std::string location;
        Answer answer = Answer::Unknown;
        int missedPolls = 0;
        bool toldStopped = false;
        uint8_t activeAlarms = 0;  // a bit per quantity

        // The place: records read since the probe's log start, the last of them, and
        // the log's first record.
        int64_t position = 0;
        std::vector<Record> tail;
        bool hasHead = false;
        Record head;

        // The probe's clock at the first contact, and when it was read.
        bool clockKnown = false;
        uint32_t contactClock = 0;
        std::chrono::steady_clock::time_point contactAt{};

        // Since a cut read was sent again (the probe may have forgotten it and read
        // on): the place before it and the records announced since.
        bool resumed = false;
        int64_t anchorPosition = 0;
        std::vector<Record> anchorTail;
        std::vector<Record> unverified;

        // A search's read of the whole log, and the older record that began it.
        std::shared_ptr<std::vector<Seen>> searchRead;
        std::optional<Record> searchTrigger;
        bool toldOtherReader = false;
    };

    void pollOne(ProbeDevice& device, ProbeState& state, bool connect,
                 std::vector<AlarmEvent>& events);
    // Notes whether the device answered this poll; "stopped answering" after
    // kMissedPolls in a row, "answering again" after that.
    void noteAnswer(const ProbeDevice& device, ProbeState& state, bool answered,
                    std::vector<AlarmEvent>& events) const;
    // Reads until the end of the log or the time allowed; false when an exchange failed.
    bool readRecords(ProbeDevice& device, ProbeState& state, std::vector<AlarmEvent>& events);
    // Rewinds for a first contact or a search: 0 done, 1 another probe answers (its
    // serial number), -1 a failure.
    int beginRead(ProbeDevice& device, ProbeState& state);
    static void anotherProbe(ProbeDevice& device, ProbeState& state);
    void lostCutRead(ProbeDevice& device, ProbeState& state) const;
    // 0 a record (line empty when it is no event), 1 the end of the log, -1 a failure.
    int nextRecord(ProbeDevice& device, Seen& seen);
    // A record read while following: announced, or the start of a search.
    void follow(ProbeState& state, const Seen& seen, const ProbeDevice& device,
                std::vector<AlarmEvent>& events);
    void startSearch(ProbeState& state, const Record* trigger) const;
    void finishSearch(ProbeState& state, const ProbeDevice& device,
                      std::vector<AlarmEvent>& events);
    static void place(ProbeState& state, const Record& record);
    bool newAtContact(const ProbeState& state, const Record& record) const;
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
