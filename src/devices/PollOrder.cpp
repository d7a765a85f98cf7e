/*
 * Reorders positions, not devices: with only the second of three connected, 0, 1, 2 becomes 0, 2,
 * 1. No entry may be null.
 */
#include "devices/PollOrder.h"

#include <algorithm>
#include <numeric>

namespace kerrova {

std::vector<size_t> slowFirst(const std::vector<ProbeDevice*>& devices) {
    std::vector<size_t> order(devices.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_partition(order.begin(), order.end(), [&devices](size_t i) {
        return devices[i]->status != ConnectionStatus::Connected;
    });
    return order;
}

}  // namespace kerrova
