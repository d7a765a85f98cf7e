#pragma once

#include <memory>
#include <vector>

#include "devices/ProbeDevice.h"
#include "protocol/Frame.h"
#include "support/SimulatorFixture.h"

namespace kerrova::test {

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

    // The opcodes received since the last fault change: a request sent again (same
    // sequence number) and a run of pieces of one text or block transfer count once.
    std::vector<int> series() {
        std::vector<int> out;
        const Frame* last = nullptr;
        for (const Frame& f : received_ = sim.simulator.received()) {
            const bool again = last != nullptr && (*last)[kOpcodeByte] == f[kOpcodeByte] &&
                               ((*last)[kSequenceByte] == f[kSequenceByte] ||
                                isPieceTransfer(f[kOpcodeByte]));
            if (!again) out.push_back(f[kOpcodeByte]);
            last = &f;
        }
        return out;
    }

    template <typename F>
    auto state(F&& f) {
        return sim.simulator.withState(std::forward<F>(f));
    }

    SimulatorFixture sim;
    std::unique_ptr<ProbeDevice> device;

  private:
    std::vector<Frame> received_;
    static sim::SimOptions withState(ProbeModel model, sim::ProbeState state) {
        sim::SimOptions options = SimulatorFixture::recorded();
        options.initial = std::move(state);
        options.initial.model = model == ProbeModel::Net ? sim::SimModel::Net
                                                         : sim::SimModel::Original;
        return options;
    }
    // Texts and blocks travel in several frames of one opcode.
    static bool isPieceTransfer(int op) {
        static const std::set<int> kPieces = {16, 17, 45, 46, 47, 48, 49, 50, 51, 52, 53,
                                              54, 71, 72, 73, 74, 78, 79};
        return kPieces.count(op) != 0;
    }
};

}  // namespace kerrova::test
