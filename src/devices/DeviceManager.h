#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/ProbeDevice.h"

namespace kerrova {

// Every known probe, the selected one, and the temperature unit. Used only from
// the user-interface thread.
class DeviceManager {
  public:
    // The process-wide registry, created at first use and destroyed at exit.
    static DeviceManager& instance();

    DeviceManager() = default;
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Appends a device; it is neither selected nor does the list count as changed.
    ProbeDevice* addDevice(std::unique_ptr<ProbeDevice> device);
    // Removes and destroys the device at a zero-based position; outside the list,
    // nothing happens. Removing the selected device returns to summary mode.
    void removeDeviceAt(int position);
    int count() const { return static_cast<int>(devices.size()); }
    ProbeDevice* deviceAt(int position) const;

    // A line of the device list that made no device (a comment, a host name, a
    // port out of range), kept to be written back where it was: after the device
    // `after` (null: before every device).
    struct KeptLine {
        const ProbeDevice* after = nullptr;
        std::string text;
    };
    std::vector<KeptLine> keptLines;

    bool celsius = false;
    bool listChanged = false;
    ProbeDevice* current = nullptr;
    std::vector<std::unique_ptr<ProbeDevice>> devices;
};

}  // namespace kerrova
