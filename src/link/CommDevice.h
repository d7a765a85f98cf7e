#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/UniqueFd.h"

namespace kerrova {

// A low-level device under the USB transport: opens, moves one frame each way,
// closes, and traces every frame it moves. The derived devices add the system's
// side; this class makes a close from another thread end a waiting read or write.
class CommDevice {
  public:
    CommDevice() = default;
    CommDevice(const CommDevice&) = delete;
    CommDevice& operator=(const CommDevice&) = delete;
    virtual ~CommDevice() = default;

    // 0; -1 when already open; otherwise deviceOpen's negative result.
    int open();
    // Bytes placed (> 0), 0 when nothing came within the time-out or abort was
    // raised meanwhile, negative on failure or when not open. A close from another
    // thread ends it with -1.
    int read(uint8_t* buffer, int length, int timeoutMs, const std::atomic<bool>* abort = nullptr);
    // count when the whole frame was taken, else -1.
    int write(const uint8_t* bytes, int count);
    // Waits for a read or write of another thread to leave, then releases the device.
    void close();
    bool isOpen() const { return open_; }

  protected:
    virtual int deviceOpen() = 0;
    virtual void deviceClose() = 0;
    virtual int deviceRead(uint8_t* buffer, int length, int timeoutMs) = 0;
    virtual int deviceWrite(const uint8_t* bytes, int count) = 0;

    // Becomes readable (for poll) when close is waiting for the device's user.
    int closeEvent() const { return event_.get(); }
    bool closeRequested() const { return closing_; }
    // Whether the reader of the read in progress was asked to give up.
    bool abortRaised() const { return abort_ != nullptr && abort_->load(); }

    // Marks a use of the open device, so that a close from another thread waits for it.
    class InUse;

  private:
    std::atomic<bool> open_{false};
    std::atomic<bool> closing_{false};
    UniqueFd event_;
    std::mutex mutex_;
    std::condition_variable usersGone_;
    int users_ = 0;
    const std::atomic<bool>* abort_ = nullptr;
};

class CommDevice::InUse {
  public:
    explicit InUse(CommDevice& device) : device_(device) {
        std::lock_guard lock(device_.mutex_);
        entered_ = device_.open_ && !device_.closing_;
        if (entered_) ++device_.users_;
    }
    ~InUse() {
        if (!entered_) return;
        std::lock_guard lock(device_.mutex_);
        if (--device_.users_ == 0) device_.usersGone_.notify_all();
    }
    explicit operator bool() const { return entered_; }

  private:
    CommDevice& device_;
    bool entered_ = false;
};

}  // namespace kerrova
