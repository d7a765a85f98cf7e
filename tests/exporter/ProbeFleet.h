#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeSimulator.h"
#include "base/UniqueFd.h"

namespace kerrova::test {

// Many simulated probes, each on a UDP port of its own on 127.0.0.1, served by one
// thread: a site's worth of probes without a thread per probe. Answers are sent at
// once (no answer delays); a silent simulator answers nothing.
class ProbeFleet {
  public:
    ProbeFleet(size_t count, const sim::SimOptions& options);
    ~ProbeFleet();
    ProbeFleet(const ProbeFleet&) = delete;
    ProbeFleet& operator=(const ProbeFleet&) = delete;

    size_t size() const { return probes_.size(); }
    uint16_t port(size_t i) const { return probes_[i].port; }
    // "127.0.0.1:PORT", as a scrape names the probe.
    std::string target(size_t i) const;
    sim::ProbeSimulator& simulator(size_t i) { return *probes_[i].simulator; }

  private:
    void serve();

    struct Probe {
        std::unique_ptr<sim::ProbeSimulator> simulator;
        UniqueFd socket;
        uint16_t port = 0;
    };
    std::vector<Probe> probes_;
    UniqueFd epoll_;
    UniqueFd stop_;
    std::thread thread_;
};

}  // namespace kerrova::test
