/*
 * Answers discovery from a list held in memory instead of looking at hardware. setEntries swaps
 * the list, and bridges and findComPortNumber read it, under one mutex, so each call sees a whole
 * list, though it may change between two calls.
 */
#include "link/StaticBridgeDiscovery.h"

namespace kerrova {

StaticBridgeDiscovery::StaticBridgeDiscovery(std::vector<Entry> entries)
    : entries_(std::move(entries)) {}

StaticBridgeDiscovery::Entry StaticBridgeDiscovery::netProbeOn(const std::string& port,
                                                               const std::string& serial) {
    return {{BridgeVendorId, BridgeProductId, serial, port}, port};
}

void StaticBridgeDiscovery::setEntries(std::vector<Entry> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
}

int StaticBridgeDiscovery::scans() const {
    std::lock_guard lock(mutex_);
    return scans_;
}

std::vector<BridgeIdentity> StaticBridgeDiscovery::bridges() {
    std::lock_guard lock(mutex_);
    ++scans_;
    std::vector<BridgeIdentity> list;
    for (const Entry& e : entries_) list.push_back(e.identity);
    return list;
}

std::string StaticBridgeDiscovery::findComPortNumber(const BridgeIdentity& bridge) {
    std::lock_guard lock(mutex_);
    // The first match wins; a bridge that is not listed gives an empty string.
    for (const Entry& e : entries_)
        if (e.identity == bridge) return e.port;
    return {};
}

}  // namespace kerrova
