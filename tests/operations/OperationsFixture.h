#pragma once

#include <memory>
#include <vector>

#include "devices/ProbeDevice.h"
#include "protocol/Frame.h"
#include "support/SimulatorFixture.h"

namespace kerrova::test {

// The opcodes of the requests: a request sent again (same sequence number) and a
// run of pieces of one text or block transfer count once.
inline std::vector<int> opcodeSeries(const std::vector<Frame>& frames) {
    // Texts and blocks travel in several frames of one opcode.
    static const std::set<int> kPieces = {16, 17, 45, 46, 47, 48, 49, 50, 51,
                                          52, 53, 54, 71, 72, 73, 74, 78, 79};
    std::vector<int> out;
    const Frame* last = nullptr;
    for (const Frame& f : frames) {
        const bool again =
            last != nullptr && (*last)[kOpcodeByte] == f[kOpcodeByte] &&
            ((*last)[kSequenceByte] == f[kSequenceByte] || kPieces.count(f[kOpcodeByte]) != 0);
        if (!again) out.push_back(f[kOpcodeByte]);
        last = &f;
    }
    return out;
}

// The simulator with steady readings, and a connected device of the given model on
// it over UDP; the record starts empty after the connect.
struct OperationsFixture {
    explicit OperationsFixture(ProbeModel model = ProbeModel::Net,
                               sim::ProbeState state = steadyState(ProbeModel::Net))
        : sim(withState(model, std::move(state))),
          device(createNetworkDevice(model, kLoopback, sim.server.port())) {
        if (device->connect() != 0) throw std::runtime_error("no connect");
        sim.simulator.setFaults({});
    }

    static sim::ProbeState steadyState(ProbeModel) {
        sim::ProbeState s;
        s.steadyReadings = true;
        return s;
    }

    // From now on these opcodes are never answered (the record starts again once
    // the last resend of an unanswered request, which nobody waits for, has come).
    void lose(std::set<uint8_t> opcodes = {}) {
        long count = -1;
        while (count != sim.simulator.requestCount()) {
            count = sim.simulator.requestCount();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // A loopback answer comes at once: lost ones need not be waited for long.
        if (!opcodes.empty()) device->protocol.timeoutMs = 50;
        sim::Faults faults;
        faults.lose = std::move(opcodes);
        sim.simulator.setFaults(faults);
    }

    // The opcodes received since the last fault change (see opcodeSeries).
    std::vector<int> series() { return opcodeSeries(sim.simulator.received()); }

    template <typename F>
    auto state(F&& f) {
        return sim.simulator.withState(std::forward<F>(f));
    }

    SimulatorFixture sim;
    std::unique_ptr<ProbeDevice> device;

  private:
    static sim::SimOptions withState(ProbeModel model, sim::ProbeState state) {
        sim::SimOptions options = SimulatorFixture::recorded();
        options.initial = std::move(state);
        options.initial.model =
            model == ProbeModel::Net ? sim::SimModel::Net : sim::SimModel::Original;
        return options;
    }
};

}  // namespace kerrova::test
