#include "devices/LogPlace.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/ByteOrder.h"
#include "protocol/EventTexts.h"
#include "protocol/LogRecord.h"
#include "protocol/ProbeProtocol.h"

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

using Clock = std::chrono::steady_clock;

int64_t secondsSince(Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - then).count();
}

// An answer kept without its trailing zero bytes, after its length.
void appendAnswer(std::deque<uint8_t>& to, const Frame& answer) {
    size_t length = answer.size();
    while (length > 0 && answer[length - 1] == 0) --length;
    to.push_back(static_cast<uint8_t>(length));
    to.insert(to.end(), answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(length));
}

// The answer kept at offset at; the offset of the next one.
size_t answerAt(const std::deque<uint8_t>& from, size_t at, Frame* answer) {
    const size_t length = from[at];
    if (answer != nullptr) {
        answer->fill(0);
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at + 1), length, answer->begin());
    }
    return at + 1 + length;
}

// About what a deque holds: whole blocks of 512 bytes, and the block map (an empty
// one keeps a block, as small as the rest of the place-keeper).
template <typename T>
size_t dequeBytes(const std::deque<T>& d) {
    if (d.empty()) return 0;
    constexpr size_t kBlock = 512;
    const size_t perBlock = std::max<size_t>(1, kBlock / sizeof(T));
    const size_t blocks = d.size() / perBlock + 1;
    return blocks * (kBlock + sizeof(void*)) + 8 * sizeof(void*);
}

}  // namespace

bool isAlarmEvent(unsigned code) {
    return quantityBit(code) >= 0 && ((code & 0x0F) == 1 || (code & 0x0F) == 2);
}

void LogPlace::keep(LogStream stream) {
    std::lock_guard guard(mutex_);
    if (kept_) return;
    kept_ = true;
    stream_ = stream;
}

void LogPlace::restart(int32_t serial) {
    // Everything known of the log goes; what was taken and not yet announced stays
    // (it carries the serial number of the probe that logged it).
    step_ = Step::FirstContact;
    contacted_ = false;
    serialKnown_ = true;
    serial_ = serial;
    placeKnown_ = false;
    position_ = 0;
    tail_.clear();
    hasHead_ = false;
    hasLastStamp_ = false;
    forgetRecent();
    activeAlarms_ = 0;
    anchorPosition_ = 0;
    anchorTail_.clear();
    trigger_.reset();
    scanning_ = false;
    scanResent_ = false;
    releaseScan();
    resentUnverified_ = false;
    held_.clear();
    clockKnown_ = false;
    clockRefused_ = false;
    clockWanted_ = false;
    powerOff_.reset();
}

bool LogPlace::identify(int32_t serial, LogStream stream) {
    std::lock_guard guard(mutex_);
    if (!kept_) return false;
    if (serialKnown_ && serial == serial_ && stream == stream_) {
        confirmed_ = ready_.size();
        return false;
    }
    const bool another = serialKnown_;
    stream_ = stream;
    if (another)
        anotherProbe(serial);
    else
        restart(serial);
    return another;
}

void LogPlace::anotherProbe(int32_t serial) {
    // What was taken since the serial number was last the same may be the other
    // probe's old log: it goes.
    ready_.resize(std::min(confirmed_, ready_.size()));
    confirmed_ = ready_.size();
    restart(serial);
}

bool LogPlace::unconfirmed() const {
    std::lock_guard guard(mutex_);
    return ready_.size() > confirmed_;
}

bool LogPlace::needsRewind() const {
    std::lock_guard guard(mutex_);
    return kept_ && !scanning_ && (step_ == Step::FirstContact || !placeKnown_);
}

LogPlace::Taking LogPlace::take() {
    std::lock_guard guard(mutex_);
    Taking taking;
    taking.records = std::move(ready_);
    ready_.clear();
    confirmed_ = 0;
    taking.otherReader = std::exchange(otherReader_, false);
    return taking;
}

LogPlace::Look LogPlace::look() const {
    std::lock_guard guard(mutex_);
    Look look;
    look.contacted = contacted_;
    look.settling = step_ == Step::FirstContact || !placeKnown_ || resentUnverified_;
    look.serial = serial_;
    look.activeAlarms = activeAlarms_;
    look.contactClockTaken = clockKnown_ || clockRefused_;
    return look;
}

LogPlace::Memory LogPlace::memory() const {
    std::lock_guard guard(mutex_);
    Memory memory;
    memory.scan = dequeBytes(scan_) + dequeBytes(scanAnswers_) + dequeBytes(scanAt_) +
                  scanPowerOns_.capacity() * sizeof(uint32_t);
    memory.kept = tail_.capacity() * sizeof(Record) + recent_.capacity() * sizeof(uint32_t) +
                  anchorTail_.capacity() * sizeof(Record) + held_.capacity() * sizeof(Seen) +
                  ready_.capacity() * sizeof(Taken);
    return memory;
}

void LogPlace::beforeRewind(ProbeProtocol& probe, LogStream stream) {
    bool search = false;
    {
        std::lock_guard guard(mutex_);
        if (!kept_ || stream != stream_) return;
        search = step_ == Step::Following && !placeKnown_;
    }
    if (search) {
        // A log that went back may be another probe's, answering at this address
        // since the serial number was last asked: then this read is its first contact.
        int32_t serial = 0;
        if (probe.GetSerialNumber(serial) != 0) return;
        std::lock_guard guard(mutex_);
        if (serial == serial_) return;
        anotherProbe(serial);
    }
    takeContactClock(probe);
}

void LogPlace::takeContactClock(ProbeProtocol& probe) {
    {
        std::lock_guard guard(mutex_);
        if (!kept_ || step_ != Step::FirstContact || clockKnown_ || clockRefused_) return;
    }
    // The first contact is the moment the probe's clock turns to its next second:
    // what is stamped before was in the log, what is stamped from then on is new,
    // with no second shared by both. Found once: a first contact that is cut and
    // begins again keeps it. Asked without the lock: the exchange may tell of a
    // cut read.
    uint32_t first = 0;
    const int read = probe.GetClock(first);
    if (read != 0) {
        std::lock_guard guard(mutex_);
        clockRefused_ = read < 0;
        return;
    }
    const auto firstAt = Clock::now();
    uint32_t clock = first;
    bool cut = false;
    for (int i = 0; i < kClockChecks && clock == first && !cut; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kClockCheckMs));
        cut = probe.abortRequested || probe.GetClock(clock) != 0;
    }
    std::lock_guard guard(mutex_);
    if (step_ != Step::FirstContact || clockKnown_) return;
    clockKnown_ = true;
    if (cut) {
        // The probe stopped answering before its clock turned: the contact is the
        // first reading's next second, from the time of that reading (what it logs
        // meanwhile is still new).
        contactClock_ = first + 1;
        contactAt_ = firstAt;
        return;
    }
    contactClock_ = clock == first ? first + 1 : clock;
    contactAt_ = Clock::now();
}

void LogPlace::rewound(LogStream stream) {
    std::lock_guard guard(mutex_);
    if (!kept_ || stream != stream_) return;
    if (step_ == Step::Following && placeKnown_) {
        // The place before this read from the start marks what it brings anew.
        flushPowerOff(nullptr);
        anchorPosition_ = position_;
        anchorTail_ = tail_;
        trigger_.reset();
        placeKnown_ = false;
    }
    resentUnverified_ = false;
    held_.clear();
    startScan();
}

void LogPlace::startScan() {
    scanning_ = true;
    scanResent_ = false;
    scan_.clear();
    scanAnswers_.clear();
    scanAt_.clear();
}

void LogPlace::resent() {
    std::lock_guard guard(mutex_);
    if (!kept_) return;
    if (scanning_) {
        if (!scanResent_) scanResentAt_ = scan_.size();
        scanResent_ = true;
        return;
    }
    if (step_ != Step::Following || !placeKnown_ || resentUnverified_) return;
    resentUnverified_ = true;
    anchorPosition_ = position_;
    anchorTail_ = tail_;
    held_.clear();
}

void LogPlace::positionLost() {
    std::lock_guard guard(mutex_);
    if (!kept_) return;
    if (scanning_) {
        // A record may be missing from the read: it begins again from the start.
        cutScan();
        return;
    }
    if (step_ == Step::Following && placeKnown_) lose(nullptr);
}

void LogPlace::lose(const Record* trigger) {
    flushPowerOff(nullptr);
    if (!resentUnverified_) {
        anchorPosition_ = position_;
        anchorTail_ = tail_;
    }
    // Held records come again with the read from the start.
    resentUnverified_ = false;
    held_.clear();
    placeKnown_ = false;
    trigger_ = trigger != nullptr ? std::optional<Record>(*trigger) : std::nullopt;
}

void LogPlace::handedOut(ProbeProtocol& probe, LogStream stream, const Frame& answer) {
    bool wantClock = false;
    {
        std::lock_guard guard(mutex_);
        if (!kept_ || stream != stream_) return;
        Seen seen;
        seen.answer = answer;
        bool end = false;
        if (stream == LogStream::Records) {
            const LogRecord record = decodeLogRecord(answer);
            end = record.timeStamp == kEndOfLog;
            seen.record = {record.timeStamp, record.eventCode, record.value, record.temperature};
        } else {
            const uint8_t* p = answer.data();
            seen.record = {getU32(p + flash::kTimeStamp), p[flash::kEventCode],
                           getU16(p + flash::kValue), p[flash::kTemperature]};
            seen.event = answer[kOpcodeByte] == flash::kEntryAnswer &&
                         p[flash::kTemperature] != flash::kIncomplete;
            end = answer[kOpcodeByte] == flash::kEntryAnswer &&
                  seen.record.timeStamp == kEndOfLog;
        }
        if (end) {
            if (scanning_ && step_ == Step::FirstContact && clockKnown_) {
                clockWanted_ = true;
                wantClock = true;
            } else {
                endOfLog();
                return;
            }
        } else if (scanning_) {
            scanned(seen, Clock::now());
            return;
        } else if (step_ == Step::Following && placeKnown_) {
            if (resentUnverified_) {
                if (seen.event && seen.record.eventCode == event::PowerOn) {
                    // The probe forgot the resent read and may have read on past a
                    // record: the log tells. This power cycle came before that read.
                    lose(nullptr);
                    scanPowerOns_.push_back(printOf(seen.record));
                    return;
                }
                held_.push_back(seen);
                return;
            }
            follow(seen);
            return;
        } else {
            // Nothing to place it by: the read from the start brings it again.
            return;
        }
    }
    if (!wantClock) return;
    // The end of a first contact's read: the clock again, to see whether it was
    // stepped meanwhile. Asked without the lock.
    uint32_t clock = 0;
    const int read = probe.GetClock(clock);
    std::lock_guard guard(mutex_);
    if (!clockWanted_) return;
    clockWanted_ = false;
    if (!scanning_) return;
    if (read > 0) {
        // Unanswered: a step of the clock during the read cannot be told, and what was
        // logged after a step back would pass for old. The read is cut, and begins
        // again from the start with the contact's clock kept.
        cutScan();
        return;
    }
    finishContact(read == 0, clock);
}

void LogPlace::scanned(const Seen& seen, Clock::time_point at) {
    if (step_ == Step::FirstContact) {
        scanAt_.resize(scan_.size());
        scanAt_.push_back(at);
    }
    scan_.push_back({seen.record, seen.event});
    appendAnswer(scanAnswers_, seen.answer);
    // Reading the log again with the place known: once the last records seen are
    // where they were, what follows is new and goes out as it comes.
    if (step_ == Step::Following && !trigger_ && !anchorTail_.empty() &&
        static_cast<int64_t>(scan_.size()) == anchorPosition_ && scanMatchesAnchor())
        adoptScan(scan_.size());
}

bool LogPlace::scanMatchesAnchor() const {
    const size_t length = anchorTail_.size();
    if (scan_.size() < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (!(scan_[scan_.size() - length + i].record() == anchorTail_[i])) return false;
    return true;
}

void LogPlace::adoptScan(size_t newFrom) {
    position_ = 0;
    tail_.clear();
    forgetRecent();
    hasHead_ = false;
    hasLastStamp_ = false;
    activeAlarms_ = 0;
    std::deque<Scanned> scan = std::move(scan_);
    std::deque<uint8_t> answers = std::move(scanAnswers_);
    releaseScan();
    scanning_ = false;
    placeKnown_ = true;
    step_ = Step::Following;
    size_t at = 0;
    for (size_t i = 0; i < scan.size(); ++i) {
        place(scan[i].record(), scan[i].event);
        if (i < newFrom || !scan[i].event) {
            at = answerAt(answers, at, nullptr);
            continue;
        }
        Seen seen;
        seen.record = scan[i].record();
        at = answerAt(answers, at, &seen.answer);
        announce(seen);
    }
    anchorTail_.clear();
}

void LogPlace::cutScan() {
    scanning_ = false;
    scan_.clear();
    scanAnswers_.clear();
    scanAt_.clear();
}

bool LogPlace::powerCycledAfterResend(size_t newFrom) {
    // A power cycle makes the probe forget the request it was asked last, so that it
    // takes that request's resend for a new one and reads on past a record. Only one
    // that it logged after the resent read and that is new counts: the power-ons of
    // the old log, and those an earlier attempt of this read met, came before.
    bool cycled = false;
    const size_t resentAt = scanResent_ ? scanResentAt_ : scan_.size();
    for (size_t i = newFrom; i < scan_.size(); ++i) {
        if (!scan_[i].event || scan_[i].eventCode != event::PowerOn) continue;
        const uint32_t print = printOf(scan_[i].record());
        if (std::find(scanPowerOns_.begin(), scanPowerOns_.end(), print) != scanPowerOns_.end())
            continue;
        scanPowerOns_.push_back(print);
        cycled = cycled || i >= resentAt;
    }
    return cycled;
}

void LogPlace::releaseScan() {
    std::vector<uint32_t>().swap(scanPowerOns_);
    // Its room goes too (clear() keeps a block of each): it is the size of the log.
    std::deque<Scanned>().swap(scan_);
    std::deque<uint8_t>().swap(scanAnswers_);
    std::deque<Clock::time_point>().swap(scanAt_);
}

void LogPlace::finishSearch() {
    const std::deque<Scanned>& log = scan_;
    const std::vector<Record>& tail = anchorTail_;
    const int64_t n = static_cast<int64_t>(log.size());
    auto matchesAt = [&](int64_t end, size_t length) {
        // The last length records of the tail end just before position end.
        if (end < static_cast<int64_t>(length) || end > n) return false;
        for (size_t i = 0; i < length; ++i)
            if (!(log[static_cast<size_t>(end) - length + i].record() ==
                  tail[tail.size() - length + i]))
                return false;
        return true;
    };
    int64_t found = -1;
    if (matchesAt(anchorPosition_, tail.size())) {
        found = anchorPosition_;
    } else {
        for (size_t length = tail.size(); length > 0 && found < 0; --length)
            for (int64_t end = n; end >= static_cast<int64_t>(length) && found < 0; --end)
                if (matchesAt(end, length)) found = end;
    }
    if (found < 0)  // cleared since: all of it is new; else nothing can be told
        found = n > 0 && log[0].eventCode == event::LogCleared ? 0 : n;
    if (powerCycledAfterResend(static_cast<size_t>(found))) {
        // A record may be missing from what is new: from the start again.
        cutScan();
        return;
    }
    // The record that went back was an old one read again, and no power cycle since
    // explains it: another client moved the read position.
    bool reread = false;
    for (int64_t i = 0; i < found && trigger_ && !reread; ++i)
        reread = log[static_cast<size_t>(i)].record() == *trigger_;
    bool powerCycled = false;
    for (int64_t i = found; i < n; ++i)
        powerCycled = powerCycled || log[static_cast<size_t>(i)].eventCode == event::PowerOn;
    trigger_.reset();
    adoptScan(static_cast<size_t>(found));
    if (reread && !powerCycled) tellOtherReader();
}

void LogPlace::tellOtherReader() {
    if (toldOtherReader_ && Clock::now() - toldOtherAt_ < otherReaderQuiet) return;
    toldOtherReader_ = true;
    toldOtherAt_ = Clock::now();
    otherReader_ = true;
}

void LogPlace::finishContact(bool clockRead, uint32_t clockAtEnd) {
    const size_t n = scan_.size();
    size_t newFrom = n;
    if (clockKnown_) {
        // Walked back from the end: the records logged since the contact form the run
        // that ends the log, stamped from the contact's second on and not later than
        // the clock was when the probe handed them out. A step of the clock during the
        // read shows as a gap between the clock's two readings: forward, the bound is
        // the clock at the end; back, a record stamped earlier than the one before it
        // marks it, or, when nothing was logged after the step, one stamped later than
        // the clock at the end, and the run goes on over it in the clock of before.
        const int64_t elapsed = secondsSince(contactAt_);
        const int64_t contact = contactClock_;
        const int64_t now = clockRead ? static_cast<int64_t>(clockAtEnd) : contact + elapsed;
        const int64_t step = now - contact - elapsed;
        const bool steppedBack = step < -kClockSlack;
        const bool steppedForward = step > kClockSlack;
        bool stepPassed = false;
        auto latest = [&](size_t i) {
            if (steppedForward) return now + 1;
            const Clock::time_point at = i < scanAt_.size() ? scanAt_[i] : Clock::time_point{};
            // The clock had turned within one check before the contact was taken.
            const auto since = at - contactAt_ + std::chrono::milliseconds(2 * kClockCheckMs);
            const int64_t then =
                contact + std::chrono::duration_cast<std::chrono::seconds>(since).count();
            // After a step back, in the clock of after it: not later than that clock now.
            return steppedBack && !stepPassed ? std::min(then, now + 1) : then;
        };
        int64_t low = steppedBack ? contact + step - kClockSlack : contact;
        int64_t after = INT64_MAX;  // the stamp of the event after, walking back
        while (newFrom > 0) {
            const Scanned& seen = scan_[newFrom - 1];
            if (seen.event) {
                const int64_t stamp = seen.timeStamp;
                if (stamp > after || (steppedBack && !stepPassed && stamp > now + 1)) {
                    if (!steppedBack || stepPassed) break;
                    stepPassed = true;
                    low = contact;
                }
                if (stamp < low || stamp > latest(newFrom - 1)) break;
                after = stamp;
            }
            --newFrom;
        }
    }
    if (powerCycledAfterResend(newFrom)) {
        cutScan();
        return;
    }
    contacted_ = true;
    adoptScan(newFrom);
}

void LogPlace::endOfLog() {
    flushPowerOff(nullptr);
    if (scanning_) {
        if (step_ == Step::FirstContact)
            finishContact(false, 0);
        else
            finishSearch();
        return;
    }
    if (resentUnverified_) {
        // The end reached with no power cycle on the way: the resend was answered
        // as it should have been.
        resentUnverified_ = false;
        std::vector<Seen> held = std::move(held_);
        held_.clear();
        anchorTail_.clear();
        for (const Seen& seen : held) {
            if (!placeKnown_) break;
            follow(seen);
        }
        flushPowerOff(nullptr);
    }
}

void LogPlace::follow(const Seen& seen) {
    if (!seen.event) {
        place(seen.record, false);
        return;
    }
    const Record& record = seen.record;
    const bool back = hasLastStamp_ && record.timeStamp < lastStamp_;
    // A record read before, other than a copy of the one just read: the log went
    // back even when the clock was set back meanwhile.
    // (A log of one record handed out again is no copy: it went back.)
    const bool copy = !tail_.empty() && record == tail_.back() && position_ > 1;
    const bool again = !copy && ((hasHead_ && record == head_) || placedRecently(record));
    if (back || again) {
        // An older record: the log went back under us (a restart, another client's
        // rewind), or the clock was set back. The log tells which.
        lose(&record);
        return;
    }
    if (record.eventCode == event::LogCleared) {
        // The log was cleared: this is its first record now.
        position_ = 0;
        tail_.clear();
        hasHead_ = false;
        forgetRecent();
    }
    place(record, true);
    announce(seen);
}

void LogPlace::place(const Record& record, bool event) {
    if (position_ == 0) {
        head_ = record;
        hasHead_ = true;
    }
    ++position_;
    tail_.push_back(record);
    if (tail_.size() > kTailRecords) tail_.erase(tail_.begin());
    if (recent_.size() < kRecentRecords)
        recent_.push_back(printOf(record));
    else
        recent_[recentNext_] = printOf(record);
    recentNext_ = (recentNext_ + 1) % kRecentRecords;
    if (!event) return;
    lastStamp_ = record.timeStamp;
    hasLastStamp_ = true;
    noteAlarm(record.eventCode);
}

uint32_t LogPlace::printOf(const Record& record) {
    uint64_t k = (uint64_t{record.timeStamp} << 32) | (uint64_t{record.eventCode} << 16) |
                 record.value;
    k ^= uint64_t{record.temperature} * 0x9E3779B97F4A7C15ULL;
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDULL;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ULL;
    k ^= k >> 33;
    return static_cast<uint32_t>(k);
}

bool LogPlace::placedRecently(const Record& record) const {
    return std::find(recent_.begin(), recent_.end(), printOf(record)) != recent_.end();
}

void LogPlace::forgetRecent() {
    std::vector<uint32_t>().swap(recent_);
    recentNext_ = 0;
}

void LogPlace::noteAlarm(unsigned code) {
    const int bit = quantityBit(code);
    if (code == event::LogCleared) activeAlarms_ = 0;
    if (bit < 0) return;
    if (isAlarmEvent(code)) activeAlarms_ |= static_cast<uint8_t>(1u << bit);
    if ((code & 0x0F) == 0) activeAlarms_ &= static_cast<uint8_t>(~(1u << bit));
}

void LogPlace::announce(const Seen& seen) {
    flushPowerOff(&seen);
    if (stream_ == LogStream::Entries && seen.record.eventCode == event::VoltageLowAlarm &&
        seen.record.value == 0) {
        powerOff_ = seen;
        return;
    }
    ready_.push_back({seen.record, stream_, seen.answer, serial_});
}

void LogPlace::flushPowerOff(const Seen* next) {
    if (!powerOff_) return;
    Seen off = *powerOff_;
    powerOff_.reset();
    // The original probe logs a power failure as a low-voltage alarm at 0 V just
    // before the next power-on: it is told as the power-off it was.
    if (next != nullptr && next->record.eventCode == event::PowerOn) {
        off.record.eventCode = event::PowerOff;
        off.answer[flash::kEventCode] = static_cast<uint8_t>(event::PowerOff);
    }
    ready_.push_back({off.record, stream_, off.answer, serial_});
}

}  // namespace kerrova
