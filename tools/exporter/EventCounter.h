#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "document/CKerrovaDoc.h"

namespace kerrova {

// Counts one probe's new log events by event text, with the document's new-entries
// read: the log is read from its start only to find its end (at the first count, and
// after a reconnection, when the probe may have lost its place), never per scrape.
class EventCounter {
  public:
    // Reads what the probe logged since the last call. The device is the
    // document's current one, connected, and its lock is held. A read cut short
    // goes on at the next call.
    void update(CKerrovaDoc& document, ProbeDevice& device, bool reconnected);

    const std::map<std::string, uint64_t>& totals() const { return totals_; }

    // The event text of a log line ("VOLTAGE HIGH ALARM" of "... event=VOLTAGE HIGH
    // ALARM 133Vac temperature=76F"); empty for a line that is no event.
    static std::string eventOf(const std::string& line, ProbeModel model);

  private:
    // A read from the start of the log. Lines up to the last one counted before
    // (the anchor) were counted already; the rest is counted once the read reaches
    // the end, or nothing at all for the very first read.
    void startPass(bool countAtEnd);
    void take(const std::string& line, ProbeModel model);

    bool started_ = false;
    bool passPending_ = false;  // StartLogRead and a read from the start are due
    bool inPass_ = false;
    bool countAtEnd_ = false;
    std::string anchor_;    // the last event line counted
    std::string passLast_;  // the last event line of the pass so far
    std::map<std::string, uint64_t> pending_;
    std::map<std::string, uint64_t> totals_;
};

}  // namespace kerrova
