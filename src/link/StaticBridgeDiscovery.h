#pragma once

#include <mutex>

#include "link/BridgeDiscovery.h"

namespace kerrova {

// A fixed list of bridges with their ports: a port named on the command line, or
// a test's pseudo-terminal standing in for a bridge. The list may be changed
// while a transport uses it (a probe unplugged, or swapped).
class StaticBridgeDiscovery : public BridgeDiscovery {
  public:
    struct Entry {
        BridgeIdentity identity;
        std::string port;
    };

    StaticBridgeDiscovery() = default;
    explicit StaticBridgeDiscovery(std::vector<Entry> entries);
    // One NET probe bridge on the given port (which stands for its device path too).
    static Entry netProbeOn(const std::string& port, const std::string& serial = "0");

    void setEntries(std::vector<Entry> entries);
    // How often bridges() was asked, i.e. how many discoveries ran.
    int scans() const;

    std::vector<BridgeIdentity> bridges() override;
    std::string findComPortNumber(const BridgeIdentity& bridge) override;

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    int scans_ = 0;
};

}  // namespace kerrova
