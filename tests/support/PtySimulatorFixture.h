#pragma once

#include <memory>
#include <stdexcept>

#include "PtyProbeServer.h"
#include "SimulatorFixture.h"
#include "devices/ProbeDevice.h"
#include "link/StaticBridgeDiscovery.h"
#include "link/USBCommController.h"

namespace kerrova::test {

// The simulator on a pseudo-terminal, and a USB device whose discovery lists one
// NET probe bridge on it (and no HID device unless the test gives a backend).
struct PtySimulatorFixture {
    explicit PtySimulatorFixture(sim::SimOptions options = SimulatorFixture::recorded(),
                                 bool noise = false, std::shared_ptr<HidBackend> hid = nullptr)
        : simulator(std::move(options)), server(simulator, noise, 7) {
        if (!server.start()) throw std::runtime_error("no pseudo-terminal");
        discovery = std::make_shared<StaticBridgeDiscovery>(
            std::vector{StaticBridgeDiscovery::netProbeOn(server.path())});
        auto transport = std::make_unique<USBCommController>(discovery, std::move(hid));
        link = transport.get();
        device = createDevice(ProbeModel::Original, TransportKind::Usb, std::move(transport));
    }

    sim::ProbeSimulator simulator;
    sim::PtyProbeServer server;
    std::shared_ptr<StaticBridgeDiscovery> discovery;
    USBCommController* link = nullptr;
    std::unique_ptr<ProbeDevice> device;
};

}  // namespace kerrova::test
