#pragma once

#include "link/BridgeDiscovery.h"

namespace kerrova {

// Finds USB serial bridges through libudev: every tty whose USB device parent
// gives idVendor, idProduct and serial (and its sysfs path, which tells apart
// bridges with the same serial text); the tty's device node is the port.
class UdevBridgeDiscovery : public BridgeDiscovery {
  public:
    std::vector<BridgeIdentity> bridges() override;
    std::string findComPortNumber(const BridgeIdentity& bridge) override;
};

}  // namespace kerrova
