/*
 * Runs one scrape of a probe, from waiting for its lock to the finished snapshot. scrape takes the
 * target's lock, then the device's, puts a link with a deadline under the protocol, connects, and
 * lets readProbe and readAlarmRanges fill the snapshot; a failed read ends the reading and marks
 * the connection as failed. Events are updated only after a complete read. countedEvents and
 * continueEvents take the same target lock, so they do not see a scrape half done.
 */
#include "ProbeTarget.h"

#include <thread>

#include "DeadlineLink.h"

namespace kerrova {

namespace {

// An original probe reports one byte; above this it has no reading.
constexpr int32_t kOriginalTemperatureLimit = 140;

// Takes the lock unless the deadline passes first. Polled: a scrape waits here only
// while another scrape of the same probe runs, and the thread sanitizer does not see
// the timed locks of this C library.
bool lockBefore(std::mutex& lock, ProbeTarget::Clock::time_point deadline) {
    // The lock is tried before the clock is looked at, so a free lock is taken even when the
    // deadline has already passed.
    while (!lock.try_lock()) {
        if (ProbeTarget::Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Puts the deadline between the exchange and the device's link for one scrape.
class LentLink {
  public:
    LentLink(ProbeDevice& device, DeadlineLink::Clock::time_point deadline)
        : device_(device), link_(*device.transport, deadline) {
        device_.protocol.transport = &link_;
        device_.protocol.abortRequested = false;
    }
    // The destructor's body runs before link_ is destroyed, so the protocol is not left pointing
    // at a link that is gone.
    ~LentLink() { device_.protocol.transport = device_.transport.get(); }
    LentLink(const LentLink&) = delete;
    LentLink& operator=(const LentLink&) = delete;

  private:
    ProbeDevice& device_;
    DeadlineLink link_;
};

}  // namespace

// manager_ is declared before document_ and device_ and so exists when their initialisers use it.
// It takes over the device; device_ is only a plain pointer to it.
ProbeTarget::ProbeTarget(std::unique_ptr<ProbeDevice> device)
    : document_(manager_, ".", false), device_(manager_.addDevice(std::move(device))) {
    manager_.current = device_;
}

ProbeSnapshot ProbeTarget::scrape(Clock::time_point deadline, bool countEvents) {
    const auto started = Clock::now();
    ProbeSnapshot snapshot;
    if (lockBefore(lock_, deadline)) {
        // lockBefore already holds the lock, so this guard only takes on the unlocking. The guards
        // end in reverse order: link puts the transport back while both locks are still held.
        std::lock_guard scraping(lock_, std::adopt_lock);
        std::lock_guard device(device_->lock);
        LentLink link(*device_, deadline);
        // Read before connect, which can change the status; the event counter is told whether this
        // scrape had to make the connection.
        const bool wasConnected = device_->status == ConnectionStatus::Connected;
        if (device_->connect() == 0) {
            snapshot.up = readProbe(snapshot);
            if (!snapshot.up) device_->markConnectFailed();
        }
        if (snapshot.up && countEvents) {
            events_.update(document_, *device_, !wasConnected);
            countingEvents_ = true;
        }
        // Outside the test for success: once counting has begun, the totals are given even when
        // the probe is down. A scrape that never got the lock gives none, as events_ may be read
        // only under it.
        if (countingEvents_) snapshot.events = events_.totals();
    }
    snapshot.durationSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    return snapshot;
}

std::optional<EventCounter> ProbeTarget::countedEvents() {
    std::lock_guard scraping(lock_);
    if (!countingEvents_) return std::nullopt;
    return events_;
}

void ProbeTarget::continueEvents(EventCounter counted) {
    std::lock_guard scraping(lock_);
    events_ = std::move(counted);
    countingEvents_ = true;
}

bool ProbeTarget::readProbe(ProbeSnapshot& s) {
    ProbeProtocol& probe = device_->protocol;
    s.serialNumber = device_->serialNumber;
    s.firmwareVersion = device_->firmwareVersion;
    s.model = device_->model;

    Readings readings;
    if (probe.GetReadings(readings) != 0) return false;
    // Readings come in tenths: 1203 is 120.3 volts, 600 is 60 hertz.
    s.volts = readings.voltage / 10.0;
    s.hertz = readings.frequency / 10.0;
    s.loggingSuspended = readings.loggingSuspended != 0;
    // For an original probe 140 still counts and gives 60 degrees Celsius, while 141 leaves the
    // value absent.
    if (s.model == ProbeModel::Net || readings.temperature <= kOriginalTemperatureLimit)
        s.internalCelsius = fahrenheitToCelsius(readings.temperature);

    bool externalSensor = false;
    if (s.model == ProbeModel::Net) {
        int32_t external = -1;
        if (probe.GetExternalTemperature(external) != 0) return false;
        externalSensor = external != CKerrovaDoc::kNoExternalSensor;
        if (externalSensor) s.externalCelsius = fahrenheitToCelsius(external);
    }
    if (!readAlarmRanges(s, externalSensor)) return false;

    char location[CKerrovaDoc::kLocationBuffer] = {};
    if (probe.GetLocation(location, sizeof location) != 0) return false;
    s.location = location;
    return true;
}

// Limits come in mixed units: whole volts, tenths of a hertz (605 becomes 60.5) and whole degrees
// Fahrenheit. The ranges are added as they are read, so after a failure the snapshot holds only
// the first of them.
bool ProbeTarget::readAlarmRanges(ProbeSnapshot& s, bool externalSensor) {
    ProbeProtocol& probe = device_->protocol;
    int32_t high = -1, low = -1, enabled = 0, nightly = 0;
    if (probe.GetVoltageLimits(high, low, enabled) != 0) return false;
    s.alarms.push_back({"voltage", double(high), double(low), enabled != 0});
    if (probe.GetFrequencyLimits(high, low, enabled) != 0) return false;
    s.alarms.push_back({"frequency", high / 10.0, low / 10.0, enabled != 0});
    if (probe.GetTemperatureLimits(high, low, enabled, nightly) != 0) return false;
    s.alarms.push_back(
        {"temperature", fahrenheitToCelsius(high), fahrenheitToCelsius(low), enabled != 0});
    if (!externalSensor) return true;
    const int result = probe.GetExternalTemperatureLimits(high, low, enabled);
    // A probe that does not know the command still gave every other reading.
    if (result < 0) return true;
    if (result != 0) return false;
    s.alarms.push_back({"external_temperature", fahrenheitToCelsius(high), fahrenheitToCelsius(low),
                        enabled != 0});
    return true;
}

}  // namespace kerrova
