/*
 * Lets one thread close a device while another is reading or writing it. Reads and writes count
 * themselves in through InUse and do their device work without holding the mutex. A close bars new
 * users, signals the event to wake a waiting one, and releases the device after the last has left.
 */
#include "link/CommDevice.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "base/TraceLog.h"

namespace kerrova {

int CommDevice::open() {
    std::unique_lock lock(mutex_);
    usersGone_.wait(lock, [this] { return !closing_; });
    if (open_) return -1;
    int result = deviceOpen();
    if (result < 0) return result;
    // A fresh event for each open: close signals it and nothing here reads it back, so a reused
    // one would end the next wait at once.
    event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event_.valid()) {
        deviceClose();
        return -1;
    }
    open_ = true;
    return 0;
}

int CommDevice::read(uint8_t* buffer, int length, int timeoutMs, const std::atomic<bool>* abort) {
    int n = -1;
    {
        // The inner scope ends the use before tracing, so a waiting close is not held up by the
        // trace.
        InUse inUse(*this);
        if (!inUse) return -1;
        abort_ = abort;
        n = deviceRead(buffer, length, timeoutMs);
        abort_ = nullptr;
    }
    TraceLog("CommDevice bytesRead: %d\r\n", n);
    if (n > 0) {
        TraceBytes("recv: ", buffer, n, DumpStyle::Hex, buffer[0]);
        TraceBytes("csv, ", buffer, n, DumpStyle::Decimal, buffer[0]);
    }
    return n;
}

int CommDevice::write(const uint8_t* bytes, int count) {
    int n = -1;
    {
        InUse inUse(*this);
        if (!inUse) return -1;
        n = deviceWrite(bytes, count);
    }
    if (n < count) return -1;
    TraceBytes("sent msg: ", bytes, count, DumpStyle::Hex, count > 0 ? bytes[0] : -1);
    return n;
}

void CommDevice::close() {
    std::unique_lock lock(mutex_);
    if (!open_) return;
    if (closing_) {
        // Another thread is closing (the woken reader's transport gives up while
        // the closer waits for it): the device is closed once, by the first.
        usersGone_.wait(lock, [this] { return !closing_; });
        return;
    }
    // Set before the wait, which gives up the mutex: from here InUse refuses newcomers and the
    // user count can only fall.
    closing_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t signalled = ::write(event_.get(), &one, sizeof one);
    usersGone_.wait(lock, [this] { return users_ == 0; });
    deviceClose();
    event_.reset();
    open_ = false;
    closing_ = false;
    // Wakes both kinds of waiter, an open held back by this close and any second closer.
    usersGone_.notify_all();
}

}  // namespace kerrova
