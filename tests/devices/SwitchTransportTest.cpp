/*
 * Switches a device between UDP and USB transports and checks what is replaced and what survives.
 * Each switching test begins with a connected device, calls switchTransport() and compares the
 * transport pointer, the status and the remembered readings. A switch to a different target puts a
 * new transport in place and leaves the device NotConnected, so connect() has to follow before its
 * readings are fresh. expectWired() is the common check that the device and its protocol work with
 * the new transport.
 */
#include <gtest/gtest.h>

#include "devices/ProbeDevice.h"
#include "link/UDPCommController.h"
#include "link/USBCommController.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// A network device connected to a simulator.
struct ConnectedNetworkDevice {
    // Throws when the server or the connection fails, because a gtest ASSERT cannot be used in a
    // constructor. A test body thus starts from status Connected.
    ConnectedNetworkDevice() : simulator(SimulatorFixture::recorded()), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        device = createNetworkDevice(ProbeModel::Net, kLoopback, server.port());
        if (device->connect() != 0) throw std::runtime_error("no connection");
    }
    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::unique_ptr<ProbeDevice> device;
};

// The device owns its transport, so a switch destroys the old one and the protocol's pointer must
// follow or it would dangle. The abort flag must be down too, as suspend() raises it. A failing
// ASSERT here leaves only this helper, not the calling test.
void expectWired(const ProbeDevice& device) {
    ASSERT_NE(device.transport, nullptr);
    EXPECT_TRUE(static_cast<bool>(device.transport->modelFound));
    EXPECT_EQ(device.protocol.transport, device.transport.get());
    EXPECT_FALSE(device.suspended);
    EXPECT_FALSE(device.protocol.abortRequested);
}

TEST(SwitchTransport, SameAddressAndPortChangesNothing) {
    ConnectedNetworkDevice d;
    CommController* before = d.device->transport.get();
    d.device->switchTransport(TransportKind::Network, kLoopback, d.server.port());
    EXPECT_EQ(d.device->transport.get(), before);
    EXPECT_EQ(d.device->status, ConnectionStatus::Connected);
    EXPECT_EQ(d.device->transport->state, CommState::Open);
    EXPECT_TRUE(d.device->logReadable);
}

TEST(SwitchTransport, OtherPortMakesANewUdpTransportAndTheDeviceNotConnected) {
    ConnectedNetworkDevice d;
    sim::SimOptions options;
    // A serial number other than the recorded 12345 shows which of the two simulators answered the
    // connect at the end.
    options.initial.serialNumber = 4242;
    SimulatorFixture second(options);

    d.device->switchTransport(TransportKind::Network, kLoopback, second.server.port());
    EXPECT_EQ(d.device->status, ConnectionStatus::NotConnected);
    EXPECT_EQ(d.device->transportKind, TransportKind::Network);
    EXPECT_EQ(d.device->peerAddress(), kLoopback);
    EXPECT_EQ(d.device->peerPort(), second.server.port());
    EXPECT_EQ(d.device->serialNumber, 12345);  // kept until the next connect
    EXPECT_EQ(d.device->firmwareVersion, "3.07");
    EXPECT_FALSE(d.device->logReadable);
    expectWired(*d.device);

    ASSERT_EQ(d.device->connect(), 0);
    EXPECT_EQ(d.device->serialNumber, 4242);
}

TEST(SwitchTransport, NetworkToUsbAndBack) {
    ConnectedNetworkDevice d;
    d.device->switchTransport(TransportKind::Usb, 0, 0);
    EXPECT_EQ(d.device->transportKind, TransportKind::Usb);
    EXPECT_NE(dynamic_cast<USBCommController*>(d.device->transport.get()), nullptr);
    EXPECT_EQ(d.device->peerAddress(), 0u);
    EXPECT_EQ(d.device->peerPort(), 0);
    EXPECT_EQ(d.device->status, ConnectionStatus::NotConnected);
    // The model belongs to the probe, not to the way it is reached, so it stays Net over USB.
    EXPECT_EQ(d.device->model, ProbeModel::Net);
    expectWired(*d.device);

    CommController* usb = d.device->transport.get();
    // Address and port carry no meaning for USB: 1 and 2 differ from the earlier 0 and 0, yet the
    // transport object is kept.
    d.device->switchTransport(TransportKind::Usb, 1, 2);  // already on USB
    EXPECT_EQ(d.device->transport.get(), usb);

    d.device->switchTransport(TransportKind::Network, kLoopback, d.server.port());
    EXPECT_NE(dynamic_cast<UDPCommController*>(d.device->transport.get()), nullptr);
    expectWired(*d.device);
    EXPECT_EQ(d.device->connect(), 0);
}

TEST(CreateUsbDevice, IsAUsbDeviceOwnedByItsTransport) {
    auto device = createUsbDevice(ProbeModel::Net);
    EXPECT_EQ(device->transportKind, TransportKind::Usb);
    EXPECT_EQ(device->model, ProbeModel::Net);
    EXPECT_NE(dynamic_cast<USBCommController*>(device->transport.get()), nullptr);
    // Nothing has been read from a probe yet, so the serial number is still 0 and prints as eight
    // zeros.
    EXPECT_EQ(device->describe(), "USB (00000000)");
    EXPECT_EQ(device->peerAddress(), 0u);
    expectWired(*device);
}

}  // namespace
