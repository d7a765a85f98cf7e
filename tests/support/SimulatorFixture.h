#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "ProbeSimulator.h"
#include "UdpProbeServer.h"
#include "link/UDPCommController.h"
#include "protocol/ProbeProtocol.h"
#include "support/TestSupport.h"

namespace kerrova::test {

// The simulator on a free loopback port, with a protocol over a real UDP link to it.
struct SimulatorFixture {
    explicit SimulatorFixture(sim::SimOptions options = recorded())
        : simulator(std::move(options)), server(simulator) {
        if (!server.start(0)) throw std::runtime_error("simulator did not start");
        link = std::make_unique<UDPCommController>(kLoopback, server.port());
        protocol = std::make_unique<ProbeProtocol>(link.get());
    }

    static sim::SimOptions recorded() {
        sim::SimOptions options;
        options.record = true;
        return options;
    }

    // Opens and synchronises the link, then starts the given faults afresh.
    void openThenFault(const sim::Faults& faults) {
        int32_t serial = 0;
        if (protocol->GetSerialNumber(serial) != 0) throw std::runtime_error("no answer");
        simulator.setFaults(faults);
    }

    // The recorded requests once at least `atLeast` have arrived (a request the
    // protocol sent last may still be in flight when the exchange returns). The
    // deadline only keeps a broken run from hanging: on a busy machine the simulator's
    // thread may get its turn late.
    std::vector<Frame> receivedSettled(size_t atLeast) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (simulator.received().size() < atLeast && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return simulator.received();
    }

    sim::ProbeSimulator simulator;
    sim::UdpProbeServer server;
    std::unique_ptr<UDPCommController> link;
    std::unique_ptr<ProbeProtocol> protocol;
};

}  // namespace kerrova::test
