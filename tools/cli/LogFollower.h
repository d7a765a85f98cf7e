#pragma once

#include <cstddef>

#include "document/CKerrovaDoc.h"

namespace kerrova {

// Follows one probe's log the way the monitor's poll does, for a stream of text:
// connect when needed, read the whole log after a (re)connection, then only the
// new entries. What was printed before an outage is not printed twice.
class LogFollower {
  public:
    struct Tick {
        size_t firstNewLine = 0;      // the document's lines from here on are new
        bool lostConnection = false;  // the probe stopped answering (said once per outage)
    };

    LogFollower(CKerrovaDoc& document, ProbeDevice& device);
    Tick tick();

  private:
    static bool continues(const LineStore& earlier, const LineStore& now);
    void remember(size_t from);

    CKerrovaDoc& document_;
    ProbeDevice& device_;
    LineStore shown_;
    bool reportedDown_ = false;
};

}  // namespace kerrova
