/*
 * Owns the probes in list order and hands out raw pointers to them. Those pointers, current and
 * the kept lines' after among them, are good only while the device is in the list, so removal
 * mends both before the device is freed.
 */
#include "devices/DeviceManager.h"

namespace kerrova {

DeviceManager& DeviceManager::instance() {
    static DeviceManager manager;
    return manager;
}

DeviceManager::~DeviceManager() {
    current = nullptr;
    while (!devices.empty()) {
        auto device = std::move(devices.front());
        devices.erase(devices.begin());
        device.reset();
    }
}

ProbeDevice* DeviceManager::addDevice(std::unique_ptr<ProbeDevice> device) {
    devices.push_back(std::move(device));
    return devices.back().get();
}

void DeviceManager::removeDeviceAt(int position) {
    if (position < 0 || position >= count()) return;
    // Moving it out leaves a null entry, so the comparisons below go through device, not through
    // the list.
    auto device = std::move(devices[static_cast<size_t>(position)]);
    if (device.get() == current) current = nullptr;
    // The lines that followed it now follow the device before it.
    const ProbeDevice* previous = position > 0 ? deviceAt(position - 1) : nullptr;
    for (KeptLine& line : keptLines)
        if (line.after == device.get()) line.after = previous;
    devices.erase(devices.begin() + position);
    device.reset();
}

ProbeDevice* DeviceManager::deviceAt(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return devices[static_cast<size_t>(position)].get();
}

}  // namespace kerrova
