#pragma once

#include <cstdint>

#include "protocol/Frame.h"

namespace kerrova {

class ProbeProtocol;

// The probe's two ways of handing out its log, each with its own read position:
// decoded records (RewindLog, ReadLogRecord) and raw entries (StartLogRead,
// ReadFlashEntry).
enum class LogStream : uint8_t { Records, Entries };

// Told of every log read the exchange makes, whoever makes it, in the order the
// probe answered: whatever keeps the program's place in the probe's log sees each
// record the probe hands out, and each moment its read position became unknown.
// The calls come from the thread doing the exchange; those given the protocol may
// make exchanges of their own (never log reads).
class LogReadObserver {
  public:
    virtual ~LogReadObserver() = default;
    // Before a rewind goes out.
    virtual void beforeRewind(ProbeProtocol& probe, LogStream stream) = 0;
    // The probe answered a rewind: its read position is at the log's start.
    virtual void rewound(LogStream stream) = 0;
    // The probe answered a read with this frame (a record, an entry, or the end of
    // the log).
    virtual void handedOut(ProbeProtocol& probe, LogStream stream, const Frame& answer) = 0;
    // A cut read was answered when sent again: the probe gave the record of the
    // first sending, unless it forgot that request (a power cycle) and read on.
    virtual void resent() = 0;
    // The probe's read position is not known any more: a read or rewind went out
    // and its answer never came, and another request followed it.
    virtual void positionLost() = 0;
};

}  // namespace kerrova
