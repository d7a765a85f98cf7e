#include <gtest/gtest.h>

#include "link/BridgeDiscovery.h"
#include "link/HidapiBackend.h"
#include "link/UdevBridgeDiscovery.h"

using namespace kerrova;

namespace {

// The system's own facilities, on whatever this machine has attached: what they
// list must be device nodes with the identifiers they claim.
TEST(SystemDiscovery, UdevListsOnlyDeviceNodesOfUsbBridges) {
    UdevBridgeDiscovery discovery;
    auto ports = listBridgePorts(discovery, 0, 0);
    for (const BridgePort& port : ports) {
        EXPECT_EQ(port.portNumber.rfind("/dev/", 0), 0u) << port.portNumber;
        EXPECT_NE(port.vendorId, 0) << port.portNumber;
    }
    for (const BridgePort& port : selectBridgePorts(ports, BridgeVendorId, BridgeProductId))
        EXPECT_EQ(port.productId, BridgeProductId);
    EXPECT_EQ(discovery.findComPortNumber({0, 0, "no such bridge", "/sys/none"}), "");
}

TEST(SystemDiscovery, HidapiListsDeviceNodes) {
    for (const HidDeviceInfo& info : HidapiBackend().enumerate())
        EXPECT_EQ(info.path.rfind("/dev/", 0), 0u) << info.path;
    int error = 0;
    EXPECT_EQ(HidapiBackend().open("/dev/kerrova-no-such-hidraw", error), nullptr);
}

}  // namespace
