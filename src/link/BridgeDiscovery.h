#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kerrova {

class SerialCommDevice;

// The USB identifiers of the NET probe's USB-to-UART bridge.
constexpr uint16_t BridgeVendorId = 4292;    // 0x10C4
constexpr uint16_t BridgeProductId = 60000;  // 0xEA60

// One bridge with a serial port, as found by the discovery.
struct BridgePort {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The port's device path, e.g. /dev/ttyUSB0: the system's name of the port.
    std::string portNumber;
    // The bridge's serial-number string read as a decimal number (0 when it does
    // not start with digits); informational.
    int32_t bridgeSerial = 0;
};

// What identifies an attached bridge. Bridges left with their maker's default
// serial text share it: the device path tells them apart.
struct BridgeIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;
    // The bridge's USB device in the system (its sysfs path).
    std::string devicePath;
    bool operator==(const BridgeIdentity&) const = default;
};

// How attached bridges and their ports are found; the system's is
// UdevBridgeDiscovery, tests list their own.
class BridgeDiscovery {
  public:
    virtual ~BridgeDiscovery() = default;
    // Every attached bridge, in discovery order.
    virtual std::vector<BridgeIdentity> bridges() = 0;
    // The port of this bridge (one of bridges()); empty when it has none.
    virtual std::string findComPortNumber(const BridgeIdentity& bridge) = 0;
};

// The bridges whose port is known; a filter of (0, 0) takes every bridge,
// otherwise both identifiers must match.
std::vector<BridgePort> listBridgePorts(BridgeDiscovery& discovery, uint16_t vendorFilter,
                                        uint16_t productFilter);
// The entries with both identifiers equal to the ones asked for, in list order.
std::vector<BridgePort> selectBridgePorts(const std::vector<BridgePort>& list, uint16_t vendorId,
                                          uint16_t productId);
// Opens the device on the first port of the list that opens and sets its line;
// false (and the device closed) when none does.
bool openFirstBridgePort(const std::vector<BridgePort>& list, SerialCommDevice& device);

}  // namespace kerrova
