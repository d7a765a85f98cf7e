#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "EventCounter.h"
#include "ProbeSnapshot.h"
#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"

namespace kerrova {

// One probe the exporter scrapes: its device (the link stays open between
// scrapes), a document for its log, and the lock that lets one scrape at a time
// talk to it.
class ProbeTarget {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ProbeTarget(std::unique_ptr<ProbeDevice> device);
    ProbeTarget(const ProbeTarget&) = delete;
    ProbeTarget& operator=(const ProbeTarget&) = delete;

    // Reads the probe, and its new log events when asked. Gives up at the deadline:
    // a probe that has not answered everything by then is down for this scrape.
    ProbeSnapshot scrape(Clock::time_point deadline, bool countEvents);

    // The event counts so far, when this probe's events are counted: kept by the
    // exporter when it forgets the probe, for a new link to the same probe to go on
    // from. Waits for a running scrape.
    std::optional<EventCounter> countedEvents();
    // Goes on counting from counts kept of an earlier link; before the first scrape.
    void continueEvents(EventCounter counted);

  private:
    bool readProbe(ProbeSnapshot& snapshot);
    bool readAlarmRanges(ProbeSnapshot& snapshot, bool externalSensor);

    std::mutex lock_;
    DeviceManager manager_;
    CKerrovaDoc document_;
    ProbeDevice* device_;
    EventCounter events_;
    bool countingEvents_ = false;
};

}  // namespace kerrova
