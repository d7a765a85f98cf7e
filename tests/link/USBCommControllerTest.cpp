/*
 * Checks how the USB link chooses between a bridge's serial port and a HID device, and how it
 * gives up what it holds on failure or close. A test sets the entries that the discovery returns,
 * then opens the link itself or goes through the device's connect. The outcome is judged by the
 * model, the link kind, the serial number and the request counts of the simulators. Tests that
 * lose a link then change the list and connect again on the same objects, so they also show that a
 * failed link can be used anew.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/SerialCommDevice.h"
#include "link/USBCommController.h"
#include "support/FakeHid.h"
#include "support/PtySimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;
using Clock = std::chrono::steady_clock;

namespace {

// Differs from the 12345 that the pty simulator reports, so the serial number alone shows which of
// the two probes answered.
constexpr uint32_t kHidSerial = 777;

std::shared_ptr<FakeHidBackend> originalProbeOnHid() {
    auto hid = std::make_shared<FakeHidBackend>();
    hid->answerLikeAProbe(kHidSerial);
    return hid;
}

TEST(USBCommController, NetBridgeIsPreferredOverTheHidDevice) {
    auto hid = originalProbeOnHid();
    PtySimulatorFixture f(SimulatorFixture::recorded(), false, hid);
    ASSERT_EQ(f.device->connect(), 0);
    EXPECT_EQ(f.device->model, ProbeModel::Net);
    EXPECT_EQ(f.link->linkKind(), USBCommController::SerialLink);
    EXPECT_EQ(f.device->serialNumber, 12345);
    // A bridge that answers ends the search: the HID device is not even opened, rather than opened
    // and then dropped.
    EXPECT_TRUE(hid->opened().empty());
}

TEST(USBCommController, BridgesWithOtherIdentifiersAreIgnored) {
    auto hid = originalProbeOnHid();
    PtySimulatorFixture f(SimulatorFixture::recorded(), false, hid);
    // Both entries lead to a port with a live simulator behind it, so only the identifiers can
    // rule them out. The first has the wrong product, the second the wrong vendor.
    f.discovery->setEntries({{{BridgeVendorId, 0xEA61, "1", "/sys/1"}, f.server.path()},
                             {{0x0403, BridgeProductId, "2", "/sys/2"}, f.server.path()}});
    // Set to the opposite of the expected result, so that Original below must have been written by
    // the connect.
    f.device->model = ProbeModel::Net;
    ASSERT_EQ(f.device->connect(), 0);
    EXPECT_EQ(f.device->model, ProbeModel::Original);
    EXPECT_EQ(f.link->linkKind(), USBCommController::HidLink);
    EXPECT_EQ(f.device->serialNumber, static_cast<int32_t>(kHidSerial));
    EXPECT_EQ(f.simulator.requestCount(), 0);
}

TEST(USBCommController, NeitherLinkMeansFailedAndTheModelStays) {
    PtySimulatorFixture f;
    f.discovery->setEntries({});
    // A failed open that fell back to Original would show against this value.
    f.device->model = ProbeModel::Net;
    EXPECT_EQ(f.link->open(), -1);
    EXPECT_EQ(f.link->state, CommState::Failed);
    EXPECT_EQ(f.device->model, ProbeModel::Net);
    EXPECT_EQ(f.link->linkKind(), USBCommController::NoLink);
}

TEST(USBCommController, BridgeWithoutAPortAndAPortHeldElsewhereAreSkipped) {
    PtySimulatorFixture f;
    sim::ProbeSimulator other{sim::SimOptions{}};
    sim::PtyProbeServer busy(other);
    ASSERT_TRUE(busy.start());
    // While this device holds the port, the link cannot take it and has to move on to the next
    // entry.
    SerialCommDevice holder(busy.path());
    ASSERT_EQ(holder.open(), 0);

    // The usable bridge comes last, behind one without a port and one whose port is held, so
    // neither may end the search.
    f.discovery->setEntries({{{BridgeVendorId, BridgeProductId, "1", "/sys/1"}, ""},
                             StaticBridgeDiscovery::netProbeOn(busy.path(), "2"),
                             StaticBridgeDiscovery::netProbeOn(f.server.path(), "3")});
    ASSERT_EQ(f.device->connect(), 0);
    EXPECT_EQ(f.device->model, ProbeModel::Net);
    EXPECT_GT(f.simulator.requestCount(), 0);
    EXPECT_EQ(other.requestCount(), 0);
}

// Probes left with the bridge's default serial text: each is its own bridge, told
// apart by its device path, and the second can be reached.
TEST(USBCommController, BridgesWithTheSameSerialTextAreTwoBridges) {
    PtySimulatorFixture f;
    sim::ProbeSimulator other{sim::SimOptions{}};
    sim::PtyProbeServer busy(other);
    ASSERT_TRUE(busy.start());
    SerialCommDevice holder(busy.path());
    ASSERT_EQ(holder.open(), 0);

    f.discovery->setEntries({StaticBridgeDiscovery::netProbeOn(busy.path(), "0001"),
                             StaticBridgeDiscovery::netProbeOn(f.server.path(), "0001")});
    // A list merged by serial text would hold one port here, and if that were the busy one, the
    // free probe could not be reached.
    auto ports = listBridgePorts(*f.discovery, BridgeVendorId, BridgeProductId);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].portNumber, busy.path());
    EXPECT_EQ(ports[1].portNumber, f.server.path());
    ASSERT_EQ(f.device->connect(), 0);
    EXPECT_GT(f.simulator.requestCount(), 0);
}

TEST(USBCommController, ListingKeepsBridgesWithAPortAndReadsTheirSerial) {
    StaticBridgeDiscovery discovery({{{BridgeVendorId, BridgeProductId, "00123 A", "/sys/a"}, "/dev/a"},
                                     {{BridgeVendorId, BridgeProductId, "B7", "/sys/b"}, "/dev/b"},
                                     {{BridgeVendorId, 0xEA70, "9", "/sys/c"}, "/dev/c"},
                                     {{BridgeVendorId, BridgeProductId, "5", "/sys/5"}, ""}});
    // Zero for vendor and product means no filter: the 0xEA70 bridge is listed too, and just the
    // entry with an empty port is dropped.
    auto all = listBridgePorts(discovery, 0, 0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].portNumber, "/dev/a");
    // The number is read from the leading digits, so "00123 A" gives 123. Text that starts with a
    // letter, such as "B7", gives 0 and still keeps its place in the list.
    EXPECT_EQ(all[0].bridgeSerial, 123);
    EXPECT_EQ(all[1].bridgeSerial, 0);
    auto filtered = listBridgePorts(discovery, BridgeVendorId, 0xEA70);
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].portNumber, "/dev/c");
    auto selected = selectBridgePorts(all, BridgeVendorId, BridgeProductId);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[1].portNumber, "/dev/b");
}

TEST(USBCommController, OpenTwiceDoesNoSecondDiscovery) {
    PtySimulatorFixture f;
    EXPECT_EQ(f.link->open(), 0);
    // Opening an open link succeeds and changes nothing, whereas the UDP link answers -1 to a
    // second open.
    EXPECT_EQ(f.link->open(), 0);
    EXPECT_EQ(f.discovery->scans(), 1);
    EXPECT_EQ(f.link->state, CommState::Open);
}

TEST(USBCommController, ReceiveFailureClosesTheLinkAndTheNextOpenFindsTheOtherModel) {
    auto hid = originalProbeOnHid();
    PtySimulatorFixture f(SimulatorFixture::recorded(), false, hid);
    ASSERT_EQ(f.device->connect(), 0);
    ASSERT_EQ(f.device->model, ProbeModel::Net);

    // Unplugged: the line hangs up and the bridge is gone from the list.
    f.server.stop();
    f.discovery->setEntries({});
    uint8_t buffer[kFrameSize];
    // A line that hangs up is an error, not a time-out, and the link moves to Failed by itself.
    EXPECT_EQ(f.link->receive(buffer, kFrameSize, 2000), -1);
    EXPECT_EQ(f.link->state, CommState::Failed);
    EXPECT_EQ(f.link->send(buffer, kFrameSize), -1);

    // The failure was met on the link directly, so the test sets the device's status back before
    // it connects anew.
    f.device->status = ConnectionStatus::NotConnected;
    ASSERT_EQ(f.device->connect(), 0);
    EXPECT_EQ(f.device->model, ProbeModel::Original);
    EXPECT_EQ(f.device->serialNumber, static_cast<int32_t>(kHidSerial));
    // One scan for each connect: the failed receive and the refused send do not search for
    // bridges.
    EXPECT_EQ(f.discovery->scans(), 2);
}

TEST(USBCommController, HidFailureReleasesTheDeviceAndTheBridgeIsFoundNext) {
    auto hid = originalProbeOnHid();
    PtySimulatorFixture f(SimulatorFixture::recorded(), false, hid);
    f.discovery->setEntries({});
    ASSERT_EQ(f.device->connect(), 0);
    ASSERT_EQ(f.device->model, ProbeModel::Original);
    // An open HID link holds two handles, and both must be gone after the failure.
    ASSERT_EQ(hid->liveHandles(), 2);

    hid->failReads();
    uint8_t buffer[kFrameSize];
    EXPECT_EQ(f.link->receive(buffer, kFrameSize, 1000), -1);
    EXPECT_EQ(f.link->state, CommState::Failed);
    // No close was called: the failed receive itself released the handles.
    EXPECT_EQ(hid->liveHandles(), 0);

    f.discovery->setEntries({StaticBridgeDiscovery::netProbeOn(f.server.path())});
    f.device->status = ConnectionStatus::NotConnected;
    ASSERT_EQ(f.device->connect(), 0);
    EXPECT_EQ(f.device->model, ProbeModel::Net);
    EXPECT_EQ(f.device->serialNumber, 12345);
}

TEST(USBCommController, CloseReleasesThePortAndFromAnotherThreadEndsAWaitingReceive) {
    PtySimulatorFixture f;
    ASSERT_EQ(f.link->open(), 0);
    // Starts at a value other than -1, so the result checked below must come from the receive.
    int result = 0;
    auto start = Clock::now();
    std::thread waiter([&] {
        uint8_t buffer[kFrameSize];
        result = f.link->receive(buffer, kFrameSize, 20000);
    });
    // Gives the thread time to enter the receive, so that the close meets a call already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f.link->close(), 0);
    // The thread writes the result without a lock, so it may be read only after the join.
    waiter.join();
    EXPECT_EQ(result, -1);
    // Half of the 20 s time-out, so a receive that had simply run out of time would fail here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(f.link->state, CommState::Closed);

    SerialCommDevice other(f.server.path());
    EXPECT_EQ(other.open(), 0);  // the transport no longer holds the port
}

}  // namespace
