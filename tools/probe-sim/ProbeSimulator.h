#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "protocol/Frame.h"

namespace kerrova::sim {

// The probe's side of the exchange, independent of how frames travel: takes one
// request, applies the faults, and says which frames go back.
class ProbeSimulator {
  public:
    explicit ProbeSimulator(SimOptions options);

    // Writes the frames to send back into out[0..n) and returns n (0, 1 or 2).
    int respond(const Frame& request, Frame out[2]);

    // Writes every request received from now on to the file at path, one line each
    // (see formatRecordLine); false if it cannot be opened for writing.
    bool recordTo(const std::string& path);
    // One line of that file, without its newline: the opcode in decimal, then all
    // kFrameSize bytes of the frame (opcode first) in two-digit hex, one space
    // between each, e.g. "12 0c 05 00 00 ...".
    static std::string formatRecordLine(const Frame& request);

    // Writes every record the probe adds to its log from now on to the file at path
    // (replaced), one line each as it is added (see formatJournalLine); false if it
    // cannot be opened for writing.
    bool journalTo(const std::string& path);
    // "ADDED SERIAL TIME CODE VALUE TEMPERATURE": when the record was added (Unix
    // milliseconds), the probe's serial number, then the record's fields, the time
    // in probe seconds.
    static std::string formatJournalLine(int64_t addedMs, int64_t serial, const SimLogEntry& entry);

    // Carries out one line of the control channel (kControlHelp); false with a message
    // when it is not a command.
    bool control(const std::string& line, std::string& error);
    // A power cycle: POWER OFF and POWER ON are logged and the last request is
    // forgotten; the read position is kept or goes back to the log's start.
    void restart(bool keepReadPosition);
    // Another probe in this one's place: its own serial number and a generated log of
    // the given length (none: an empty log), read from its start, no request
    // remembered. With sharedTail, its log ends with this probe's last sharedTail
    // records (a log carried over), the generated ones stamped before them.
    void replace(int64_t serialNumber, size_t records, size_t sharedTail = 0);
    // A busy probe or a congested link: for ms milliseconds from now nothing is
    // answered, the requests wait in turn, and then they are carried out in the order
    // they came and answered late (a resend of the last one carried out is answered
    // again, as always). A stall during a stall ends at the later end.
    void stall(int ms);
    // How long the stall has still to run (0: none).
    int stallRemainingMs() const;
    // The most records the log holds (at least 1); a log holding more drops its oldest.
    void setLogCapacity(size_t records);
    static const char* const kControlHelp;

    // A copy of every request received so far (only with SimOptions::record).
    std::vector<Frame> received() const;
    // How many requests have arrived, and how many of them with the opcode.
    long requestCount() const { return requests_.load(); }
    long requestCount(uint8_t opcode) const { return byOpcode_[opcode].load(); }
    // The wait before the answers of the last request go out (the fault's delay
    // plus a step's own, such as a slow erase).
    int answerDelayMs() const { return delayMs_.load() + extraDelayMs_.load(); }

    // Reads or changes the probe's state from another thread.
    template <typename F>
    auto withState(F&& f) {
        std::lock_guard lock(mutex_);
        return f(state_);
    }
    void setSilent(bool silent) { silent_ = silent; }
    // New faults from now on: their counters start again and the record is cleared.
    void setFaults(const Faults& faults);

  private:
    bool loseThisAnswer();
    bool loseThisRequest();
    bool isResend(const Frame& request) const;

    SimOptions options_;
    mutable std::mutex mutex_;
    ProbeState state_;
    std::vector<Frame> received_;
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> recordFile_;
    std::shared_ptr<std::FILE> journalFile_;
    std::atomic<long> requests_{0};
    std::array<std::atomic<long>, 256> byOpcode_{};
    std::atomic<bool> silent_;
    std::atomic<int> delayMs_;
    std::atomic<int> extraDelayMs_{0};
    // steady_clock milliseconds until which nothing is answered.
    std::atomic<int64_t> stallUntilMs_{0};
    long answersDue_ = 0;
    long sinceFaults_ = 0;
    std::mt19937 random_;
    // The last request the commands ran for, and what they answered: a frame with
    // the same opcode and sequence number is the program's resend, answered again
    // without running the command twice.
    bool answeredBefore_ = false;
    uint8_t lastOpcode_ = 0;
    uint8_t lastSequence_ = 0;
    Frame lastAnswer_{};
};

}  // namespace kerrova::sim
