#pragma once

#include <atomic>
#include <functional>

namespace kerrova {

// What a probe operation needs from whoever runs it, on whatever thread: a cancel
// flag, the waits of the timed steps, and a busy indicator. Every member may be left
// empty; a raised cancel flag stops the operation before its next command (raise the
// protocol's abortRequested as well to cut an exchange in progress short).
//
// A write series, once its first write is sent, runs to its end whatever the cancel
// flag says: a probe left half-written is worse than a late stop. The operation calls
// `writing` just before that first write, so that whoever runs it stops offering a
// cancel (and stops raising abortRequested); only `force` (a second interruption
// asked for by the user) ends a series that has begun writing.
struct OperationContext {
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* force = nullptr;
    std::function<void()> writing;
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
