#pragma once

#include <atomic>
#include <functional>

namespace kerrova {

// Test runs set this to leave the timed steps' waits out; nothing else notices it.
constexpr const char* kSkipWaitsVariable = "KERROVA_TEST_SKIP_WAITS";

// What a probe operation needs from whoever runs it, on whatever thread: a cancel
// flag, the waits of the timed steps, and a busy indicator. Every member may be left
// empty; a raised cancel flag stops the operation before its next command (raise the
// protocol's abortRequested as well to cut an exchange in progress short).
struct OperationContext {
    const std::atomic<bool>* cancel = nullptr;
    // Waits the given milliseconds; empty: the thread sleeps, waking early on a cancel.
    std::function<void(int ms)> sleep;
    // Switched on around the timed loops, off after them.
    std::function<void(bool on)> busy;

    bool cancelled() const { return cancel != nullptr && cancel->load(); }
    void wait(int ms) const;
    void setBusy(bool on) const {
        if (busy) busy(on);
    }
};

}  // namespace kerrova
