#pragma once

#include "link/BridgeDiscovery.h"

namespace kerrova {

// Finds USB serial bridges through libudev: every tty whose USB device parent
// gives idVendor, idProduct and serial; the tty's device node is the port.
class UdevBridgeDiscovery : public BridgeDiscovery {
  public:
    std::vector<BridgeIdentity> bridges() override;
    std::string findComPortNumber(uint16_t vendorId, uint16_t productId,
                                  const std::string& serial) override;
};

}  // namespace kerrova
