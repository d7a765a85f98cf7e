#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/LogReadObserver.h"

namespace kerrova {

// Whether an event code is an alarm (a high or low alarm of some quantity).
bool isAlarmEvent(unsigned code);

// Where the program stands in one probe's log: the one place-keeper of that probe.
// The probe keeps a single read position for every reader, so each record it hands
// out (to the document's whole read or its reads of new entries, to the alarm
// watch, cut, cancelled or complete) comes through here, told by the exchange
// itself (LogReadObserver); the records this takes as new are the announcements,
// in log order, once each.
//
// Following: every record read after the known place is new. The place is lost
// when a read's answer never came and another request followed it, when a record
// goes back (older than the last one: a restart that read from the start, another
// client's rewind, a clock set back), or when a power cycle shows up after a cut
// read was answered on its resend (the probe may have forgotten it and read on).
// Records read after a resend are held until the end of the log shows no power
// cycle. A lost place is found again by a read from the log's start: the last
// records seen, where they were if they still are (identical records), else where
// they occur last; what follows is new.
//
// A first contact (also another serial number at the same address, whatever its
// log) reads the log from its start. The probe's clock is read as it turns to its
// next second before the read begins, and again at its end: records stamped from
// that second on, up to the clock at the end, in the unbroken run that ends the log
// are new. A gap between the two readings beyond the time that passed is a step of
// the clock; a step back shows in the log as a record stamped earlier than the one
// before it, and the run goes on over it.
//
// Until keep() nothing of this runs, and no exchange is added to the reads: a
// program that reads a log without watching it sends only its own requests.
class LogPlace : public LogReadObserver {
  public:
    struct Record {
        uint32_t timeStamp = 0;
        uint16_t eventCode = 0;
        uint16_t value = 0;
        uint16_t temperature = 0;
        bool operator==(const Record&) const = default;
    };
    // A record taken as new: the answer that carried it and the probe it came from.
    struct Taken {
        Record record;
        LogStream stream = LogStream::Records;
        Frame answer{};
        int32_t serial = 0;
    };
    struct Taking {
        std::vector<Taken> records;
        // The log went back under us with no power cycle to explain it.
        bool otherReader = false;
    };
    struct Look {
        bool contacted = false;  // a first contact has found the place
        bool settling = false;   // a first contact, or a lost place not found again yet
        int32_t serial = 0;
        uint8_t activeAlarms = 0;  // a bit per quantity
        // A first contact has its moment: the probe's clock turned (or it does not
        // tell its clock). What is logged before is the old log.
        bool contactClockTaken = false;
    };

    static constexpr size_t kTailRecords = 8;
    // The last records placed that a record read on is held against: one of them
    // handed out again means the log went back, whatever the clock says.
    static constexpr size_t kRecentRecords = 4096;
    // How often and how far apart a first contact reads the clock to see it turn.
    static constexpr int kClockChecks = 30;
    static constexpr int kClockCheckMs = 50;
    // Another reader is told again only after this long.
    static constexpr std::chrono::minutes kOtherReaderQuiet{10};
    // A clock that moved this many seconds more or less than the time that passed
    // was stepped.
    static constexpr int64_t kClockSlack = 2;

    // Another reader is told again only this long after it was last told.
    std::chrono::milliseconds otherReaderQuiet{kOtherReaderQuiet};

    // Starts keeping the place, for the log read the given way.
    void keep(LogStream stream);
    // The serial number the probe answers with now, at every poll and after a read
    // that took records (and how its log is read). Another one than the place's is
    // another probe: true, and a first contact begins; the records taken since the
    // last time the serial number was the same are dropped, as they may be the other
    // probe's old ones.
    bool identify(int32_t serial, LogStream stream);
    // Whether records were taken since the serial number was last asked.
    bool unconfirmed() const;
    // Whether a reader must read the log from its start for the place to be known;
    // otherwise reading on where the probe stands serves (new records, or the rest
    // of a whole read under way).
    bool needsRewind() const;
    // At a first contact, reads the probe's clock as it turns to its next second
    // (the contact's moment), unless done already; before any read of the log.
    void takeContactClock(ProbeProtocol& probe);
    // The records taken as new since the last call, oldest first.
    Taking take();
    Look look() const;
    // Bytes held for the log: the read from the start under way (it holds every
    // record read so far, so it grows with the log) and the rest.
    struct Memory {
        size_t scan = 0;
        size_t kept = 0;
    };
    Memory memory() const;

    void beforeRewind(ProbeProtocol& probe, LogStream stream) override;
    void rewound(LogStream stream) override;
    void handedOut(ProbeProtocol& probe, LogStream stream, const Frame& answer) override;
    void resent() override;
    void positionLost() override;

  private:
    struct Seen {
        Record record;
        bool event = true;  // an entry that is no event (incomplete, a wrong answer) only counts
        Frame answer{};
    };
    // A read from the start holds one of these for each record of the log, and the
    // answer apart, without its trailing zero bytes (an original probe's answer has
    // 10 bytes, a NET probe's record 13): a few dozen bytes a record, not 80.
    struct Scanned {
        // The fields of a Record, and the flag in what would be its padding.
        uint32_t timeStamp = 0;
        uint16_t eventCode = 0;
        uint16_t value = 0;
        uint16_t temperature = 0;
        bool event = true;
        Scanned(const Record& r, bool isEvent)
            : timeStamp(r.timeStamp), eventCode(r.eventCode), value(r.value),
              temperature(r.temperature), event(isEvent) {}
        Record record() const { return {timeStamp, eventCode, value, temperature}; }
    };
    static_assert(sizeof(Scanned) <= 12);
    enum class Step { FirstContact, Following };

    // Under mutex_.
    void restart(int32_t serial);
    // Another serial number answers: a first contact, without what was taken since
    // the last time the serial number was the same.
    void anotherProbe(int32_t serial);
    void lose(const Record* trigger);
    void follow(const Seen& seen);
    void place(const Record& record, bool event);
    static uint32_t printOf(const Record& record);
    bool placedRecently(const Record& record) const;
    void forgetRecent();
    void announce(const Seen& seen);
    void flushPowerOff(const Seen* next);
    void scanned(const Seen& seen, std::chrono::steady_clock::time_point at);
    void startScan();
    bool scanMatchesAnchor() const;
    void adoptScan(size_t newFrom);
    void cutScan();
    bool powerCycledAfterResend(size_t newFrom);
    void releaseScan();
    void finishSearch();
    void finishContact(bool clockRead, uint32_t clockAtEnd);
    void endOfLog();
    void noteAlarm(unsigned code);
    void tellOtherReader();

    mutable std::mutex mutex_;
    bool kept_ = false;
    LogStream stream_ = LogStream::Records;
    Step step_ = Step::FirstContact;
    bool contacted_ = false;
    bool serialKnown_ = false;
    int32_t serial_ = 0;

    // The place: records read since the probe's last rewind, the last of them, the
    // log's first, and the stamp of the last event.
    bool placeKnown_ = false;
    int64_t position_ = 0;
    std::vector<Record> tail_;
    bool hasHead_ = false;
    Record head_;
    uint32_t lastStamp_ = 0;
    bool hasLastStamp_ = false;
    // A ring of the last kRecentRecords placed, each as a 32-bit print of it: a
    // probe followed for weeks fills it, so it is kept small. Two records alike in
    // print only cost a needless search for the place.
    std::vector<uint32_t> recent_;
    size_t recentNext_ = 0;
    uint8_t activeAlarms_ = 0;

    // The last place known for sure, while it is lost, and the older record that
    // lost it.
    int64_t anchorPosition_ = 0;
    std::vector<Record> anchorTail_;
    std::optional<Record> trigger_;

    // A read from the log's start under way.
    bool scanning_ = false;
    bool scanResent_ = false;  // a cut read of it was answered on its resend
    size_t scanResentAt_ = 0;  // where in it the first such read was
    // The prints of the power-ons that this read has met in what it would take as new,
    // over its attempts (a read cut for one begins again): a power cycle that came
    // before an attempt began cannot have made the probe forget a request of it.
    std::vector<uint32_t> scanPowerOns_;
    // In blocks, not one vector: a vector grown by doubling holds up to twice the log,
    // and both the old room and the new while it moves.
    std::deque<Scanned> scan_;
    // The answers of scan_, in order: each its length in one byte, then its bytes up
    // to the last one that is not zero.
    std::deque<uint8_t> scanAnswers_;
    // When a first contact's read got each record of scan_ (a record read before
    // that contact began has none): only a first contact asks.
    std::deque<std::chrono::steady_clock::time_point> scanAt_;

    // Since a cut read was answered on its resend while following.
    bool resentUnverified_ = false;
    std::vector<Seen> held_;

    // The first contact's clock: the second it turned to, and when.
    bool clockKnown_ = false;
    bool clockRefused_ = false;
    uint32_t contactClock_ = 0;
    std::chrono::steady_clock::time_point contactAt_{};
    bool clockWanted_ = false;  // the end of a first contact's read needs the clock

    // An original probe's voltage low alarm at 0 V waits for the entry after it: a
    // power-on makes it the power-off it was.
    std::optional<Seen> powerOff_;

    std::vector<Taken> ready_;
    size_t confirmed_ = 0;  // the records of ready_ read before the serial number was asked
    bool otherReader_ = false;
    bool toldOtherReader_ = false;
    std::chrono::steady_clock::time_point toldOtherAt_{};
};

}  // namespace kerrova
