#pragma once

#include <atomic>

#include "operations/OperationContext.h"

namespace kerrova::cli {

// kerrova-cli never dies of a closed output: a write to it fails and is reported.
void ignoreBrokenPipes();

// SIGINT, SIGTERM and SIGHUP during a command that writes to the probe. Before the
// first write a signal cancels: the exchange under way ends (the probe's abort flag)
// and the command ends with "Canceled". Once the series has begun writing it runs to
// its end; a second signal after that forces the end, leaving the probe possibly
// half-written. The handlers are installed whatever the signals' inherited
// disposition was (a background job of a script starts with SIGINT ignored).
class WriteSeriesInterruption {
  public:
    // abortFlag: the protocol's abortRequested, raised on a cancel or a forced end.
    explicit WriteSeriesInterruption(std::atomic<bool>* abortFlag = nullptr);
    ~WriteSeriesInterruption();
    WriteSeriesInterruption(const WriteSeriesInterruption&) = delete;
    WriteSeriesInterruption& operator=(const WriteSeriesInterruption&) = delete;

    // The flag to raise once the device exists (connect may take a while).
    void setAbortFlag(std::atomic<bool>* abortFlag);
    // The operation's context: cancel, force and writing wired to the signals.
    OperationContext context(OperationContext base) const;

    bool cancelled() const;
    bool forced() const;
    // "Canceled" or, after a forced end, that the probe may be half-written, on
    // stderr; returns 1. Null when neither happened.
    int reportEnd() const;
    // True when a cancel or a forced end happened.
    bool ended() const { return cancelled() || forced(); }
};

}  // namespace kerrova::cli
