/*
 * Drives a ProbeDevice against a simulated probe over loopback UDP and checks what connecting,
 * suspending and resuming leave in its public fields. A test puts faults into the simulator
 * options, builds simulator, server and device in that order, calls connect() and then reads the
 * device's state or the simulator's count of requests. connect() gives 0 or -1 and may be called
 * again after a failure or a resume. The later tests exchange nothing: they check the texts and
 * addresses of devices, and how DeviceManager keeps its selection while entries are removed.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "devices/DeviceManager.h"
#include "devices/ProbeDevice.h"
#include "link/UDPCommController.h"
#include "protocol/Opcodes.h"
#include "support/ScriptedPeer.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// The simulator plus a network device pointing at it.
struct DeviceOnSimulator {
    explicit DeviceOnSimulator(sim::SimOptions options = SimulatorFixture::recorded())
        : simulator(std::move(options)), server(simulator) {
        // Port 0 leaves the choice of a free port to the system, so the server must be running
        // before server.port() can be handed to the device.
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        device = createNetworkDevice(ProbeModel::Net, kLoopback, server.port());
    }
    // Declaration order matters: the server is built on the simulator, and destruction runs
    // backwards, so the device goes first and the simulator last.
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::unique_ptr<ProbeDevice> device;
};

TEST(ProbeDevice, ConnectReadsSerialAndVersion) {
    DeviceOnSimulator d;
    EXPECT_EQ(d.device->status, ConnectionStatus::NotConnected);
    ASSERT_EQ(d.device->connect(), 0);
    EXPECT_EQ(d.device->status, ConnectionStatus::Connected);
    EXPECT_EQ(d.device->serialNumber, 12345);
    EXPECT_EQ(d.device->firmwareVersion, "3.07");
    EXPECT_EQ(d.device->statusText, "Connected.");
    // The protocol points at the device's own string instead of holding a copy, so a version read
    // by a later connect is visible to it without another step.
    EXPECT_EQ(d.device->protocol.firmwareVersion, &d.device->firmwareVersion);
    EXPECT_TRUE(static_cast<bool>(d.device->transport->modelFound));

    size_t before = d.simulator.received().size();
    EXPECT_EQ(d.device->connect(), 0);  // already connected: nothing sent
    EXPECT_EQ(d.simulator.received().size(), before);
}

TEST(ProbeDevice, ConnectWithFirmwareVersionRefusedFails) {
    sim::SimOptions options = SimulatorFixture::recorded();
    // The serial number is read before the version, which is why the failed connect still leaves
    // 12345 in the device while statusText stays as it was.
    options.faults.refuse = {opcode::GetFirmwareVersion};
    DeviceOnSimulator d(options);
    d.device->statusText = "earlier reading";
    EXPECT_EQ(d.device->connect(), -1);
    EXPECT_EQ(d.device->status, ConnectionStatus::ConnectFailed);
    EXPECT_EQ(d.device->serialNumber, 12345);
    EXPECT_EQ(d.device->statusText, "earlier reading");
}

TEST(ProbeDevice, ConnectToASilentProbeFails) {
    sim::SimOptions options = SimulatorFixture::recorded();
    options.faults.silent = true;
    DeviceOnSimulator d(options);
    EXPECT_EQ(d.device->connect(), -1);
    EXPECT_EQ(d.device->status, ConnectionStatus::ConnectFailed);
    EXPECT_EQ(d.device->serialNumber, 0);
    // Every later tick tries again; once it answers, the device connects.
    d.simulator.setSilent(false);
    EXPECT_EQ(d.device->connect(), 0);
}

// A probe whose first answer came from another port, which then fell silent: the
// failed connect leaves the sends there, the next one starts again from the
// configured port.
TEST(ProbeDevice, ConnectAfterAFailureStartsFromTheConfiguredPort) {
    sim::ProbeSimulator simulator(SimulatorFixture::recorded());
    sim::UdpProbeServer server(simulator);
    ASSERT_TRUE(server.start(0));
    // The counter makes the predicate true for the first call alone, since answers++ yields 0 once
    // and then 1, 2 and so on.
    std::atomic<int> answers{0};
    ScriptedPeer peer(relayTo(server.port(), [&] { return answers++ == 0; }));
    peer.silenceOtherPort();
    auto device = createNetworkDevice(ProbeModel::Net, kLoopback, peer.port());
    auto* link = dynamic_cast<UDPCommController*>(device->transport.get());
    ASSERT_NE(link, nullptr);

    EXPECT_EQ(device->connect(), -1);
    EXPECT_EQ(device->status, ConnectionStatus::ConnectFailed);
    EXPECT_EQ(link->currentPeerPort(), peer.otherPort());
    EXPECT_EQ(device->connect(), 0);
    EXPECT_EQ(device->status, ConnectionStatus::Connected);
    EXPECT_EQ(device->serialNumber, 12345);
    EXPECT_EQ(link->currentPeerPort(), peer.port());
}

TEST(ProbeDevice, SuspendThenResume) {
    DeviceOnSimulator d;
    ASSERT_EQ(d.device->connect(), 0);
    d.device->suspend();
    EXPECT_EQ(d.device->status, ConnectionStatus::NotConnected);
    EXPECT_EQ(d.device->transport->state, CommState::Closed);
    EXPECT_TRUE(d.device->suspended);
    // The abort flag stays up for as long as the device is suspended. resume() lowers it but does
    // not reconnect, so the status remains NotConnected until connect() is called.
    EXPECT_TRUE(d.device->protocol.abortRequested);
    EXPECT_FALSE(d.device->logReadable);
    d.device->resume();
    EXPECT_EQ(d.device->status, ConnectionStatus::NotConnected);
    EXPECT_FALSE(d.device->suspended);
    EXPECT_FALSE(d.device->protocol.abortRequested);
    EXPECT_FALSE(d.device->logReadable);
    EXPECT_EQ(d.device->connect(), 0);
}

TEST(ProbeDevice, SuspendNestsInsideAHeldLock) {
    DeviceOnSimulator d;
    // suspend() and resume() run here on the thread that already holds the lock, so a lock they
    // take themselves has to be recursive; with a plain mutex this test would hang.
    std::lock_guard tick(d.device->lock);  // the view's tick holds the lock
    d.device->suspend();
    d.device->resume();
    EXPECT_FALSE(d.device->suspended);
}

TEST(ProbeDevice, SuspendFromAnotherThreadEndsAWaitingExchange) {
    sim::SimOptions options = SimulatorFixture::recorded();
    // The three times belong together: the answer takes 10 s, the timeout is 5 s and the test
    // allows 3 s. Finishing in time therefore proves that suspend() ended the wait, not the
    // timeout.
    options.faults.delayMs = 10000;
    DeviceOnSimulator d(options);
    d.device->protocol.timeoutMs = 5000;
    d.device->protocol.skipSync = true;
    int result = 0;
    std::thread worker([&] {
        int32_t serial = 0;
        result = d.device->protocol.GetSerialNumber(serial);
    });
    // Waits until the request has reached the simulator; a suspend() before that would not test an
    // exchange that is already waiting.
    while (d.simulator.requestCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto started = std::chrono::steady_clock::now();
    d.device->suspend();
    // result is a plain int written by the worker, so it may be read only after the join.
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(ProbeDevice, DescribeTexts) {
    // The address is held with its first byte highest: C0 A8 01 32 is 192, 168, 1, 50. The serial
    // number is padded to eight digits, except that -1 is printed as it is.
    auto net = createNetworkDevice(ProbeModel::Net, 0xC0A80132, 2300);  // 192.168.1.50
    net->serialNumber = 12345;
    EXPECT_EQ(net->describe(), "192.168.1.50 2300 (00012345)");
    net->serialNumber = -1;
    EXPECT_EQ(net->describe(), "192.168.1.50 2300 (-1)");
    EXPECT_EQ(net->peerAddress(), 0xC0A80132u);
    EXPECT_EQ(net->peerPort(), 2300);

    // A device on USB: no address, no port. Its transport is irrelevant here.
    ProbeDevice usb(ProbeModel::Original, TransportKind::Usb,
                    std::make_unique<UDPCommController>(0x01020304, 99));
    EXPECT_EQ(usb.describe(), "USB (00000000)");
    // The device's transport kind decides, so the 0x01020304 and 99 inside the UDP controller do
    // not show through.
    EXPECT_EQ(usb.peerAddress(), 0u);
    EXPECT_EQ(usb.peerPort(), 0);
}

TEST(ProbeDevice, StatusTexts) {
    EXPECT_STREQ(statusTexts[0], "Connected.");
    EXPECT_STREQ(statusTexts[1], "Not connected.");
    EXPECT_STREQ(statusTexts[2], "Connect failed.");
}

TEST(DeviceManager, RemovingTheSelectedDeviceReturnsToSummary) {
    DeviceManager manager;
    // The manager takes ownership and hands back a plain pointer, valid until that entry is
    // removed. Adding neither selects the device nor raises listChanged.
    ProbeDevice* first = manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, 1));
    ProbeDevice* second = manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, 2));
    EXPECT_EQ(manager.current, nullptr);
    EXPECT_FALSE(manager.listChanged);
    manager.current = second;

    // With two entries the valid indexes are 0 and 1, so -1 and 2 lie just outside on either side
    // and are ignored.
    manager.removeDeviceAt(-1);
    manager.removeDeviceAt(2);
    EXPECT_EQ(manager.count(), 2);
    EXPECT_EQ(manager.current, second);

    // Removal shifts the later entries down: second moves from index 1 to 0. The selection is a
    // pointer, not an index, so it still names the same device.
    manager.removeDeviceAt(0);
    EXPECT_EQ(manager.current, second);
    EXPECT_EQ(manager.deviceAt(0), second);
    (void)first;
    manager.removeDeviceAt(0);
    EXPECT_EQ(manager.current, nullptr);
    EXPECT_EQ(manager.count(), 0);
}

TEST(DeviceManager, InstanceIsOneRegistry) {
    EXPECT_EQ(&DeviceManager::instance(), &DeviceManager::instance());
    EXPECT_FALSE(DeviceManager::instance().celsius);
    EXPECT_EQ(DeviceManager::instance().current, nullptr);
}

}  // namespace
