#pragma once

#include <cstddef>
#include <map>

#include "document/CKerrovaDoc.h"
#include "document/SampleRing.h"

namespace kerrova {

// The chart's memory: a ring of samples per probe, filled with one sample per tick
// of the followed probe. A probe's ring outlives a switch to another probe; a probe
// removed from the registry takes its ring with it.
class ReadingHistory {
  public:
    explicit ReadingHistory(size_t capacity = SampleRing::kDefaultCapacity) : capacity_(capacity) {}

    // Stores the reading once (a repeated sequence number is ignored); true when
    // stored.
    bool add(const LastReading& reading);
    // The probe's samples, or nullptr before its first.
    const SampleRing* ring(const ProbeDevice* device) const;
    // Drops the rings of probes the registry no longer lists.
    void prune(const DeviceManager& manager);
    size_t memoryBytes() const;

  private:
    size_t capacity_;
    std::map<const ProbeDevice*, SampleRing> rings_;
    uint64_t lastSequence_ = 0;
};

}  // namespace kerrova
