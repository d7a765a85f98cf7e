#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/ProbeDevice.h"

namespace kerrova {

// The one spelling of a target: "192.168.1.50:2300" (the port always given),
// "usb", or "serial:PATH". False (and error set) when the text names no probe.
bool canonicalTarget(const std::string& argument, std::string& name, std::string& error);

// The probes the exporter may talk to: those given on its command line or listed
// in a device list file, or any probe on the network when told so. A probe on USB
// or a serial port opens a local device node, so it must always be listed.
class AllowedTargets {
  public:
    // False (and error set) when the argument names no probe.
    bool add(const std::string& argument, std::string& error);
    // Adds every probe of a Connect.txt; false (and error set) when it cannot be read.
    bool addDeviceList(const std::string& path, std::string& error);
    void allowAnyNetworkTarget() { anyNetwork_ = true; }

    bool allows(const std::string& name) const;
    const std::set<std::string>& listed() const { return listed_; }
    bool empty() const { return listed_.empty() && !anyNetwork_; }

  private:
    std::set<std::string> listed_;
    bool anyNetwork_ = false;
};

}  // namespace kerrova
