/*
 * Sorts readings into one ring per device address: add creates a ring at the device's first
 * reading, ring lends it out for reading, and prune is the step that removes it.
 */
#include "document/ReadingHistory.h"

#include <algorithm>

namespace kerrova {

bool ReadingHistory::add(const LastReading& reading) {
    if (reading.device == nullptr || reading.sequence == lastSequence_) return false;
    lastSequence_ = reading.sequence;
    auto it = rings_.try_emplace(reading.device, capacity_).first;
    it->second.push(reading.sample);
    return true;
}

const SampleRing* ReadingHistory::ring(const ProbeDevice* device) const {
    auto it = rings_.find(device);
    // Map entries do not move, so the pointer stays good while other probes are added, until prune
    // erases this one.
    return it == rings_.end() ? nullptr : &it->second;
}

void ReadingHistory::prune(const DeviceManager& manager) {
    std::erase_if(rings_, [&manager](const auto& entry) {
        return std::none_of(manager.devices.begin(), manager.devices.end(),
                            [&](const auto& device) { return device.get() == entry.first; });
    });
}

size_t ReadingHistory::memoryBytes() const {
    size_t bytes = 0;
    for (const auto& [device, ring] : rings_) bytes += ring.memoryBytes();
    return bytes;
}

}  // namespace kerrova
