#pragma once

#include <functional>
#include <memory>
#include <string>

#include "devices/DeviceManager.h"

namespace kerrova {

// The list of known probes and the temperature-unit marker, both kept in the
// current directory.
constexpr const char* kDeviceListFile = "Connect.txt";
// The marker's name is spelt this way in every installation; keep it.
constexpr const char* kCelsiusMarkerFile = "Celcius";

// True when the file can be opened for reading.
bool fileExists(const std::string& path);

// Makes the devices of the list's lines. The USB maker is given the model to start with.
struct DeviceFactory {
    std::function<std::unique_ptr<ProbeDevice>(ProbeModel)> usb;
    std::function<std::unique_ptr<ProbeDevice>(ProbeModel, uint32_t, uint16_t)> network;
    static DeviceFactory standard();
};

// The settings loaded at start: the unit from the marker, then the devices of the
// list file (a missing file gives no devices). Returns the number of devices added.
// Every other line of the file is kept in the manager's keptLines, whole.
int loadSettings(DeviceManager& manager, const std::string& folder = ".",
                 const DeviceFactory& factory = DeviceFactory::standard());
int loadDeviceList(DeviceManager& manager, const std::string& path,
                   const DeviceFactory& factory = DeviceFactory::standard());

// Writes every device's line, and the kept lines verbatim where they were, replacing
// the file in one step. An empty list leaves the file as it was. Returns true when
// the file was written.
bool saveDeviceList(const DeviceManager& manager, const std::string& path,
                    const std::function<bool()>& beforeRename = {});

// Flips the unit and creates or deletes the marker; failures with the file are
// ignored, the flag changes all the same.
void toggleTemperatureUnit(DeviceManager& manager, const std::string& folder = ".");

}  // namespace kerrova
