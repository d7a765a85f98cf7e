/*
 * Turns the attached USB bridges into a list of serial ports, narrows that list by identifier, and
 * opens a device on the first port that works. The list holds plain copies taken at one moment, so
 * a port in it may have gone by the time it is tried; the opening step moves on to the next entry
 * then.
 */
#include "link/BridgeDiscovery.h"

#include <charconv>

#include "link/SerialCommDevice.h"

namespace kerrova {

namespace {

// Parsing stops at the first non-digit: "0012AB" gives 12, "AB12" gives 0. A number too large for
// int32_t also gives 0.
int32_t leadingNumber(const std::string& text) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return error == std::errc() ? value : 0;
}

}  // namespace

std::vector<BridgePort> listBridgePorts(BridgeDiscovery& discovery, uint16_t vendorFilter,
                                        uint16_t productFilter) {
    // Both must be 0 to switch the filter off; (4292, 0) still asks for product 0 exactly.
    const bool everyBridge = vendorFilter == 0 && productFilter == 0;
    std::vector<BridgePort> list;
    for (const BridgeIdentity& bridge : discovery.bridges()) {
        if (!everyBridge && (bridge.vendorId != vendorFilter || bridge.productId != productFilter))
            continue;
        std::string port = discovery.findComPortNumber(bridge);
        if (port.empty()) continue;
        list.push_back({bridge.vendorId, bridge.productId, port, leadingNumber(bridge.serial)});
    }
    return list;
}

std::vector<BridgePort> selectBridgePorts(const std::vector<BridgePort>& list, uint16_t vendorId,
                                          uint16_t productId) {
    std::vector<BridgePort> selected;
    for (const BridgePort& port : list)
        if (port.vendorId == vendorId && port.productId == productId) selected.push_back(port);
    return selected;
}

bool openFirstBridgePort(const std::vector<BridgePort>& list, SerialCommDevice& device) {
    for (const BridgePort& port : list) {
        // Set before open, because deviceOpen takes the path from this field.
        device.portNumber = port.portNumber;
        if (device.open() != 0) continue;
        if (device.configureLine() == 0) return true;
        // A port that refuses the line settings cannot carry frames.
        device.close();
    }
    return false;
}

}  // namespace kerrova
