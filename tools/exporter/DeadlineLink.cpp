/*
 * Forwards calls to a lent link while time remains; after that, opening, sending and receiving
 * return -1 without touching it. Each forwarded call copies the link's state back.
 */
#include "DeadlineLink.h"

#include <algorithm>

namespace kerrova {

DeadlineLink::DeadlineLink(CommController& link, Clock::time_point deadline)
    : link_(link), deadline_(deadline) {
    state = link_.state.load();
}

int DeadlineLink::remainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int DeadlineLink::mirror(int result) {
    state = link_.state.load();
    return result;
}

int DeadlineLink::open() {
    if (remainingMs() == 0) return -1;
    return mirror(link_.open());
}

int DeadlineLink::send(const uint8_t* data, int count) {
    if (remainingMs() == 0) return -1;
    return mirror(link_.send(data, count));
}

int DeadlineLink::receive(uint8_t* buffer, int length, int timeoutMs) {
    const int left = remainingMs();
    if (left == 0) return -1;
    // With 300 ms left, a requested wait of 1000 ms becomes 300.
    return mirror(link_.receive(buffer, length, std::min(timeoutMs, left)));
}

int DeadlineLink::close() {
    // Not held to the deadline, so the link can still be closed afterwards.
    return mirror(link_.close());
}

}  // namespace kerrova
